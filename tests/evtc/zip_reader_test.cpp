// tests/evtc/zip_reader_test.cpp
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "evtc/evtc.h"
#include "evtc_fixture/evtc_fixture.h"
#include "testing/temp_dir.h"

namespace brenk::evtc {
namespace {

using fixture::EvtcBuilder;
using fixture::make_zip;
using fixture::ZipEntry;
using fixture::ZipMethod;

// The log that the tests below pack. It holds one agent, one skill and 70 events, so a complete
// read shows up as "ok 70".
std::string sample_log() {
  EvtcBuilder builder;
  builder.agent(fixture::player(1, 2, 18, "Fafnarin Sunseeker", ":AliceWindwalker.6238", 4))
      .skill(5, "Signet");
  // Each event gets its own argument and its own time, 1000 to 1069, so a lost, repeated or
  // swapped event shows when two event lists are compared.
  for (std::uint8_t s = 0; s < 70; ++s) {
    RawEvent e = fixture::state_change(s);
    e.time = 1000u + s;
    builder.event(e);
  }
  return builder.bytes();
}

// The compressed size of the only entry, in its local header (offset 18)
// and its central directory record (offset 20 of the record).
std::uint32_t compressed_size(const std::string& zip) {
  std::uint32_t size;
  // Offset 18 is not a multiple of 4, so the bytes are copied rather than read through a pointer.
  // ZIP stores numbers little-endian, and the raw copy yields the number on a machine with the
  // same byte order.
  std::memcpy(&size, zip.data() + 18, 4);
  return size;
}
// Changes both copies of the size so that they agree, and leaves the data as long as it was. It
// expects one entry and no archive comment, because it finds the end record by counting 22 bytes
// back from the end.
void set_compressed_size(std::string& zip, std::uint32_t size) {
  std::uint32_t central;
  std::memcpy(&central, zip.data() + zip.size() - 22 + 16, 4);
  std::memcpy(zip.data() + 18, &size, 4);
  std::memcpy(zip.data() + central + 20, &size, 4);
}

// Folds a read into one string: the error's text, or "ok" and the number of events. What the
// events contain is not part of it.
std::string outcome(const std::string& archive, ReadOptions options = {}) {
  MemoryReader reader(archive);
  auto log = parse_zevtc(reader, options);
  if (!log) return format_evtc_error(log.error());
  return "ok " + std::to_string(log->events.size());
}

TEST(ZevtcReader, ReadsTheFirstEntryWithEveryMethod) {
  const std::string plain = sample_log();
  MemoryReader direct(plain);
  // Reading the same bytes without an archive gives the tables that each packed form must
  // reproduce.
  const auto expected = parse_evtc_stream(direct);
  ASSERT_TRUE(expected);

  struct Case {
    const char* name;
    ZipEntry entry;
  };
  // The entry names differ because the name must not matter. The trailing true asks for a data
  // descriptor, with which ZIP records the sizes behind the data, so the local header alone need
  // not tell them.
  const Case cases[] = {
      {"stored", {"20200421-225626", plain, ZipMethod::Stored}},
      {"deflate", {"log.evtc", plain, ZipMethod::Deflate}},
      {"zstd", {"log.evtc.tmp", plain, ZipMethod::Zstd}},
      {"zstd with data descriptor", {"x", plain, ZipMethod::Zstd, true}},
      {"deflate with data descriptor", {"x", plain, ZipMethod::Deflate, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = make_zip({c.entry});
    MemoryReader reader(archive);
    auto log = parse_zevtc(reader);
    ASSERT_TRUE(log) << format_evtc_error(log.error());
    EXPECT_EQ(log->header, expected->header);
    EXPECT_EQ(log->agents, expected->agents);
    EXPECT_EQ(log->skills, expected->skills);
    EXPECT_EQ(log->events, expected->events);
  }
}

TEST(ZevtcReader, RefusesArchivesWithoutAReadableFirstEntry) {
  const std::string plain = sample_log();
  ZipEntry encrypted{"log", plain, ZipMethod::Stored};
  encrypted.encrypted = true;
  ZipEntry unsupported{"log", plain, ZipMethod::Stored};
  unsupported.method_number_override = 7;  // "tokenizing", never implemented anywhere
  const std::string good_zip = make_zip({{"log", plain}});
  struct Case {
    const char* name;
    std::string archive;
    std::string expected;
  };
  // The texts tell how far the read came. Without a readable archive it is "not compressed"; the
  // half archive has lost the end record that leads to its entries. With no usable first entry it
  // is "empty". Once that entry opens, its bytes are parsed and the parser's own error comes
  // through, even when a good log follows as the second entry.
  const Case cases[] = {
      {"plain log", plain, "input log file not compressed"},
      {"random bytes", std::string(300, '\x5a'), "input log file not compressed"},
      {"nothing", "", "input log file not compressed"},
      {"archive cut in half", good_zip.substr(0, good_zip.size() / 2), "input log file not compressed"},
      {"no entries", make_zip({}), "input log file empty"},
      {"encrypted entry", make_zip({encrypted}), "input log file empty"},
      {"unsupported method", make_zip({unsupported}), "input log file empty"},
      {"directory first", make_zip({{"logs/", ""}, {"log", plain}}), "failed to fill whole buffer"},
      {"empty file first", make_zip({{"empty", ""}, {"log", plain}}), "failed to fill whole buffer"},
      {"other file first", make_zip({{"readme.txt", "hello, world"}, {"log", plain}}),
       "not in evtc format"},
      {"log first, junk after", make_zip({{"readme.txt", plain}, {"junk", "junk"}}), "ok 70"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.archive), c.expected);
  }
}

TEST(ZevtcReader, CapsTheDecompressedSize) {
  const std::string plain = sample_log();  // 24 + 96 + 4 + 68 + 70 * 64 bytes
  const std::string archive = make_zip({{"log", plain, ZipMethod::Deflate}});
  const auto size = static_cast<std::uint64_t>(plain.size());
  // The limit is inclusive: a log of exactly the allowed size passes, and one byte less refuses
  // it.
  EXPECT_EQ(outcome(archive, {size}), "ok 70");
  EXPECT_EQ(outcome(archive, {size - 1}),
            "input log file too large: more than " + std::to_string(size - 1) +
                " bytes once decompressed");
  // The limit also holds while the tables are read.
  EXPECT_EQ(outcome(archive, {100}), "input log file too large: more than 100 bytes once decompressed");

  // A small archive that inflates to far more than the limit: refused after
  // the limit, without inflating the rest.
  std::string bomb = EvtcBuilder().bytes() + std::string(64 << 20, '\0');
  const std::string packed = make_zip({{"log", bomb, ZipMethod::Zstd}});
  // The archive must stay below 65536 bytes while its content exceeds 64 MiB, so the refusal below
  // can only come from counting inflated bytes.
  EXPECT_LT(packed.size(), 64U << 10);
  EXPECT_EQ(outcome(packed, {1 << 20}),
            "input log file too large: more than 1048576 bytes once decompressed");
  // The default limit is checked on a hand-made error, which spares the test inflating more than 1
  // GiB.
  EXPECT_EQ(format_evtc_error(EvtcError{EvtcErrorKind::TooLarge, {}, {}, 0, {}, 0,
                                        kDefaultMaxDecompressedBytes}),
            "input log file too large: more than 1073741824 bytes once decompressed");
}

TEST(ZevtcReader, ACorruptStreamEndsTheEventsQuietly) {
  // Stored data whose CRC does not match: every byte arrives, the check
  // fails at the end, and the events read so far stand.
  const std::string plain = sample_log();
  std::string archive = make_zip({{"log", plain, ZipMethod::Stored}});
  const std::size_t last_byte = 30 + 3 + plain.size() - 1;  // local header, name, data
  // Flipping one bit is enough to break the CRC. The byte belongs to the last event, so the number
  // of events stays 70.
  archive[last_byte] = static_cast<char>(archive[last_byte] ^ 0x01);
  EXPECT_EQ(outcome(archive), "ok 70");

  // Compressed data that stops half-way (the sizes in the archive say so):
  // inflating fails there, and the events before that point stand.
  const std::string log = fixture::synthetic_log(20'000, 9);
  std::string cut = make_zip({{"log", log, ZipMethod::Deflate}});
  // Only the size fields change, so the central directory stays where the end record points and
  // the archive still opens.
  set_compressed_size(cut, compressed_size(cut) / 2);
  MemoryReader reader(cut);
  auto parsed = parse_zevtc(reader);
  ASSERT_TRUE(parsed) << format_evtc_error(parsed.error());
  MemoryReader whole(log);
  auto original = parse_evtc_stream(whole);
  ASSERT_TRUE(original);
  // The lower bound shows that events before the break were kept, the upper one that the break was
  // really hit. They are assertions because the comparison below runs for the length of the parsed
  // list without checking where the original ends.
  ASSERT_GT(parsed->events.size(), 1000U);
  ASSERT_LT(parsed->events.size(), 20'000U);
  EXPECT_TRUE(std::equal(parsed->events.begin(), parsed->events.end(), original->events.begin()));
}

TEST(ZevtcReader, ReadsFromAFile) {
  // Declared before the file, so the file is destroyed first and the directory after it.
  testing::TempDir dir;
  const std::string plain = sample_log();
  testing::write_file(dir / "a.zevtc", make_zip({{"x", plain, ZipMethod::Zstd, true}}));
  auto file = FileReader::open(dir / "a.zevtc");
  ASSERT_TRUE(file);
  auto log = parse_zevtc(*file);
  ASSERT_TRUE(log) << format_evtc_error(log.error());
  EXPECT_EQ(log->events.size(), 70U);
}

}  // namespace
}  // namespace brenk::evtc
