// tests/ei_json/read_output_test.cpp
#include "ei_json/read_output.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <string>

#include "testing/temp_dir.h"

namespace brenk::ei_json {
namespace {

using brenk::testing::TempDir;
using brenk::testing::write_file;

// Checks three readers of report files: read_ei_json_text returns the text, read_ei_json_cache an
// untyped JSON value and read_ei_json the typed model. Each test writes its files into a TempDir,
// using gzip() for small compressed content and write_gzip_of_zeros for large, and then compares
// results or whole error messages. The size limits are tested at the last accepted byte and one
// past it, for plain files by their size on disk and for gzip files by their inflated size. The
// readers differ in how they match the gzip suffix: the text reader is case-sensitive, the cache
// reader is not.
std::string gzip(std::string_view data) {
  z_stream stream{};
  // Window bits of 15 give the largest window, and adding 16 makes zlib write a gzip header and
  // trailer instead of its own zlib wrapper.
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The buffer is sized for the worst case up front, because deflate is called just once below and
  // must be able to finish in that call.
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  // zlib declares its input pointer as non-const but does not write through it, hence the
  // const_cast.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // Cuts the worst-case buffer down to the bytes really produced; leftover zeros would otherwise
  // follow the gzip member.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Writes `size` zero bytes gzip-compressed without holding them in memory.
void write_gzip_of_zeros(const std::filesystem::path& path, size_t size) {
  // The 1 in the mode is the fastest compression level, which is enough for a run of zeros.
  gzFile file = gzopen(path.c_str(), "wb1");
  std::string block(1 << 20, '\0');
  for (size_t left = size; left > 0;) {
    // The last block may be short: for 2 MiB + 1 bytes the loop writes 1 MiB, 1 MiB and then 1
    // byte, so the inflated size is exact.
    size_t n = std::min(left, block.size());
    gzwrite(file, block.data(), static_cast<unsigned>(n));
    left -= n;
  }
  // Closing flushes the remaining data and writes the gzip trailer, so the file is complete only
  // after this call.
  gzclose(file);
}

TEST(ReadEiJsonText, ReadsPlainAndGzipByTheCaseSensitiveSuffix) {
  TempDir dir;
  const std::string doc = R"({"eliteInsightsVersion":"3.1.0"})";
  write_file(dir / "a.json", doc);
  write_file(dir / "b.json.gz", gzip(doc));
  // Two members, as gzip -c a b > c writes them.
  write_file(dir / "c.json.gz", gzip(doc.substr(0, 10)) + gzip(doc.substr(10)));
  write_file(dir / "d.JSON.GZ", gzip(doc));
  for (const char* name : {"a.json", "b.json.gz", "c.json.gz"}) {
    SCOPED_TRACE(name);
    auto text = read_ei_json_text(dir / name);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, doc);
  }
  // Upper case is not the gzip suffix here: the compressed bytes come back
  // as they are, and parsing them fails later.
  auto upper = read_ei_json_text(dir / "d.JSON.GZ");
  ASSERT_TRUE(upper);
  // Compressing again gives the same bytes, because the settings are the same and deflate's
  // default gzip header holds no current time.
  EXPECT_EQ(*upper, gzip(doc));
}

TEST(ReadEiJsonText, Failures) {
  TempDir dir;
  const std::string doc(5000, ' ');
  const std::string packed = gzip(doc);
  // Half of the packed bytes keeps a valid header but loses the trailer, so the error is about the
  // end of the file and not about the header.
  write_file(dir / "truncated.json.gz", packed.substr(0, packed.size() / 2));
  write_file(dir / "garbage.json.gz", "this is not gzip at all");
  // A gzip file of zero bytes counts as truncated, not as an empty document.
  write_file(dir / "empty.json.gz", "");
  struct Case {
    std::string name;
    std::string error;
  };
  const std::string base = dir.path().string() + "/";
  const Case cases[] = {
      {"missing.json", "Failed to stat EI JSON '" + base + "missing.json': No such file or directory"},
      {"truncated.json.gz",
       "Failed to decompress EI JSON '" + base + "truncated.json.gz': unexpected end of file"},
      {"garbage.json.gz",
       "Failed to decompress EI JSON '" + base + "garbage.json.gz': incorrect header check"},
      {"empty.json.gz", "Failed to decompress EI JSON '" + base + "empty.json.gz': unexpected end of file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = read_ei_json_text(dir / c.name);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, c.error);
  }
}

TEST(ReadEiJsonText, PlainSizeLimit) {
  TempDir dir;
  const auto at_limit = dir / "at.json";
  const auto over_limit = dir / "over.json";
  // Sparse files: the size check needs no real data on disk.
  write_file(at_limit, "");
  write_file(over_limit, "");
  ASSERT_EQ(::truncate(at_limit.c_str(), 3 * 1048576), 0);
  ASSERT_EQ(::truncate(over_limit.c_str(), 3 * 1048576 + 1), 0);

  // The limit is inclusive: exactly 3145728 bytes are read, and 3145729 are refused below.
  auto read = read_ei_json_text(at_limit, 3 * 1048576);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->size(), 3u * 1048576);
  auto refused = read_ei_json_text(over_limit, 3 * 1048576);
  ASSERT_FALSE(refused);
  // Both sizes appear in whole MiB, so one byte over the limit still reads as 3 MiB > 3 MiB.
  EXPECT_EQ(refused.error().message,
            "EI JSON '" + over_limit.string() +
                "' is too large to process safely (3 MiB > 3 MiB). Marking log as failed so "
                "auto-process can continue.");

  // The real limit refuses a file one byte over 256 MiB from its size alone.
  ASSERT_EQ(::truncate(over_limit.c_str(), kEiJsonLimitBytes + 1), 0);
  // With no second argument the limit is kEiJsonLimitBytes, so this covers the default that
  // callers get.
  auto real = read_ei_json_text(over_limit);
  ASSERT_FALSE(real);
  EXPECT_EQ(real.error().message,
            "EI JSON '" + over_limit.string() +
                "' is too large to process safely (256 MiB > 256 MiB). Marking log as failed so "
                "auto-process can continue.");
  // Only these texts give the log up at once.
  EXPECT_TRUE(is_size_limit_error(refused.error().message));
  EXPECT_TRUE(is_size_limit_error(real.error().message));
  EXPECT_FALSE(is_size_limit_error(read_ei_json_text(dir / "missing.json").error().message));
  // The closing phrase of a size error may also turn up inside a path quoted by another error.
  // Finding that phrase is therefore not enough for is_size_limit_error to say yes.
  EXPECT_FALSE(is_size_limit_error("EI exited with exit status: 1 for '/l/Marking log as failed so auto-process can "
                                   "continue.'"));
}

TEST(ReadEiJsonText, GzipExpansionLimit) {
  TempDir dir;
  const auto at_limit = dir / "at.json.gz";
  const auto bomb = dir / "bomb.json.gz";
  // Both files are tiny on disk, so only counting the inflated bytes can tell them apart: 2097152
  // is accepted and 2097153 is not.
  write_gzip_of_zeros(at_limit, 2 * 1048576);
  write_gzip_of_zeros(bomb, 2 * 1048576 + 1);
  auto read = read_ei_json_text(at_limit, 2 * 1048576);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->size(), 2u * 1048576);
  auto refused = read_ei_json_text(bomb, 2 * 1048576);
  ASSERT_FALSE(refused);
  // Unlike the message for plain files, this one names the limit alone and gives no size for the
  // content.
  EXPECT_EQ(refused.error().message,
            "EI JSON '" + bomb.string() +
                "' expands beyond the safe 2 MiB limit. Marking log as failed so auto-process can "
                "continue.");
  EXPECT_TRUE(is_size_limit_error(refused.error().message));
}

TEST(ReadEiJsonText, GzipBombStopsAtTheRealLimit) {
  TempDir dir;
  const auto bomb = dir / "bomb.json.gz";
  // 19 members of 16 MiB of zeros each: 304 MiB inflated, quick to build.
  const std::string member = gzip(std::string(16u * 1048576, '\0'));
  std::string packed;
  // The count has to run across members: sixteen of them inflate to exactly 256 MiB, and the
  // seventeenth goes past the limit. A count restarted for each member would stay at 16 MiB.
  for (int i = 0; i < 19; ++i) packed += member;
  write_file(bomb, packed);
  // The packed file is far below 256 MiB, so a check of the size on disk could not be what refuses
  // it.
  EXPECT_LT(std::filesystem::file_size(bomb), 2u * 1048576);
  auto refused = read_ei_json_text(bomb);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "EI JSON '" + bomb.string() +
                "' expands beyond the safe 256 MiB limit. Marking log as failed so auto-process can "
                "continue.");
}

TEST(ReadEiJsonCache, ReadsPlainAndGzipByExtensionInAnyCase) {
  TempDir dir;
  const std::string doc = R"({"b":[1,2.5,"x"],"a":{"z":null,"y":true}})";
  write_file(dir / "a.json", doc);
  write_file(dir / "b.json.gz", gzip(doc));
  write_file(dir / "c.JSON.GZ", gzip(doc));
  for (const char* name : {"a.json", "b.json.gz", "c.JSON.GZ"}) {
    SCOPED_TRACE(name);
    auto value = read_ei_json_cache(dir / name);
    ASSERT_TRUE(value) << value.error().message;
    // nlohmann::json keeps object keys sorted, so a comes before b and y before z whatever their
    // order in the file. Array order and the number kinds stay as written.
    EXPECT_EQ(value->dump(), R"({"a":{"y":true,"z":null},"b":[1,2.5,"x"]})");
  }
}

TEST(ReadEiJsonCache, Failures) {
  TempDir dir;
  const std::string packed = gzip(R"({"a":1})");
  // A gzip trailer is 8 bytes, a checksum and a length. Dropping 6 leaves all the compressed data
  // in place, so the cache reader must fail on the incomplete trailer alone.
  write_file(dir / "truncated.json.gz", packed.substr(0, packed.size() - 6));
  write_file(dir / "trailing.json", R"({"a":1} x)");
  // The cache reader accepts 128 nested arrays and refuses 129.
  write_file(dir / "deep.json", std::string(129, '[') + std::string(129, ']'));
  write_file(dir / "deep_ok.json", std::string(128, '[') + std::string(128, ']'));
  const std::string base = dir.path().string() + "/";
  // Turns a success into the text "ok", so good and bad files can be compared in the same way.
  // Each call reads the file again.
  auto error_of = [&](const char* name) {
    auto value = read_ei_json_cache(dir / name);
    return value ? std::string("ok") : value.error().message;
  };
  EXPECT_EQ(error_of("missing.json"),
            "Failed to open EI JSON cache '" + base + "missing.json': No such file or directory");
  EXPECT_EQ(error_of("truncated.json.gz"),
            "Failed to parse EI JSON cache '" + base + "truncated.json.gz': unexpected end of file");
  EXPECT_EQ(error_of("deep.json"),
            "Failed to parse EI JSON cache '" + base + "deep.json': recursion limit exceeded");
  EXPECT_EQ(error_of("deep_ok.json"), "ok");
  // Just the start and the position are checked here, which leaves the wording in between to the
  // JSON parser.
  EXPECT_NE(error_of("trailing.json").find("Failed to parse EI JSON cache '" + base + "trailing.json': "),
            std::string::npos);
  // In {"a":1} x the object takes columns 1 to 7 and the space column 8, so the stray x is at
  // column 9.
  EXPECT_NE(error_of("trailing.json").find("line 1, column 9"), std::string::npos);
}

}  // namespace
}  // namespace brenk::ei_json

namespace brenk::ei_json {
namespace {

// The suffix alone decides how the bytes are unpacked; the same report must give the same model
// either way.
TEST(ReadEiJson, ReadsTheReportModelFromPlainAndGzip) {
  TempDir dir;
  const std::string doc = R"({"eliteInsightsVersion":"3.1.0","players":[{"account":":A.1"}]})";
  write_file(dir / "a.json", doc);
  write_file(dir / "a.json.gz", gzip(doc));
  for (const char* name : {"a.json", "a.json.gz"}) {
    SCOPED_TRACE(name);
    auto log = read_ei_json(dir / name);
    ASSERT_TRUE(log) << log.error().message;
    EXPECT_EQ(log->elite_insights_version, "3.1.0");
    ASSERT_EQ(log->players.size(), 1u);
    EXPECT_EQ(log->players[0].account, ":A.1");
  }
}

TEST(ReadEiJson, ParseFailuresNameTheFile) {
  TempDir dir;
  write_file(dir / "trailing.json", R"({"durationMS":1} x)");
  // The raw gzip bytes reach the JSON parser, so the failure is a parse error with a position and
  // not a decompression error.
  write_file(dir / "upper.JSON.GZ", gzip("{}"));  // not gunzipped: the suffix is case-sensitive
  write_file(dir / "twice.json", R"({"durationMS":1,"durationMS":2})");
  for (const char* name : {"trailing.json", "upper.JSON.GZ", "twice.json"}) {
    SCOPED_TRACE(name);
    auto log = read_ei_json(dir / name);
    ASSERT_FALSE(log);
    const std::string prefix = "Failed to parse EI JSON '" + (dir / name).string() + "' into JsonLog: ";
    // Compares the leading part only, since the three files fail for different reasons and at
    // different columns.
    EXPECT_EQ(log.error().message.substr(0, prefix.size()), prefix);
    EXPECT_NE(log.error().message.find("line 1 column"), std::string::npos) << log.error().message;
  }
  auto missing = read_ei_json(dir / "missing.json");
  ASSERT_FALSE(missing);
  // A file that can't be read keeps the text reader's own message, without the "into JsonLog"
  // wording of parse failures.
  EXPECT_EQ(missing.error().message,
            "Failed to stat EI JSON '" + (dir / "missing.json").string() + "': No such file or directory");
}

}  // namespace
}  // namespace brenk::ei_json
