// tests/groups/transfer_test.cpp
// The export text and its import: the two decoding layers with their
// messages, and export into one data folder, import into another.
#include <gtest/gtest.h>

#include "groups/detail/codec.h"
#include "groups/groups.h"
#include "testing/pipeline_app.h"

namespace brenk::groups {
namespace {

using json = app::Json;
using testing::PipelineApp;

// Follows a group from one data folder to another as text. Export writes the group as compact JSON
// and wraps it in base64; import undoes both layers, resolves a guild by its name, and then stores
// the group or answers with a status that asks the caller to decide. The first tests call the two
// decoders directly and pin their messages; the fixture then runs the commands on two separate
// apps, so that ids and names can differ between sender and receiver.
TEST(ExportText, Base64IsStrictAndCanonical) {
  struct Case {
    const char* text;
    const char* decoded;  // or the codec's message
    bool ok;
  };
  // Symbols are given as byte values and offsets count from 0: the newline in 'YW\nJj' is symbol
  // 10 at offset 2. Five symbols cannot form whole bytes, hence the length error. 'YR==' fails
  // since one byte needs just the top two bits of the second symbol, and R, unlike Q, has a lower
  // bit set.
  const Case cases[] = {
      {"", "", true},
      {"YQ==", "a", true},
      {"YWI=", "ab", true},
      {"YWJj", "abc", true},
      {"YW\nJj", "Invalid symbol 10, offset 2.", false},
      {"YW Jj", "Invalid symbol 32, offset 2.", false},
      {"YWJj-", "Invalid symbol 45, offset 4.", false},
      {"YQ=a", "Invalid symbol 61, offset 2.", false},
      {"YQ===", "Invalid symbol 61, offset 2.", false},
      {"YWJjZ", "Invalid input length: 5", false},
      {"YQ", "Invalid padding", false},
      {"YQ=", "Invalid padding", false},
      {"YWJj====", "Invalid symbol 61, offset 4.", false},
      {"YR==", "Invalid last symbol 82, offset 1.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = detail::base64_decode(c.text);
    EXPECT_EQ(decoded.has_value(), c.ok);
    EXPECT_EQ(decoded ? *decoded : decoded.error().message, c.decoded);
  }
  // Lengths 0 to 3 cover an empty text, two padding signs, one, and none.
  for (std::string bytes : {"", "a", "ab", "abc", "\xff\x00\x10z"}) {
    EXPECT_EQ(detail::base64_decode(detail::base64_encode(bytes)).value(), bytes);
  }
}

TEST(ExportText, DocumentReaderMessagesAndPositions) {
  struct Case {
    const char* doc;
    const char* fault;  // empty: reads
  };
  const Case cases[] = {
      {R"({"name":"n","minPlayers":2,"type":"roster"})", ""},
      {R"({"type":"guild","minPlayers":2,"name":"n","extra":{"a":[1,{"b":null}]},"members":["a"],"exclusions":[1]})", ""},
      {R"(["n",null,"c",2,"roster",null,[],[]])", ""},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"name":"n","type":"roster"})", "missing field `minPlayers` at line 1 column 27"},
      {R"({"name":"n","name":"m","minPlayers":1,"type":"r"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":5,"minPlayers":1,"type":"r"})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"n","minPlayers":2.5,"type":"r"})",
       "invalid type: floating point `2.5`, expected i64 at line 1 column 28"},
      {R"({"name":"n","minPlayers":1,"type":"r","members":null})",
       "invalid type: null, expected a sequence at line 1 column 52"},
      {"{\"name\":\"n\",\n\"minPlayers\":1,\"type\":\"r\"} x", "trailing characters at line 2 column 28"},
      {R"({"name":"n")", "EOF while parsing an object at line 1 column 11"},
      {R"(["n",null])", "invalid length 2, expected struct ExportGroupPayload with 8 elements at line 1 column 9"},
      {R"("n")", "invalid type: string \"n\", expected struct ExportGroupPayload at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    // A fault is compared as text, and a document that reads gives an empty string, so one check
    // serves both outcomes.
    auto read = detail::read_export_payload(c.doc);
    EXPECT_EQ(read ? std::string() : read.error().message, c.fault);
  }
  auto read = detail::read_export_payload(R"(["n",null,"c",2,"roster","G",["a\u00e9"],[4]])");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (ExportGroupPayload{"n", std::nullopt, "c", 2, "roster", "G", {"a\xc3\xa9"}, {4}}));
}

// Groups are made and exported in from_ and imported into to_. Both apps know guilds of the same
// names, but under partly different ids, so a test that passes cannot have relied on the sender's
// guild id.
class GroupTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (PipelineApp* p : {&from_, &to_}) {
      p->exec("INSERT INTO guilds (guild_id, name, status) VALUES ('G-LOCAL', 'Sky Guard', 'fetched'), "
              "('G-OTHER', 'sky guard', 'fetched'), ('G-NONAME', NULL, 'pending')");
    }
    // Leaves 'Sky Guard' as G-ZZZ and 'sky guard' as G-OTHER in the receiver, while the sender
    // still has G-LOCAL.
    to_.exec("UPDATE guilds SET guild_id = 'G-ZZZ' WHERE guild_id = 'G-LOCAL'");  // other ids there
  }
  // An unexpected error is recorded with its message and the test goes on with an empty Json
  // value.
  static app::Json ok(PipelineApp& p, std::string_view name, json args) {
    auto answer = p.call(name, std::move(args));
    EXPECT_TRUE(answer) << name << ": " << (answer ? "" : answer.error().message);
    return answer ? *answer : app::Json();
  }
  // The counterpart of ok: the call has to fail, and its message is returned for comparison.
  static std::string fault(PipelineApp& p, std::string_view name, json args) {
    auto answer = p.call(name, std::move(args));
    EXPECT_FALSE(answer) << name;
    return answer ? std::string() : answer.error().message;
  }
  // Each use also creates the group in from_, so the names within one test have to differ.
  std::string exported(json input) {
    const app::Json group = ok(from_, "create_group", {{"input", std::move(input)}});
    return ok(from_, "export_group", {{"groupId", group["groupId"]}});
  }
  // The defaults are the cautious import: no override, no new name (null), and no conversion of a
  // guild group whose guild is missing.
  app::Json import(const std::string& text, bool override_existing = false, json rename = nullptr, bool convert = false) {
    return ok(to_, "import_group", {{"input", {{"encoded", text}, {"overrideExisting", override_existing},
                                               {"renameTo", rename}, {"convertMissingGuildToRoster", convert}}}});
  }
  PipelineApp from_, to_;
};

TEST_F(GroupTransfer, ExportIsCompactBase64AndARosterGroupArrivesWhole) {
  const std::string text = exported({{"name", "Static"}, {"color", "#c5a369"}, {"minPlayers", 5},
                                     {"members", {"Alpha", "Beta"}}, {"exclusions", {42}}});
  // Fields without a value are written as null and not left out, and a guild would appear by name
  // alone, since its id means nothing in another folder.
  EXPECT_EQ(detail::base64_decode(text).value(),
            R"({"name":"Static","description":null,"color":"#c5a369","minPlayers":5,"type":"roster",)"
            R"("guildName":null,"members":["Alpha","Beta"],"exclusions":[42]})");
  EXPECT_EQ(fault(from_, "export_group", {{"groupId", 77}}), "Group 77 was not found");

  // Blanks and line breaks around the text are trimmed before decoding, as pasted text often has
  // them.
  const app::Json preview = ok(to_, "preview_group_import", {{"encoded", "  \n" + text + "\t\n"}});
  // A roster group names no guild, so there is none to miss: guildFound is true although
  // resolvedGuildId is null.
  EXPECT_EQ(preview.dump(),
            R"({"name":"Static","description":null,"color":"#c5a369","minPlayers":5,"groupType":"roster",)"
            R"("guildName":null,"resolvedGuildId":null,"guildFound":true,"members":["Alpha","Beta"],"exclusions":[42]})");
  const app::Json result = import(text);
  // The keys are collected in order to pin the shape of the answer: fields that do not apply are
  // present as null.
  std::vector<std::string> keys;
  for (const auto& item : result.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "preview", "group", "conflictName", "suggestedName", "warning"}));
  EXPECT_EQ(result["status"], "imported");
  EXPECT_EQ(result["warning"], nullptr);
  EXPECT_EQ(result["group"]["members"], json({"Alpha", "Beta"}));
  EXPECT_EQ(result["group"]["exclusions"], json({42}));
  EXPECT_EQ(result["group"]["minPlayers"], 5);
  // The preview before it changed nothing and so raised no event; the one counted here comes from
  // the import.
  EXPECT_EQ(to_.sink().count("groups:changed"), 1u);
}

TEST_F(GroupTransfer, DecodingFaults) {
  const std::string good = exported({{"name", "S"}, {"minPlayers", 1}});
  auto encode = [](const std::string& doc) { return detail::base64_encode(doc); };
  struct Case {
    std::string text;
    std::string fault;
  };
  // A line break inside the text is refused, unlike one around it. Text of blanks alone trims to
  // nothing, which decodes to an empty document and fails in the JSON layer. The last text is one
  // byte over the limit, and its length message shows that the size is checked before the base64.
  const Case cases[] = {
      {good.substr(0, 4) + "\n" + good.substr(4), "Invalid base64 group payload: Invalid symbol 10, offset 4."},
      {" \n ", "Invalid group payload: EOF while parsing a value at line 1 column 0"},
      {encode(R"({"name":"  ","minPlayers":1,"type":"roster"})"), "Group name is required"},
      {encode(R"({"name":"n","minPlayers":11,"type":"roster"})"), "Imported minPlayers must be between 1 and 10"},
      {encode(R"({"name":"n","minPlayers":0,"type":"roster"})"), "Imported minPlayers must be between 1 and 10"},
      {encode(R"({"name":"n","type":"roster"})"), "Invalid group payload: missing field `minPlayers` at line 1 column 27"},
      // Longer than any real group: refused before it is decoded.
      {std::string(1048577, 'A'), "Invalid group payload: text longer than 1048576 bytes"},
  };
  // Preview and import must report the same fault for the same text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(fault(to_, "preview_group_import", {{"encoded", c.text}}), c.fault);
    EXPECT_EQ(fault(to_, "import_group", {{"input", {{"encoded", c.text}, {"overrideExisting", false},
                                                      {"convertMissingGuildToRoster", false}}}}),
              c.fault);
  }
  // At the limit the text is decoded.
  std::string at_limit = encode(R"({"name":"n","minPlayers":1,"type":"roster","pad":")" +
                                std::string(786000, 'x') + "\"}");
  // The document has 50 + 786000 + 2 = 786052 bytes, which take 262018 groups of four symbols,
  // 1048072 in all, just under the limit of 1048576. The unknown key 'pad' carries the bulk and is
  // skipped.
  ASSERT_LE(at_limit.size(), kMaxImportTextBytes);
  EXPECT_EQ(ok(to_, "preview_group_import", {{"encoded", at_limit}})["name"], "n");
  // Neither the refused imports nor the previews may have stored a group.
  EXPECT_EQ(to_.number("SELECT COUNT(*) FROM groups"), 0);
}

TEST_F(GroupTransfer, GuildPayloadsResolveByNameOrAskFirst) {
  const std::string guild = exported({{"name", "Guarded"}, {"minPlayers", 2}, {"guildId", "G-LOCAL"}});
  EXPECT_EQ(detail::base64_decode(guild).value(),
            R"({"name":"Guarded","description":null,"color":null,"minPlayers":2,"type":"guild",)"
            R"("guildName":"Sky Guard","members":[],"exclusions":[]})");
  // Two local guilds fold to the name: the smallest id wins.
  app::Json preview = ok(to_, "preview_group_import", {{"encoded", guild}});
  // G-OTHER sorts before G-ZZZ. The spelling 'Sky Guard' would have fitted G-ZZZ exactly, but case
  // does not count in the choice.
  EXPECT_EQ(preview["resolvedGuildId"], "G-OTHER");
  EXPECT_EQ(preview["guildFound"], true);
  // A resolved guild is imported guild-backed, with the conversion switch too.
  app::Json result = import(guild, false, nullptr, true);
  EXPECT_EQ(result["status"], "imported");
  EXPECT_EQ(result["group"]["guildId"], "G-OTHER");
  EXPECT_EQ(result["warning"], nullptr);

  // The guild has no name yet, so the export carries null and the receiver has nothing to search
  // for. That counts as a missing guild, not as a roster group.
  const std::string unnamed = exported({{"name", "Unnamed"}, {"minPlayers", 1}, {"guildId", "G-NONAME"}});
  preview = ok(to_, "preview_group_import", {{"encoded", unnamed}});
  EXPECT_EQ(preview["guildName"], nullptr);
  EXPECT_EQ(preview["guildFound"], false);
  result = import(unnamed);
  // The status asks the caller to decide, and the full preview is returned with it; nothing is
  // stored, so group is null.
  EXPECT_EQ(result.dump(), R"({"status":"missingGuild","preview":)" + preview.dump() +
                               R"(,"group":null,"conflictName":null,"suggestedName":null,"warning":null})");
  result = import(unnamed, false, nullptr, true);
  EXPECT_EQ(result["status"], "imported");
  EXPECT_EQ(result["group"]["groupType"], "roster");
  // No warning, because there is no guild name to put into one.
  EXPECT_EQ(result["warning"], nullptr);

  // From here the named guild cannot be resolved, while the group 'Guarded' imported above still
  // holds its name.
  to_.exec("DELETE FROM guilds WHERE name IS NOT NULL");
  // Missing guild comes before a taken name.
  result = import(guild);
  EXPECT_EQ(result["status"], "missingGuild");
  EXPECT_EQ(result["warning"], "Guild 'Sky Guard' was not found in your local guild list");
  // The new name avoids that group and the switch accepts a roster, so both obstacles are answered
  // in one call.
  result = import(guild, false, "Guarded 2", true);
  EXPECT_EQ(result["status"], "imported");
  EXPECT_EQ(result["group"]["groupType"], "roster");
  EXPECT_EQ(result["warning"], "Imported as roster-backed because guild 'Sky Guard' was not found");
}

TEST_F(GroupTransfer, ConflictOverrideAndRename) {
  const std::string text = exported({{"name", "raid team"}, {"minPlayers", 3}, {"members", {"N.1"}},
                                     {"exclusions", {5, 3}}});
  ok(to_, "create_group", {{"input", {{"name", "Raid Team"}, {"minPlayers", 1}, {"members", {"O.1"}},
                                      {"exclusions", {9}}}}});
  // Takes the first name that would be suggested, in other letters, so the suggestion has to move
  // on to 3.
  ok(to_, "create_group", {{"input", {{"name", "RAID TEAM 2"}, {"minPlayers", 1}}}});
  // Drops the events of the two creations, so the counts below are those of the imports.
  to_.sink().clear();

  app::Json result = import(text);
  EXPECT_EQ(result["status"], "conflict");
  EXPECT_EQ(result["conflictName"], "raid team");
  // The suggestion keeps the spelling of the imported name, while the comparison with existing
  // names ignores case.
  EXPECT_EQ(result["suggestedName"], "raid team 3");
  EXPECT_EQ(result["group"], nullptr);
  EXPECT_EQ(to_.sink().count("groups:changed"), 0u);

  // A blank new name is an error and does not fall back to the name in the text.
  EXPECT_EQ(fault(to_, "import_group", {{"input", {{"encoded", text}, {"overrideExisting", false},
                                                   {"renameTo", "  "}, {"convertMissingGuildToRoster", false}}}}),
            "Group name is required");
  result = import(text, false, "raid team 3");
  EXPECT_EQ(result["status"], "imported");
  EXPECT_EQ(result["group"]["name"], "raid team 3");

  result = import(text, true);
  EXPECT_EQ(result["status"], "imported");
  // Overriding keeps the id of the existing group and replaces the rest: name spelling, threshold,
  // members and exclusions. O.1 and 9 are gone, not merged.
  EXPECT_EQ(result["group"]["groupId"], 1);
  EXPECT_EQ(result["group"]["name"], "raid team");
  EXPECT_EQ(result["group"]["members"], json({"N.1"}));
  EXPECT_EQ(result["group"]["exclusions"], json({3, 5}));
  EXPECT_EQ(result["group"]["minPlayers"], 3);
  // One event for the renamed import and one for the override; the conflict and the refused name
  // raised none.
  EXPECT_EQ(to_.sink().count("groups:changed"), 2u);
}

TEST_F(GroupTransfer, AFailedOverrideLeavesTheGroupAsItWas) {
  const std::string text = exported({{"name", "Static"}, {"minPlayers", 3}, {"members", {"N.1"}}, {"exclusions", {5}}});
  ok(to_, "create_group", {{"input", {{"name", "static"}, {"minPlayers", 1}, {"members", {"O.1"}}, {"exclusions", {9}}}}});
  // Lets the override start and then refuses the exclusion 5. ABORT undoes that one statement, so
  // the other changes are taken back only if the whole import is rolled back.
  to_.exec("CREATE TRIGGER refuse BEFORE INSERT ON group_boss_exclusions WHEN NEW.boss_id = 5 "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(fault(to_, "import_group", {{"input", {{"encoded", text}, {"overrideExisting", true},
                                                   {"convertMissingGuildToRoster", false}}}}),
            "refused");
  const app::Json group = ok(to_, "get_group", {{"groupId", 1}});
  EXPECT_EQ(group["name"], "static");
  EXPECT_EQ(group["minPlayers"], 1);
  EXPECT_EQ(group["members"], json({"O.1"}));
  EXPECT_EQ(group["exclusions"], json({9}));
  // This one comes from create_group; the failed import must not announce a change.
  EXPECT_EQ(to_.sink().count("groups:changed"), 1u);
}

TEST(ImportName, SuggestionIsFreeUnderFullLowerCase) {
  auto group = [](std::string name) {
    GroupSummary s;
    s.name = std::move(name);
    return s;
  };
  // 'ÉQUIPE 2' has to count as taken for 'Équipe 2'. Folding ASCII letters alone would leave É and
  // é apart and suggest a name already in use.
  EXPECT_EQ(suggest_import_name("Équipe", {group("Équipe"), group("ÉQUIPE 2")}), "Équipe 3");
  // Numbering starts at 2 even when the list of groups is empty.
  EXPECT_EQ(suggest_import_name("x", {}), "x 2");
}

}  // namespace
}  // namespace brenk::groups
