// tests/groups/commands_test.cpp
// The group, member and exclusion commands through the dispatcher on a real
// brenk.db: what they store, answer and emit, and what a failure leaves.
#include <gtest/gtest.h>

#include "testing/pipeline_app.h"

namespace brenk::groups {
namespace {

using json = app::Json;
using testing::PipelineApp;

class GroupCommands : public ::testing::Test {
 protected:
  // No group is inserted here, so the first group a test creates has id 1 and the second id 2.
  void SetUp() override {
    p_.exec("INSERT INTO guilds (guild_id, name, tag, status) VALUES ('G1', 'Guild One', 'ONE', 'fetched')");
    // Two logs: A.1 and B.2 play in /l/a, A.1 alone with a G1 player in /l/b.
    p_.exec("INSERT INTO evtcs (path, hash, status, log_id) VALUES ('/l/a', 'ha', 'parsed', 100), "
            "('/l/b', 'hb', 'parsed', 200)");
    // Players belong to a log through its hash, not its path. C.3 is the one player with a guild,
    // so a group backed by G1 can match /l/b but not /l/a.
    p_.exec("INSERT INTO evtc_players (evtc_hash, account, character_name, guild_id) VALUES "
            "('ha', 'A.1', 'x', NULL), ('ha', 'B.2', 'y', NULL), ('hb', 'A.1', 'x', NULL), ('hb', 'C.3', 'z', 'G1')");
  }
  // Runs a command that should succeed. A refusal is recorded as a failure and gives null, so the
  // test carries on.
  app::Json ok(std::string_view name, json args = json::object()) {
    auto answer = p_.call(name, std::move(args));
    EXPECT_TRUE(answer) << name << ": " << (answer ? "" : answer.error().message);
    return answer ? *answer : app::Json();
  }
  // Runs a command that should fail and returns its message. An unexpected success gives an empty
  // string, which equals none of the expected texts.
  std::string fault(std::string_view name, json args) {
    auto answer = p_.call(name, std::move(args));
    EXPECT_FALSE(answer) << name;
    return answer ? std::string() : answer.error().message;
  }
  app::Json create(json input) { return ok("create_group", {{"input", std::move(input)}}); }
  // "path:group_id:label" of every stored match.
  std::string matches() {
    // group_concat over no rows is NULL, which COALESCE turns into the empty string that tests
    // compare with. The inner ORDER BY gives the rows a fixed order.
    return p_.text("SELECT COALESCE(group_concat(m, ' '), '') FROM (SELECT path || ':' || group_id || ':' || label AS m "
                   "FROM evtc_group_matches ORDER BY path, group_id)");
  }
  // Counts from the start of the test, since each test gets its own fixture.
  size_t changed() { return p_.sink().count("groups:changed"); }
  PipelineApp p_;
};

TEST_F(GroupCommands, CreateStoresReadsBackAndMatches) {
  // The input is cleaned before it is stored: the name is trimmed, an empty description becomes
  // null, and the exclusions 5, 0, 3 come back as 3, 5. B.2 and b.2 stay two members, as account
  // names are told apart by case.
  const app::Json group = create({{"name", " Static "}, {"description", ""}, {"color", "#abc"}, {"minPlayers", 2},
                             {"members", {"A.1", "B.2", "b.2"}}, {"exclusions", {5, 0, 3}}});
  // The keys are compared as a list because their order is part of the answer.
  std::vector<std::string> keys;
  for (const auto& item : group.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"groupId", "name", "description", "color", "minPlayers", "guildId",
                                            "guildName", "guildTag", "groupType", "memberCount", "exclusionCount",
                                            "createdAt", "updatedAt", "members", "exclusions"}));
  EXPECT_EQ(group["name"], "Static");
  EXPECT_EQ(group["description"], nullptr);
  EXPECT_EQ(group["groupType"], "roster");
  EXPECT_EQ(group["memberCount"], 3);
  EXPECT_EQ(group["members"], json({"A.1", "B.2", "b.2"}));
  EXPECT_EQ(group["exclusions"], json({3, 5}));
  EXPECT_EQ(matches(), "/l/a:1:Static");  // two members only in /l/a
  EXPECT_EQ(changed(), 1u);

  // A guild takes the place of manual members: A.1 is dropped without an error, and the match in
  // /l/b comes from C.3, who plays for G1.
  const app::Json guild = create({{"name", "Guilded"}, {"minPlayers", 1}, {"guildId", "G1"}, {"members", {"A.1"}}});
  EXPECT_EQ(guild["groupType"], "guild");
  EXPECT_EQ(guild["guildName"], "Guild One");
  EXPECT_EQ(guild["memberCount"], 0);
  EXPECT_EQ(guild["members"], json::array());
  EXPECT_EQ(matches(), "/l/a:1:Static /l/b:2:Guild One");  // the guild's name as label

  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& g : ok("get_groups")) out.push_back(g["name"]);
    return out;
  };
  // Created last, yet listed first. By plain byte order "apex" would come after both names that
  // start with a capital.
  create({{"name", "apex"}, {"minPlayers", 1}});
  EXPECT_EQ(names(), (std::vector<std::string>{"apex", "Guilded", "Static"}));  // NOCASE
  EXPECT_EQ(ok("get_group", {{"groupId", 1}}), group);
}

TEST_F(GroupCommands, ErrorTextsAndWhatTheyLeave) {
  create({{"name", "Static"}, {"minPlayers", 1}});
  create({{"name", "Other"}, {"minPlayers", 1}});
  struct Case {
    const char* command;
    json args;
    const char* text;
  };
  // Several cases fix which check comes first. Updating group 9 to the name "Other" reports the
  // taken name, not the missing group, while adding an empty account to group 9 reports the group.
  // Group 1 may keep its own name, so that update gets as far as the unknown guild. For exclusions
  // on group 9, an empty list gives "not found", but the id 3 already fails on the foreign key.
  const Case cases[] = {
      {"create_group", {{"input", {{"name", "x"}, {"minPlayers", 0}}}}, "minPlayers must be between 1 and 10"},
      {"create_group", {{"input", {{"name", "  "}, {"minPlayers", 1}}}}, "Group name is required"},
      {"create_group", {{"input", {{"name", " Static "}, {"minPlayers", 1}}}}, "A group named 'Static' already exists"},
      {"create_group", {{"input", {{"name", "New"}, {"minPlayers", 1}, {"guildId", "G9"}}}}, "Guild 'G9' was not found"},
      {"create_group", {{"input", {{"name", "New"}}}},
       "invalid args `input` for command `create_group`: missing field `minPlayers`"},
      {"update_group", {{"groupId", 9}, {"input", {{"name", "Other"}, {"minPlayers", 1}}}},
       "A group named 'Other' already exists"},
      {"update_group", {{"groupId", 9}, {"input", {{"name", "Free"}, {"minPlayers", 1}}}}, "Group 9 was not found"},
      {"update_group", {{"groupId", 1}, {"input", {{"name", "Static"}, {"minPlayers", 1}, {"guildId", "G9"}}}},
       "Guild 'G9' was not found"},
      {"get_group", {{"groupId", 9}}, "Group 9 was not found"},
      {"get_group", {{"groupId", "1"}},
       "invalid args `groupId` for command `get_group`: invalid type: string \"1\", expected i64"},
      {"add_group_member", {{"groupId", 9}, {"accountName", ""}}, "Group 9 was not found"},
      {"add_group_member", {{"groupId", 1}, {"accountName", " \t"}}, "Account name is required"},
      {"bulk_set_members", {{"groupId", 9}, {"accountNames", {"a"}}}, "Group 9 was not found"},
      {"set_group_exclusions", {{"groupId", 9}, {"bossIds", json::array()}}, "Group 9 was not found"},
      {"set_group_exclusions", {{"groupId", 9}, {"bossIds", {3}}}, "FOREIGN KEY constraint failed"},
      {"set_group_exclusions", {{"groupId", 1}, {"bossIds", nullptr}},
       "invalid args `bossIds` for command `set_group_exclusions`: invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) {
    // The inner parentheses make a std::string first; without them two character pointers would be
    // added, which does not compile.
    SCOPED_TRACE(c.command + (" " + c.args.dump()));
    EXPECT_EQ(fault(c.command, c.args), c.text);
  }
  // The two groups created above are all that is left: the failures stored no group or member and
  // emitted no event.
  EXPECT_EQ(p_.number("SELECT COUNT(*) FROM groups"), 2);
  EXPECT_EQ(p_.number("SELECT COUNT(*) FROM group_members"), 0);
  EXPECT_EQ(changed(), 2u);
  // Letter case makes another name.
  EXPECT_EQ(create({{"name", "static"}, {"minPlayers", 1}})["name"], "static");
}

TEST_F(GroupCommands, UpdateWritesTheRowOnlyAndRosterToGuildDropsMembers) {
  create({{"name", "R"}, {"minPlayers", 1}, {"members", {"A.1"}}, {"exclusions", {7}}});
  // An old fixed time makes a rewrite visible even if the update falls within the same second as
  // the creation.
  p_.exec("UPDATE groups SET updated_at = '2001-01-01 00:00:00'");
  app::Json updated = ok("update_group", {{"groupId", 1}, {"input", {{"name", "R2"}, {"minPlayers", 2}, {"members", {"Z"}}}}});
  EXPECT_EQ(updated["members"], json({"A.1"}));  // members and exclusions are not the update's
  EXPECT_EQ(updated["exclusions"], json({7}));
  EXPECT_NE(updated["updatedAt"], "2001-01-01 00:00:00");
  EXPECT_EQ(matches(), "");  // min 2 now
  // Setting a guild turns the roster into a guild group, which deletes the manual members but
  // keeps the exclusions.
  updated = ok("update_group", {{"groupId", 1}, {"input", {{"name", "R2"}, {"minPlayers", 1}, {"guildId", "G1"}}}});
  EXPECT_EQ(updated["members"], json::array());
  EXPECT_EQ(updated["exclusions"], json({7}));
  EXPECT_EQ(matches(), "/l/b:1:Guild One");
  EXPECT_EQ(fault("add_group_member", {{"groupId", 1}, {"accountName", "A.1"}}),
            "Guild-backed groups do not use manual members");
  // The creation and two updates; the refused member adds nothing.
  EXPECT_EQ(changed(), 3u);
}

TEST_F(GroupCommands, MembersOneByOneAndAllAtOnce) {
  create({{"name", "R"}, {"minPlayers", 2}, {"members", {"A.1"}}});
  p_.exec("UPDATE groups SET updated_at = '2001-01-01 00:00:00'");
  // The name is trimmed before it is stored. With B.2 the group reaches its minimum of 2 in /l/a,
  // so the matches are refreshed by this command too.
  app::Json group = ok("add_group_member", {{"groupId", 1}, {"accountName", "  B.2 "}});
  EXPECT_EQ(group["members"], json({"A.1", "B.2"}));
  // Adding a single member leaves the group's own time alone, unlike the bulk replacement further
  // down.
  EXPECT_EQ(group["updatedAt"], "2001-01-01 00:00:00");
  EXPECT_EQ(matches(), "/l/a:1:R");
  // A duplicate is stopped by the table's unique constraint, so the text is SQLite's.
  EXPECT_EQ(fault("add_group_member", {{"groupId", 1}, {"accountName", "B.2"}}),
            "UNIQUE constraint failed: group_members.group_id, group_members.account_name");
  // Removing an account that is not a member succeeds, changes nothing and still emits the event.
  group = ok("remove_group_member", {{"groupId", 1}, {"accountName", "nobody"}});
  EXPECT_EQ(group["members"], json({"A.1", "B.2"}));
  EXPECT_EQ(changed(), 3u);  // create, add, the removal of nobody

  // Names are trimmed, blanks dropped and repeats stored once, so five inputs leave B and a.
  // Neither has played, so the match in /l/a goes as well.
  group = ok("bulk_set_members", {{"groupId", 1}, {"accountNames", {"B", "a", "B", "", " a"}}});
  EXPECT_EQ(group["members"], json({"B", "a"}));
  EXPECT_NE(group["updatedAt"], "2001-01-01 00:00:00");
  EXPECT_EQ(matches(), "");
  // A list of blanks is accepted and empties the group, whereas adding one blank account is an
  // error.
  group = ok("bulk_set_members", {{"groupId", 1}, {"accountNames", {" ", ""}}});
  EXPECT_EQ(group["members"], json::array());
}

TEST_F(GroupCommands, ExclusionsAreReplacedAscending) {
  create({{"name", "R"}, {"minPlayers", 1}, {"members", {"A.1"}}});
  // Ids of 0 and below are dropped and the second 17 is merged, which leaves 4 and 17.
  app::Json group = ok("set_group_exclusions", {{"groupId", 1}, {"bossIds", {17, 4, -1, 0, 17}}});
  EXPECT_EQ(group["exclusions"], json({4, 17}));
  EXPECT_EQ(group["exclusionCount"], 2);
  EXPECT_EQ(ok("get_group_exclusions", {{"groupId", 1}}), json({4, 17}));
  // An unknown group reads as an empty list here, not as the error that get_group gives.
  EXPECT_EQ(ok("get_group_exclusions", {{"groupId", 9}}), json::array());
  ok("set_group_exclusions", {{"groupId", 1}, {"bossIds", json::array()}});
  EXPECT_EQ(ok("get_group_exclusions", {{"groupId", 1}}), json::array());
  // The creation and the two replacements; reading emits nothing.
  EXPECT_EQ(changed(), 3u);
}

TEST_F(GroupCommands, DeleteRemovesTheGroupAndItsMatchesTogether) {
  create({{"name", "R"}, {"minPlayers", 1}, {"members", {"A.1"}}, {"exclusions", {3}}});
  EXPECT_EQ(matches(), "/l/a:1:R /l/b:1:R");
  // The match rows cannot go: the group stays too, instead of leaving its
  // label behind in the stored matches.
  p_.exec("CREATE TRIGGER refuse BEFORE DELETE ON evtc_group_matches BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The trigger's text reaches the caller unchanged, and the delete is undone as a whole, without
  // an event.
  EXPECT_EQ(fault("delete_group", {{"groupId", 1}}), "refused");
  EXPECT_EQ(ok("get_group", {{"groupId", 1}})["name"], "R");
  EXPECT_EQ(changed(), 1u);
  p_.exec("DROP TRIGGER refuse");

  EXPECT_EQ(ok("delete_group", {{"groupId", 1}}), true);
  EXPECT_EQ(matches(), "");
  // Counts cannot be negative, so a sum of 0 means that both tables are empty.
  EXPECT_EQ(p_.number("SELECT COUNT(*) FROM group_members") + p_.number("SELECT COUNT(*) FROM group_boss_exclusions"), 0);
  EXPECT_EQ(fault("get_group", {{"groupId", 1}}), "Group 1 was not found");
  // Deleting a missing group answers false instead of failing, and emits no event.
  EXPECT_EQ(ok("delete_group", {{"groupId", 1}}), false);
  EXPECT_EQ(changed(), 2u);
}

TEST_F(GroupCommands, GuildOptionsLeaveOutGuildsNotYetKnown) {
  p_.exec("INSERT INTO guilds (guild_id, name, tag, status) VALUES ('G2', NULL, NULL, 'pending'), "
          "('G3', NULL, NULL, 'fetched'), ('G4', 'alpha', NULL, 'processing'), ('G5', 'Beta', 'B', 'fetched')");
  std::vector<std::string> ids;
  for (const auto& g : ok("get_group_guilds")) ids.push_back(g["guildId"]);
  // G2 alone is left out, having neither a name nor the status fetched. G4 is listed for its name
  // although still processing, and G3 for being fetched. Without a name G3 sorts by its id, ahead
  // of "Guild One" because 3 comes before u.
  EXPECT_EQ(ids, (std::vector<std::string>{"G4", "G5", "G3", "G1"}));  // alpha, Beta, G3, Guild One
  // Comparing the dumped text also fixes the key order and shows that a missing emblem is written
  // as null.
  EXPECT_EQ(ok("get_group_guilds")[1].dump(), R"({"guildId":"G5","name":"Beta","tag":"B","emblemJson":null})");
}

}  // namespace
}  // namespace brenk::groups
