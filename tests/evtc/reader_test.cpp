// tests/evtc/reader_test.cpp
#include <gtest/gtest.h>

#include <cstring>

#include "evtc/evtc.h"
#include "evtc_fixture/evtc_fixture.h"
#include "testing/temp_dir.h"

namespace brenk::evtc {
namespace {

using fixture::AgentRecord;
using fixture::EvtcBuilder;
using fixture::name_field;

// Exercises the binary log parser, from its single-record readers up to whole files on disk. Logs
// are built in memory, sometimes cut or patched, and fed through a reader; the tests then compare
// the parsed tables or the exact error text. The cut offsets follow one layout: a 16-byte header,
// a 4-byte agent count with 96-byte agents, a 4-byte skill count with 68-byte skills, then 64-byte
// events to the end. A fault in the header or a table fails the parse, while a source that breaks
// off among the events only ends the event list.
std::string error_text(std::string_view bytes) {
  MemoryReader reader(bytes);
  auto log = parse_evtc_stream(reader);
  // Success becomes the string "ok", so one comparison covers both outcomes and a broken input
  // that parses after all shows up as a mismatch.
  return log ? std::string("ok") : format_evtc_error(log.error());
}

// The name goes through `name_field`, so NULs and invalid bytes given here reach the record, where
// the parser must deal with them.
AgentRecord agent_named(std::string_view name) {
  AgentRecord record;
  record.id = 7;
  record.name = name_field(name);
  return record;
}

// `bytes` is a `std::string` because the inputs contain NUL bytes, at which a plain C string would
// end.
struct ErrorCase {
  const char* name;
  std::string bytes;
  std::string expected;
};

// The table also fixes which fault wins when an input has two. The header is read whole before its
// revision is judged, so revision 0 cut to 14 bytes reports the short read. An agent's name is
// checked before its padding is read, so a bad name in a cut record reports the name.
TEST(EvtcReader, RefusesBrokenHeadersAndTablesWithTheirExactTexts) {
  const std::string header = EvtcBuilder().bytes().substr(0, 16);
  // The explicit length 5 keeps the NUL, which puts the bad byte at index 5, behind the
  // terminator. It must still be reported, so the whole field is checked and not just the visible
  // name.
  const std::string bad_after_nul = std::string("Name\0", 5) + "\xff";
  // 63 letters and one byte fill the 64-byte field exactly. 0xe2 opens a three-byte character that
  // has no room left, hence "incomplete" from index 63 and not "invalid".
  const std::string cut_at_end = std::string(63, 'a') + "\xe2";
  // The reported length is the part of the broken sequence that was still well formed: `c3 28`
  // gives 1 because 0x28 cannot continue a character, and `e2 82 28` gives 2 because only its
  // third byte breaks it. Surrogates (`ed a0`) and values above U+10FFFF (`f4 90`) already fail at
  // their second byte. In the cut agents, 28 bytes of numbers and 64 of name make 92, so 94 and 93
  // leave two bytes or one of the padding.
  const ErrorCase cases[] = {
      {"lower-case magic", EvtcBuilder().magic("evtc").bytes(), "not in evtc format"},
      {"three bytes", "EVT", "failed to fill whole buffer"},
      {"empty input", "", "failed to fill whole buffer"},
      {"magic not utf-8", EvtcBuilder().magic("\xff\xfe\xfd\xfc").bytes(),
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"magic cut inside a character", EvtcBuilder().magic("EV\xe2\x82").bytes(),
       "incomplete utf-8 byte sequence from index 2"},
      {"magic only", "EVTC", "failed to fill whole buffer"},
      {"date not utf-8", EvtcBuilder().date("2020\xc3\x28" "14").bytes(),
       "invalid utf-8 sequence of 1 bytes from index 4"},
      {"date with a surrogate", EvtcBuilder().date("20\xed\xa0\x80" "414").bytes(),
       "invalid utf-8 sequence of 1 bytes from index 2"},
      {"revision 0", EvtcBuilder().revision(0).bytes(), "unsupported evtc revision 0"},
      {"revision 2", EvtcBuilder().revision(2).bytes(), "unsupported evtc revision 2"},
      {"revision 0 with the header cut short", EvtcBuilder().revision(0).bytes().substr(0, 14),
       "failed to fill whole buffer"},
      {"header and nothing else", header, "failed to fill whole buffer"},
      {"agent count without agents", header + std::string("\x02\0\0\0", 4),
       "failed to fill whole buffer"},
      {"agent cut inside its padding",
       EvtcBuilder().agent(agent_named("A")).bytes().substr(0, 16 + 4 + 94),
       "failed to fill whole buffer"},
      {"agent name with a bad byte after its NUL",
       EvtcBuilder().agent(agent_named(bad_after_nul)).bytes(),
       "invalid utf-8 sequence of 1 bytes from index 5"},
      {"agent name cut inside a character", EvtcBuilder().agent(agent_named(cut_at_end)).bytes(),
       "incomplete utf-8 byte sequence from index 63"},
      {"bad agent name wins over a short padding",
       EvtcBuilder().agent(agent_named(bad_after_nul)).bytes().substr(0, 16 + 4 + 93),
       "invalid utf-8 sequence of 1 bytes from index 5"},
      {"missing skill count", EvtcBuilder().bytes().substr(0, 20), "failed to fill whole buffer"},
      {"skill name with bad bytes after its NUL", EvtcBuilder().skill(1, bad_after_nul).bytes(),
       "invalid utf-8 sequence of 1 bytes from index 5"},
      {"skill name with a three-byte sequence broken at its third byte",
       EvtcBuilder().skill(1, "ab\xe2\x82(").bytes(), "invalid utf-8 sequence of 2 bytes from index 2"},
      {"four-byte sequence above U+10FFFF", EvtcBuilder().skill(1, "\xf4\x90\x80\x80").bytes(),
       "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(c.bytes), c.expected);
  }
  // A count larger than the records present fails at the end of the data
  // (and, with the count never used to reserve, without a huge allocation).
  std::string lying = EvtcBuilder().skill(1, "Only").bytes();
  // Offset 20 is the skill count: 16 header bytes and a 4-byte agent count of zero come before it.
  // The count is little-endian, so setting its three low bytes turns 1 into 0x00FFFFFF.
  lying[20 + 0] = '\xff';  // skill count 16777215
  lying[20 + 1] = '\xff';
  lying[20 + 2] = '\xff';
  EXPECT_EQ(error_text(lying), "failed to fill whole buffer");
}

TEST(EvtcReader, KeepsTheErrorKindAndTheOffendingBytes) {
  const std::string revision_7 = EvtcBuilder().revision(7).bytes();
  MemoryReader reader(revision_7);
  auto log = parse_evtc_stream(reader);
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().kind, EvtcErrorKind::UnsupportedRevision);
  EXPECT_EQ(log.error().revision, 7);

  // "Zed" and its NUL are four valid bytes, so the stray 0x80 must give a `valid_up_to` of 4.
  const std::string field = name_field(std::string("Zed\0\x80", 5));
  const std::string bad_bytes = EvtcBuilder().agent(agent_named(field)).bytes();
  MemoryReader bad(bad_bytes);
  auto failed = parse_evtc_stream(bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, EvtcErrorKind::Utf8);
  // The error carries the complete 64-byte field, not just the bytes around the fault.
  EXPECT_EQ(std::string(failed.error().bytes.begin(), failed.error().bytes.end()), field);
  EXPECT_EQ(failed.error().valid_up_to, 4U);
}

// Each numeric field of the boss gets its own value, so two fields read in the wrong order cannot
// cancel out.
TEST(EvtcReader, ReadsHeaderAgentsSkillsAndEvents) {
  AgentRecord boss;
  boss.id = 0x1122334455667788ULL;
  boss.profession = 15438;
  boss.is_elite = 0xFFFFFFFFU;
  boss.toughness = 1;
  boss.concentration = 2;
  boss.healing = 3;
  boss.hitbox_width = 4;
  boss.condition = 5;
  boss.hitbox_height = 6;
  boss.name = name_field("Vale Guardian");

  RawEvent first{};
  first.time = 123456789;
  first.src_agent = boss.id;
  first.value = -5;
  first.is_statechange = 8;
  first.pad64 = 0xAB;
  RawEvent second{};
  second.skill_id = 42;
  second.iff = 1;

  // The names cover four forms: a player's three parts, an empty name that gives no parts, text
  // after a NUL that is dropped, and a 64-byte name that has no terminator and must be kept whole.
  const std::string bytes = EvtcBuilder()
                                .date("20200414")
                                .boss_id(15438)
                                .agent(boss)
                                .agent(fixture::player(2, 6, 56, "Emma Hydes", ":Dunje.4863", 5))
                                .agent(agent_named(""))
                                .skill(42, std::string("Shatter\0tail", 12))
                                .skill(43, std::string(64, 'x'))
                                .event(first)
                                .event(second)
                                .trailing(std::string(37, '\x01'))
                                .bytes();
  MemoryReader reader(bytes);
  auto log = parse_evtc_stream(reader);
  ASSERT_TRUE(log) << format_evtc_error(log.error());

  EXPECT_EQ(log->header, (EvtcHeader{"EVTC20200414", 1, 15438}));
  ASSERT_EQ(log->agents.size(), 3U);
  const EvtcAgent& a = log->agents[0];
  EXPECT_EQ(a.id, boss.id);
  EXPECT_EQ(a.profession, 15438U);
  EXPECT_EQ(a.is_elite, 0xFFFFFFFFU);
  EXPECT_EQ(a.toughness, 1);
  EXPECT_EQ(a.concentration, 2);
  EXPECT_EQ(a.healing, 3);
  EXPECT_EQ(a.hitbox_width, 4);
  EXPECT_EQ(a.condition, 5);
  EXPECT_EQ(a.hitbox_height, 6);
  EXPECT_EQ(a.name, std::vector<std::string>{"Vale Guardian"});
  EXPECT_EQ(log->agents[1].name, (std::vector<std::string>{"Emma Hydes", ":Dunje.4863", "5"}));
  EXPECT_TRUE(log->agents[2].name.empty());

  ASSERT_EQ(log->skills.size(), 2U);
  EXPECT_EQ(log->skills[0], (EvtcSkill{42, "Shatter"}));
  EXPECT_EQ(log->skills[1], (EvtcSkill{43, std::string(64, 'x')}));

  // Two whole records; the 37 trailing bytes are no event.
  ASSERT_EQ(log->events.size(), 2U);
  EXPECT_EQ(log->events[0], first);
  EXPECT_EQ(log->events[1], second);
}

TEST(EvtcReader, EmptyTablesAndNoEventsAreAValidLog) {
  const std::string bytes = EvtcBuilder().bytes();
  MemoryReader reader(bytes);
  auto log = parse_evtc_stream(reader);
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->agents.empty());
  EXPECT_TRUE(log->skills.empty());
  EXPECT_TRUE(log->events.empty());
}

// A source that hands out a few bytes per read and then fails, as a broken
// disk or a corrupt compressed stream would.
class TrickleReader final : public ByteReader {
 public:
  // `fail_at` must not exceed the size of `data`, because `read` limits its copy by `fail_at`
  // alone.
  TrickleReader(std::string data, std::size_t fail_at) : data_(std::move(data)), fail_at_(fail_at) {}
  EvtcResult<std::size_t> read(std::span<std::byte> out) override {
    if (pos_ >= fail_at_) return EvtcError::io("device went away");
    // At most 7 bytes per call means that a 64-byte event never arrives in one read, so the parser
    // has to keep reading until a record is full. The check above keeps the last term above zero.
    const std::size_t count = std::min({out.size(), std::size_t{7}, fail_at_ - pos_});
    std::memcpy(out.data(), data_.data() + pos_, count);
    pos_ += count;
    return count;
  }

 private:
  std::string data_;
  std::size_t fail_at_;
  std::size_t pos_ = 0;
};

TEST(EvtcReader, AFailingSourceEndsTheEventsButFailsTheTables) {
  EvtcBuilder builder;
  builder.skill(1, "One");
  for (int i = 0; i < 5; ++i) builder.event(fixture::state_change(static_cast<std::uint8_t>(i)));
  const std::string bytes = builder.bytes();
  // Counted back from the end, so the offset holds whatever size the tables before the events
  // have.
  const std::size_t events_start = bytes.size() - 5 * 64;

  // Fails in the middle of the third event: two events, no error.
  TrickleReader late(bytes, events_start + 2 * 64 + 10);
  auto log = parse_evtc_stream(late);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->events.size(), 2U);

  // Fails inside the skill table: the source's text.
  TrickleReader early(bytes, 30);
  // Header and both counts take 24 bytes and the skill id 4 more, so byte 30 lies two bytes into
  // the skill's name.
  auto failed = parse_evtc_stream(early);
  ASSERT_FALSE(failed);
  EXPECT_EQ(format_evtc_error(failed.error()), "device went away");
}

TEST(EvtcReader, BuildingBlocksReadOnlyTheirRecords) {
  // The literal is split before "2" because `\02` would be read as a single octal escape.
  const std::string name = name_field(std::string("Char\0:Acc.1\0" "2", 13));
  const std::string name_and_rest = name + "rest";
  MemoryReader parts(name_and_rest);
  auto split = split_agent_name(parts);
  ASSERT_TRUE(split);
  EXPECT_EQ(*split, (std::vector<std::string>{"Char", ":Acc.1", "2"}));
  // Exactly 64 bytes were consumed, which leaves "rest" for whatever is read next.
  EXPECT_EQ(parts.remaining(), 4U);

  MemoryReader fixed(name);
  auto text = read_fixed_name(fixed);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 64U);
  EXPECT_EQ(trim_at_nul(*text), "Char");
  EXPECT_EQ(trim_at_nul("no nul"), "no nul");

  // Skips the header and both counts (16 + 4 + 4), since the record readers take the count as an
  // argument.
  const std::string two_skills = EvtcBuilder().skill(5, "Five").skill(6, "Six").bytes().substr(24);
  MemoryReader skills(two_skills);
  auto read = read_skill_records(skills, 2);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->at(1), (EvtcSkill{6, "Six"}));
  MemoryReader short_skills(two_skills);
  auto too_many = read_skill_records(short_skills, 3);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(format_evtc_error(too_many.error()), "failed to fill whole buffer");

  // One 96-byte agent record, taken from just behind the agent count at offset 16.
  const std::string one_agent = EvtcBuilder().agent(agent_named("Solo")).bytes().substr(20, 96);
  MemoryReader agents(one_agent);
  auto agent = read_agent_records(agents, 1);
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->at(0).name, std::vector<std::string>{"Solo"});
}

TEST(EvtcReader, ChoosesTheReaderByTheExactExtension) {
  testing::TempDir dir;
  const std::string plain = EvtcBuilder().event(fixture::state_change(9)).bytes();
  const std::string zipped = fixture::make_zip({{"inner", plain}});
  struct Case {
    const char* file;
    const std::string* contents;
    const char* expected;
  };
  // Only a final extension of exactly `.zevtc` or `.zip` opens the file as an archive. Other names
  // are read as plain logs, so a zip under such a name fails on its magic. `.zevtc` alone is a
  // file name without an extension.
  const Case cases[] = {
      {"log.evtc", &plain, "ok"},
      {"log", &plain, "ok"},
      {"log.zevtc", &zipped, "ok"},
      {"log.zip", &zipped, "ok"},
      {"log.evtc.zip", &zipped, "ok"},
      {"log.ZEVTC", &zipped, "not in evtc format"},
      {"log.Zip", &zipped, "not in evtc format"},
      {".zevtc", &zipped, "not in evtc format"},
      {"log.zevtc.bak", &zipped, "not in evtc format"},
      {"plain.zevtc", &plain, "input log file not compressed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::write_file(dir / c.file, *c.contents);
    auto log = read_evtc_log(dir / c.file);
    EXPECT_EQ(log ? std::string("ok") : format_evtc_error(log.error()), c.expected);
    if (log) {
      EXPECT_EQ(log->events.size(), 1U);
    }
  }

  auto missing = read_evtc_log(dir / "missing.evtc");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, EvtcErrorKind::Io);
  // This text and the one for the folder are the operating system's own messages.
  EXPECT_EQ(format_evtc_error(missing.error()), "No such file or directory");
  auto folder = read_evtc_log(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(format_evtc_error(folder.error()), "Is a directory");
}

// 200,000 events of 64 bytes are 12.8 MB, far more than one small read. Parsing the same bytes
// from memory gives the reference, so a block lost or repeated in file reading shows up.
TEST(EvtcReader, ReadsALargePlainFileInBulk) {
  testing::TempDir dir;
  const std::string bytes = fixture::synthetic_log(200'000, 3);
  testing::write_file(dir / "big.evtc", bytes);
  auto from_file = read_evtc_log(dir / "big.evtc");
  ASSERT_TRUE(from_file);
  MemoryReader memory(bytes);
  auto from_memory = parse_evtc_stream(memory);
  ASSERT_TRUE(from_memory);
  EXPECT_EQ(from_file->events.size(), 200'000U);
  EXPECT_EQ(from_file->events, from_memory->events);
  EXPECT_EQ(from_file->agents, from_memory->agents);
}

}  // namespace
}  // namespace brenk::evtc
