// tests/report_store/player_records_test.cpp
#include "report_store/player_records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report_store/log_values.h"

namespace brenk::report_store {
namespace {

using nlohmann::json;

// Builds small JSON logs and checks the values taken from them: a row for each squad player, the
// recording player's figures, the log's own columns and its difficulty. parse() writes a document
// out and sends it through the real parser, so types and nulls are read as they would be from
// text; if that fails it marks the test as failed and returns an empty log. player() supplies the
// fields that the role rules read. The recorder's test makes its rows by hand, so it does not
// depend on how rows are built.
ei_json::JsonLog parse(const json& document) {
  auto log = ei_json::parse_json_log(document.dump());
  EXPECT_TRUE(log) << log.error().message;
  return log ? std::move(log).value() : ei_json::JsonLog{};
}

// A squad player with the given boon figures: `uptime_ids` are listed in
// buffUptimesActive (which carries no generation), `generation` gives the
// groupBuffsActive entries: buff id -> generation per phase.
json player(const std::string& account, std::vector<std::int64_t> uptime_ids = {},
            std::vector<std::pair<std::int64_t, std::vector<double>>> generation = {}, int healing = 0) {
  json uptimes = json::array();
  for (auto id : uptime_ids) uptimes.push_back({{"id", id}, {"buffData", {{{"uptime", 90.0}, {"presence", 0.0}}}}});
  json group = json::array();
  for (const auto& [id, per_phase] : generation) {
    json data = json::array();
    // An entry's position in buffData is the index of its phase, so the order of the values
    // matters.
    for (double g : per_phase) data.push_back({{"generation", g}, {"overstack", 0.0}});
    group.push_back({{"id", id}, {"buffData", data}});
  }
  // The character name is made from the account as given, including any spaces or colons that the
  // account itself loses later.
  return {{"account", account}, {"name", "Char " + account}, {"profession", "Firebrand"},
          {"healing", healing}, {"buffUptimesActive", uptimes}, {"groupBuffsActive", group}};
}

TEST(ProfessionIdFromName, Table) {
  EXPECT_EQ(profession_id_from_name(" Firebrand "), 25);
  EXPECT_EQ(profession_id_from_name("Conduit"), 45);
  EXPECT_EQ(profession_id_from_name("mesmer"), 1);
  // The literal is split because a hex escape takes every hex digit that follows, and the E of
  // "ER" would be read as part of it.
  EXPECT_EQ(profession_id_from_name("BERSER\xE2\x84\xAA" "ER"), 17);  // Kelvin sign lower-cases to k
  // Only outer spaces are removed; one inside the name prevents a match.
  EXPECT_EQ(profession_id_from_name("Fire brand"), std::nullopt);
  EXPECT_EQ(profession_id_from_name(""), std::nullopt);
}

TEST(NormalizeAccount, TrimsThenDropsLeadingColons) {
  EXPECT_EQ(normalize_account("  :Name.1234 "), "Name.1234");
  // The order shows here: white space goes first and the colons second, so a space behind the
  // colons survives.
  EXPECT_EQ(normalize_account("::: Name.1234"), " Name.1234");
  // Nothing is left of an account made of colons, and such a player gets no row further down.
  EXPECT_EQ(normalize_account(":::"), "");
}

TEST(SelectedPhases, SkipsPreEventAndUnusableValues) {
  auto phases = [](json list) { return selected_phases(parse({{"phases", list}})); };
  // Without phases the answer is phase 0, so a caller has at least one index to average over.
  EXPECT_EQ(phases(json::array()), (std::vector<std::uint64_t>{0}));
  // Phase 0 names 1 and 2 as its parts; 1 is the pre-event and drops out, which leaves 2.
  EXPECT_EQ(phases({{{"name", "Full"}, {"subPhases", {1, 2}}}, {{"name", "Pre Event"}}, {{"name", "P1"}}}),
            (std::vector<std::uint64_t>{2}));
  // When the pre-event was the only part, the choice falls back to phase 0.
  EXPECT_EQ(phases({{{"name", "Full"}, {"subPhases", {1}}}, {{"name", "Pre Event"}}}),
            (std::vector<std::uint64_t>{0}));
  // 1.5 and -1 cannot be indexes and are dropped; the repeated 3 is kept twice.
  EXPECT_EQ(phases({{{"name", "Full"}, {"subPhases", {1.5, -1, 7, 3, 3}}}}),
            (std::vector<std::uint64_t>{7, 3, 3}));  // an index beyond the phases stays
}

TEST(BuildPlayerRows, BoonRolesComeFromGroupGeneration) {
  struct Case {
    const char* name;
    json player;
    bool is_dps, is_boondps, is_support;
    std::optional<std::int64_t> boon;
  };
  // Any healing makes a support, whatever the boons. Otherwise a generation of at least 20 in
  // quickness or alacrity makes a boon dps, and the rest are dps. A healer's boon is still noted
  // below that limit, as the first case shows with 10.
  const Case cases[] = {
      {"healer with little alacrity", player("H.1", {kAlacrity}, {{kAlacrity, {10}}}, 1), false, false, true,
       kAlacrity},
      {"healer without boons", player("H.2", {}, {}, 5), false, false, true, std::nullopt},
      {"quickness 19.9", player("Q.1", {kQuickness}, {{kQuickness, {19.9}}}), true, false, false, std::nullopt},
      {"quickness 20", player("Q.2", {kQuickness}, {{kQuickness, {20}}}), false, true, false, kQuickness},
      {"equal: first listed wins", player("E.1", {kAlacrity, kQuickness}, {{kQuickness, {30}}, {kAlacrity, {30}}}),
       false, true, false, kAlacrity},
      {"greater later wins", player("G.1", {kAlacrity, kQuickness}, {{kQuickness, {31}}, {kAlacrity, {30}}}),
       false, true, false, kQuickness},
      // Uptime alone says nothing about who gave the boon.
      {"uptime without generation", player("U.1", {kQuickness}), true, false, false, std::nullopt},
      {"generation without uptime entry", player("U.2", {}, {{kQuickness, {80}}}), true, false, false, std::nullopt},
      {"other buff", player("O.1", {740}, {{740, {100}}}), true, false, false, std::nullopt},
  };
  // The document has no phases, so phase 0 is used and the single generation value is already the
  // average.
  json players = json::array();
  for (const auto& c : cases) players.push_back(c.player);
  auto rows = build_player_rows(parse({{"players", players}}));
  // The rows are matched to the cases by index below, which works because no account repeats and
  // none is dropped.
  ASSERT_EQ(rows.size(), std::size(cases));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(rows[i].is_dps, cases[i].is_dps);
    EXPECT_EQ(rows[i].is_boondps, cases[i].is_boondps);
    EXPECT_EQ(rows[i].is_support, cases[i].is_support);
    EXPECT_EQ(rows[i].boon_type, cases[i].boon);
  }
}

TEST(BuildPlayerRows, AveragesOverTheSelectedPhases) {
  // Phase 1 is the pre-event: the average is over phases 2 and 3, and a
  // phase missing from buffData counts 0 but still divides.
  json phases = {{{"name", "Full"}, {"subPhases", {1, 2, 3}}}, {{"name", "Pre Event"}}, {{"name", "A"}}, {{"name", "B"}}};
  json players = {player("A.1", {kQuickness}, {{kQuickness, {0, 100, 41}}}),   // (41 + 0) / 2 = 20.5
                  player("B.1", {kQuickness}, {{kQuickness, {0, 100, 20, 19}}})};  // (20 + 19) / 2 = 19.5
  auto rows = build_player_rows(parse({{"phases", phases}, {"players", players}}));
  ASSERT_EQ(rows.size(), 2u);
  // Counting the pre-event's 100 would give (100 + 41 + 0) / 3 = 47 here and about 46.3 for the
  // second player, making both boon dps.
  EXPECT_TRUE(rows[0].is_boondps);
  // 19.5 stays below the limit of 20: the average is not rounded before it is compared.
  EXPECT_TRUE(rows[1].is_dps);
}

TEST(BuildPlayerRows, KeepsSquadPlayersOncePerAccountWithTheirFigures) {
  json first = player(" :Abc.1234");
  // The fields are laid over those from player(). dpsAll gets a second entry with other figures,
  // and the checks below expect the first one to be used.
  first.update({{"guildID", "  GUILD-1 "}, {"group", 3}, {"hasCommanderTag", true},
                {"dpsAll", {{{"dps", 1000.5}, {"powerDamage", 7}, {"condiDamage", 8}, {"breakbarDamage", 9.5}},
                            {{"dps", 1}}}},
                {"defenses", {{{"damageTaken", 11}, {"damageBarrier", 12}, {"evadedCount", 1}, {"dodgeCount", 2},
                               {"blockedCount", 3}, {"downCount", 4}, {"deadCount", 5}, {"conditionCleanses", 6}}}},
                {"support", {{{"resurrects", 2}}}}});
  json npc = player("Npc.1");
  npc["friendlyNPC"] = true;
  json outside = player("Out.1");
  outside["notInSquad"] = true;
  json bare = player("Bare.1");
  bare.update({{"profession", "Unknownmancer"}, {"guildID", "  "}, {"group", 0}});
  // Six players go in and two rows come out. " :Abc.1234" and "Abc.1234" are the same account once
  // normalised, and the first is kept; the friendly NPC, the player outside the squad and the
  // empty account are left out.
  auto rows = build_player_rows(parse({{"players", {first, player("Abc.1234"), npc, outside, player(":::"), bare}}}));
  ASSERT_EQ(rows.size(), 2u);
  const auto& a = rows[0];
  EXPECT_EQ(a.account, "Abc.1234");
  // Two spaces and the colon remain: normalising applies to the account, not to the character
  // name.
  EXPECT_EQ(a.character_name, "Char  :Abc.1234");
  EXPECT_EQ(a.profession_id, 25);
  EXPECT_EQ(a.guild_id, "GUILD-1");
  EXPECT_EQ(a.subgroup, 3);
  EXPECT_TRUE(a.has_commander_tag);
  EXPECT_EQ(a.dps, 1000.5);
  EXPECT_EQ(a.power_damage, 7);
  EXPECT_EQ(a.condi_damage, 8);
  EXPECT_EQ(a.breakbar_damage, 9.5);
  EXPECT_EQ(a.damage_taken, 11);
  EXPECT_EQ(a.barrier_damage_taken, 12);
  EXPECT_EQ(a.evaded_count, 1);
  EXPECT_EQ(a.dodge_count, 2);
  EXPECT_EQ(a.blocked_count, 3);
  EXPECT_EQ(a.down_count, 4);
  EXPECT_EQ(a.dead_count, 5);
  EXPECT_EQ(a.condition_cleanses, 6);
  EXPECT_EQ(a.resurrects, 2);
  const auto& b = rows[1];
  EXPECT_EQ(b.account, "Bare.1");
  // An unknown profession, a blank guild id and group 0 each become null.
  EXPECT_EQ(b.profession_id, std::nullopt);
  EXPECT_EQ(b.guild_id, std::nullopt);
  EXPECT_EQ(b.subgroup, std::nullopt);
  // Figures the log lacks stay null, so they cannot be mistaken for a measured zero.
  EXPECT_EQ(b.dps, std::nullopt);
  EXPECT_EQ(b.damage_taken, std::nullopt);
  EXPECT_EQ(b.resurrects, std::nullopt);
}

TEST(FindRecordingPlayer, RanksAccountThenNameThenSmallestAccount) {
  auto row = [](std::string account, std::string name, std::optional<std::int64_t> profession,
                std::optional<double> dps, bool commander) {
    ReportPlayerRow r;
    r.account = std::move(account);
    r.character_name = std::move(name);
    r.profession_id = profession;
    r.dps = dps;
    r.has_commander_tag = commander;
    return r;
  };
  // The rows are not in account order, so taking the first one in the list would not pass for
  // taking the smallest account.
  const std::vector<ReportPlayerRow> rows = {
      row("Zed.1", "Recorder Name", 5, 100, true),
      row("Me.1234", "Other", 7, std::nullopt, false),
      row("Bee.2", "x", 9, 300, true),
  };
  // By account: profession of Me.1234; it has no dps, so the dps comes from
  // the smallest other account with one; the name match (Zed) comes earlier
  // in the list, but the account match is later and decides the flag.
  auto by_account = find_recording_player(":Me.1234", "recorder name", rows);
  // The leading colon of the wanted account is dropped before it is compared.
  EXPECT_EQ(by_account.profession_id, 7);
  EXPECT_EQ(by_account.dps, 300);
  EXPECT_FALSE(by_account.is_commander);

  auto by_name = find_recording_player(std::nullopt, "  RECORDER NAME ", rows);
  // The name is compared without regard to case or outer spaces.
  EXPECT_EQ(by_name.profession_id, 5);
  EXPECT_EQ(by_name.dps, 300);  // dps ignores names: smallest account with a dps
  EXPECT_TRUE(by_name.is_commander);

  auto nobody = find_recording_player("No.1", "nobody", rows);
  EXPECT_EQ(nobody.profession_id, 9);  // Bee.2 is the smallest account
  EXPECT_EQ(nobody.dps, 300);
  // Bee.2 has the tag, but a row used only as a fallback does not make the recorder a commander.
  EXPECT_FALSE(nobody.is_commander);

  // Without rows there is nothing to fall back on, so both figures are null and the flag is false.
  auto empty = find_recording_player("No.1", "nobody", {});
  EXPECT_EQ(empty.profession_id, std::nullopt);
  EXPECT_EQ(empty.dps, std::nullopt);
  EXPECT_FALSE(empty.is_commander);
}

TEST(DeriveLogValues, Columns) {
  auto values = derive_log_values(parse({{"eiLogID", 0},
                                         {"triggerID", 15438},
                                         {"arcVersion", "  "},
                                         {"arcRevision", 0},
                                         {"timeStartStd", "2024-06-12 20:15:30 +02:00"},
                                         {"timeEndStd", "garbage"},
                                         {"recordedAccountBy", "  "},
                                         {"recordedBy", " Me "},
                                         {"presentFractalInstabilities", {54, 69}},
                                         {"targets", {{{"healthPercentBurned", 42.5}}}},
                                         {"eliteInsightsVersion", " 3.1 "}}));
  // eiLogID is 0, which counts as not set, so triggerID takes its place.
  EXPECT_EQ(values.log_id, 15438);
  EXPECT_EQ(values.start_time, 1718216130);
  // A time that cannot be read becomes null and does not spoil the other columns.
  EXPECT_EQ(values.end_time, std::nullopt);
  EXPECT_EQ(values.arc_build, std::nullopt);
  // A blank account is null, while the recorder's name next to it is trimmed and kept.
  EXPECT_EQ(values.recorded_account, std::nullopt);
  EXPECT_EQ(values.recorded_name, "Me");
  // The list is stored as compact JSON text.
  EXPECT_EQ(values.fractal_instabilities, "[54,69]");
  // The log gives the health burned and the column holds what remains: 100 - 42.5 = 57.5.
  EXPECT_EQ(values.encounter_health_percent, 57.5);
  // This value is taken over with its spaces, unlike the recorder's name.
  EXPECT_EQ(values.parser_version, " 3.1 ");

  struct ArcCase {
    const char* version;
    std::int64_t revision;
    std::optional<std::string> build;
  };
  // The version is trimmed and joined to the revision with a dash. A revision of 0 is left out,
  // and with no version the revision stands alone, so the sign in "-3" is its own and not the
  // joining dash.
  for (const auto& c : std::vector<ArcCase>{{" abc ", 7, "abc-7"}, {"abc", 0, "abc"}, {"", -3, "-3"}, {"", 0, {}}}) {
    EXPECT_EQ(derive_log_values(parse({{"arcVersion", c.version}, {"arcRevision", c.revision}})).arc_build, c.build);
  }
  // With both ids set, eiLogID wins over triggerID.
  EXPECT_EQ(derive_log_values(parse({{"eiLogID", 7}, {"triggerID", 9}})).log_id, 7);
  EXPECT_EQ(derive_log_values(parse(json::object())).log_id, std::nullopt);
  // With no target there is no health figure, and the column is null rather than 100.
  EXPECT_EQ(derive_log_values(parse(json::object())).encounter_health_percent, std::nullopt);
}

TEST(DifficultyOf, InstanceBuffsThenFlags) {
  struct Case {
    json document;
    std::int64_t difficulty;
  };
  // An instance buff is a pair of id and stacks. A stack count that is missing, text or a fraction
  // gives the same result as 0 stacks, but an id that is text or 79492.0 is passed over. Without a
  // usable buff the flags decide: 2 for the legendary one even when isCM is also set, 1 for isCM
  // alone, otherwise 0. A null list counts as absent.
  const Case cases[] = {
      {{{"presentInstanceBuffs", {{68087, 3}, {79492, 1}}}}, 4},
      {{{"isCM", true}, {"isLegendaryCM", true}}, 2},
      {{{"isCM", true}}, 1},
      {json::object(), 0},
      {{{"presentInstanceBuffs", nullptr}, {"isCM", true}}, 1},
      {{{"presentInstanceBuffs", {{68087}}}}, 3},
      {{{"presentInstanceBuffs", {{68087, 0}}}}, 3},
      {{{"presentInstanceBuffs", {{68087, 2}, {68087, 9}}}}, 15},  // the last entry counts
      {{{"presentInstanceBuffs", {{68087, -4}}}}, 11},
      {{{"presentInstanceBuffs", {{68087, 2.5}}}}, 3},  // a fraction reads as 0 stacks
      {{{"presentInstanceBuffs", {{68087, "2"}}}}, 3},
      {{{"presentInstanceBuffs", {json::array(), {"79492"}, {79492.0}}}}, 0},  // none of these counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document.dump());
    EXPECT_EQ(difficulty_of(parse(c.document)), c.difficulty);
  }
}

}  // namespace
}  // namespace brenk::report_store
