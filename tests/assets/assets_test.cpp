// tests/assets/assets_test.cpp
#include "assets/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/logging.h"
#include "app/paths.h"
#include "assets/asset_hash.h"
#include "support/percent.h"
#include "testing/temp_dir.h"

namespace brenk::assets {
namespace {

// Packs small sample files with Brotli into an in-memory asset table and checks what a request
// path is answered with: the key found, the media type, the unpacked body and the fallback lines
// logged on the way. The table is built with the program's own perfect hash, so lookups take the
// real path. Tests that read the log use a fixture that sends it to a temporary directory; the
// lookup and percent-decoding tests need no logging and stand alone.
std::string compress(const std::string& text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::string out(size, '\0');
  // The size goes in as the capacity of the buffer and comes back as the number of bytes written,
  // which is why the string is cut to it afterwards.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// An in-memory table laid out the way the build-time packer lays it out.
class TestTable {
 public:
  // Works in two passes: first it joins the compressed files into one blob, noting where each
  // begins and how long it is, then it places the entries in the order the perfect hash asks for.
  explicit TestTable(const std::map<std::string, std::string>& files) {
    for (const auto& [key, content] : files) {
      keys_.push_back(key);
      // Taken before the append, so the first file starts at 0 and each later one starts where the
      // previous one ended.
      offsets_.push_back(static_cast<std::uint32_t>(blob_.size()));
      const std::string packed = compress(content);
      sizes_.push_back(static_cast<std::uint32_t>(packed.size()));
      blob_ += packed;
    }
    // The views point into the stored keys, so they are made only once that vector has stopped
    // growing.
    std::vector<std::string_view> views(keys_.begin(), keys_.end());
    const auto hash = build_perfect_hash(views);
    displacements_ = hash.displacements;
    // Each slot holds an index into the keys, or a negative number when no key landed there. Such
    // slots get an empty entry so that the positions of the others stay right.
    for (int index : hash.slots) {
      slots_.push_back(index < 0 ? PackedAsset{} : PackedAsset{keys_[index], offsets_[index], sizes_[index]});
    }
    // Comes last because the table keeps a raw pointer into the blob, and a further append could
    // move the blob's memory.
    table_ = AssetTable{slots_, displacements_, reinterpret_cast<const std::uint8_t*>(blob_.data())};
  }
  const AssetTable& table() const { return table_; }

 private:
  std::vector<std::string> keys_;
  std::vector<std::uint32_t> offsets_, sizes_, displacements_;
  std::vector<PackedAsset> slots_;
  std::string blob_;
  AssetTable table_;
};

// Captures what the asset protocol logs, through the real log outputs.
class AssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoggingOptions options;
    options.console = ConsoleLog::None;
    ASSERT_TRUE(init_logging(app::AppPaths::with_dirs(dir_ / "data", dir_ / "config"), options));
  }
  // Runs before the fixture's members are destroyed, so logging has stopped before the directory
  // holding the log file goes away.
  void TearDown() override { shutdown_logging(); }
  // Returns the log written since SetUp, not just the newest lines. The flush comes first because
  // lines may still be buffered when the file is read.
  std::string log_text() {
    logger("app_lib::assets").flush();
    return testing::read_file(dir_ / "data" / "logs" / "brenk.log");
  }
  testing::TempDir dir_;
};

// Keys are plain file names: the font's name has real spaces, while the request for it carries
// %20. The guide and help pages exist to be reached through the .html and /index.html fallbacks.
const std::map<std::string, std::string> kFiles = {
    {"/index.html", "<!doctype html><title>brenk</title>"},
    {"/favicon.svg", "<svg/>"},
    {"/assets/index-Ab1_x-9z.js", "export const a = 1;"},
    {"/assets/index-Q2w3e4r5.css", "body{}"},
    {"/assets/Noto Sans Bold-8h7g6f5d.otf", "OTTO"},
    {"/assets/bg-10-aaaaaaaa.svg", "<svg id='bg'/>"},
    {"/assets/background-3-bbbbbbbb.png", "\x89PNG"},
    {"/guide.html", "guide page"},
    {"/help/index.html", "help page"},
};

TEST_F(AssetsTest, AnswersEachRequestFromTheTableWithItsMediaType) {
  TestTable packed(kFiles);
  struct Case {
    const char* request;
    const char* key;
    const char* media_type;
    const char* log;  // the lines logged, in order
  };
  // A path is tried as it stands, then with .html, then with /index.html, and finally as the
  // top-level index.html, with one line logged per fallback. So /guide logs one line, /help/ two,
  // and the missing script three before it gets the page shell.
  const Case cases[] = {
      {"", "/index.html", "text/html", ""},
      {"/", "/index.html", "text/html", ""},
      {"/index.html", "/index.html", "text/html", ""},
      {"/assets/index-Ab1_x-9z.js", "/assets/index-Ab1_x-9z.js", "text/javascript", ""},
      {"/assets/index-Q2w3e4r5.css", "/assets/index-Q2w3e4r5.css", "text/css", ""},
      {"/assets/Noto%20Sans%20Bold-8h7g6f5d.otf", "/assets/Noto Sans Bold-8h7g6f5d.otf", "font/otf", ""},
      {"/favicon.svg", "/favicon.svg", "image/svg+xml", ""},
      {"/assets/background-3-bbbbbbbb.png", "/assets/background-3-bbbbbbbb.png", "image/png", ""},
      {"/guide", "/guide.html", "text/html", "[INFO] Asset `guide` not found; fallback to guide.html\n"},
      {"/help/", "/help/index.html", "text/html",
       "[INFO] Asset `help` not found; fallback to help.html\n"
       "[INFO] Asset `help` not found; fallback to help/index.html\n"},
      {"/assets/missing-12345678.js", "/index.html", "text/html",
       "[INFO] Asset `assets/missing-12345678.js` not found; fallback to assets/missing-12345678.js.html\n"
       "[INFO] Asset `assets/missing-12345678.js` not found; fallback to assets/missing-12345678.js/index.html\n"
       "[INFO] Asset `assets/missing-12345678.js` not found; fallback to index.html\n"},
  };
  // All cases share one log file, so the expected text grows with them. A case with an empty log
  // entry thereby proves that it added nothing.
  std::string expected_log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto served = serve(packed.table(), c.request);
    ASSERT_TRUE(served) << served.error().message;
    EXPECT_EQ(served->key, c.key);
    EXPECT_EQ(served->media_type, c.media_type);
    EXPECT_EQ(served->body, kFiles.at(c.key));
    expected_log += c.log;
    EXPECT_EQ(log_text(), expected_log);
  }
}

TEST_F(AssetsTest, FailsOnlyWhenThePageShellIsMissingOrAValueIsDamaged) {
  // Without index.html even the last fallback finds nothing, and the error names the asset as
  // requested, less its leading slash.
  TestTable empty({});
  auto missing = serve(empty.table(), "/anything");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Asset `anything` not found");

  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00};
  EXPECT_FALSE(brotli_decompress(garbage));
  // The first four bytes of a valid stream for 5000 characters. The decoder runs out of input
  // before the end and has to report failure instead of returning partial output.
  const std::string truncated = compress(std::string(5000, 'x')).substr(0, 4);
  EXPECT_FALSE(brotli_decompress({reinterpret_cast<const std::uint8_t*>(truncated.data()), truncated.size()}));
}

TEST(AssetTable, FindsEveryKeyOfALargeTableAndNothingElse) {
  std::map<std::string, std::string> files;
  // The keys differ only in the number in the middle, 0 to 399, so the hash has to tell apart long
  // strings that are nearly alike.
  for (int i = 0; i < 400; ++i) files["/assets/foreground-" + std::to_string(i) + "-layer-0-abcdefgh.png"] = "x";
  TestTable packed(files);
  EXPECT_EQ(packed.table().size(), files.size());
  for (const auto& [key, content] : files) {
    const PackedAsset* entry = packed.table().find(key);
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_EQ(entry->key, key);
  }
  // An unknown key can hash to an occupied slot, so a null answer requires comparing the stored
  // key. Number 400 is one past the last key, and the next case differs from a real key only in
  // letter case.
  EXPECT_EQ(packed.table().find("/assets/foreground-400-layer-0-abcdefgh.png"), nullptr);
  EXPECT_EQ(packed.table().find("/ASSETS/foreground-1-layer-0-abcdefgh.png"), nullptr);
  EXPECT_EQ(packed.table().find(""), nullptr);
}

TEST(PercentDecode, DecodesEscapesAndKeepsMalformedOnes) {
  EXPECT_EQ(percent_decode("/a%20b%2Fc"), "/a b/c");
  // Three escapes give the three UTF-8 bytes of a single character, so decoding works byte by
  // byte.
  EXPECT_EQ(percent_decode("/%E2%80%94"), "/\xE2\x80\x94");
  EXPECT_EQ(percent_decode("/100%"), "/100%");
  // Neither escape is complete: zz are not hex digits and the final 4 lacks a second digit. Both
  // stay as written.
  EXPECT_EQ(percent_decode("/%zz%4"), "/%zz%4");
}

}  // namespace
}  // namespace brenk::assets
