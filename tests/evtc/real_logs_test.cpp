// tests/evtc/real_logs_test.cpp
// The real arcdps logs in the shared fixtures, checked against the facts
// their README lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "evtc/evtc.h"
#include "testing/temp_dir.h"
#include "testing/real_logs.h"

namespace brenk::evtc {
namespace {

// Checks the parser and the event classifier against recorded logs, comparing them with a table of
// known facts per file. Each test first skips itself when the recordings are not available, then
// reads a file from the fixtures directory and inspects its header, tables and classified events.
// Revision 1 logs must parse completely; revision 0 logs must be refused with their own error
// kind. Lookups return pointers into the parsed log or the classified list, so both have to stay
// alive and unchanged while a test uses them.
struct RealLog {
  const char* file;
  const char* date;
  std::uint16_t boss_id;
  std::size_t agents, players, skills, events;
  std::uint32_t log_start, log_end;  // server Unix times of SquadCombatStart / End
  std::uint64_t gw2_build;
};

// Rows are filled by position, so their order must match the struct's fields. The four adjacent
// counts are agents, players, skills and events; two of them swapped would still compile.
const RealLog kRevisionOneLogs[] = {
    {"samarog-cm-20190419.zevtc", "EVTC20190329", 17188, 114, 10, 277, 7131, 1555624836, 1555624854, 96209},
    {"vg-20200421.zevtc", "EVTC20200414", 15438, 385, 10, 541, 138277, 1587502358, 1587502585, 103340},
    {"skorvald-cm-20200427.zevtc", "EVTC20200414", 17632, 60, 5, 367, 26630, 1588005840, 1588005996, 103474},
    {"icebrood-20200424.zevtc", "EVTC20200414", 22154, 91, 10, 458, 52910, 1587754095, 1587754179, 103474},
    {"wvw-20211112.zevtc", "EVTC20211110", 1, 6, 4, 101, 909, 1636731988, 1636732004, 121713},
    {"golem-virtuoso-20220307.zevtc", "EVTC20220306", 16199, 49, 1, 113, 4205, 1646691687, 1646691763, 126047},
};

// `T` has to be named by the caller. The result points into `kinds`, so the vector must outlive it
// and a temporary must not be passed. It is null when no event has that type.
template <typename T>
const T* first_of(const std::vector<EventKind>& kinds) {
  // Iterating by reference matters: with a copy per step, the returned pointer would dangle.
  for (const EventKind& kind : kinds) {
    if (const T* found = std::get_if<T>(&kind)) return found;
  }
  return nullptr;
}

TEST(RealLogs, HeaderCountsAndLogTimesMatchTheirFacts) {
  BRENK_SKIP_WITHOUT_REAL_LOGS();
  for (const RealLog& expected : kRevisionOneLogs) {
    SCOPED_TRACE(expected.file);
    auto log = read_evtc_log(testing::real_fixtures_dir() / expected.file);
    // A fatal check leaves the whole test, so the logs after a failing one are not examined.
    ASSERT_TRUE(log) << format_evtc_error(log.error());
    EXPECT_EQ(log->header.date, expected.date);
    EXPECT_EQ(log->header.revision, 1);
    EXPECT_EQ(log->header.boss_id, expected.boss_id);
    EXPECT_EQ(log->agents.size(), expected.agents);
    // Players are a subset of the agents, 10 of 114 in the first row, and `agent_class` decides
    // which ones count.
    EXPECT_EQ(std::count_if(log->agents.begin(), log->agents.end(),
                            [](const EvtcAgent& a) { return agent_class(a) == AgentClass::Player; }),
              static_cast<std::ptrdiff_t>(expected.players));
    EXPECT_EQ(log->skills.size(), expected.skills);
    EXPECT_EQ(log->events.size(), expected.events);

    const auto kinds = classify_events(log->events);
    const auto* start = first_of<SquadCombatStart>(kinds);
    const auto* end = first_of<SquadCombatEnd>(kinds);
    const auto* build = first_of<GWBuild>(kinds);
    // Guards the dereferences below, as each lookup may have returned null.
    ASSERT_TRUE(start && end && build);
    EXPECT_EQ(start->server_time, expected.log_start);
    EXPECT_EQ(end->server_time, expected.log_end);
    EXPECT_EQ(build->build, expected.gw2_build);
    EXPECT_TRUE(first_of<Strike>(kinds) != nullptr);
  }
}

// The specific error kind shows that the archive was opened and the header decoded; a damaged
// archive or a short header would give another error.
TEST(RealLogs, RevisionZeroLogsAreRefusedAfterTheirHeader) {
  BRENK_SKIP_WITHOUT_REAL_LOGS();
  for (const char* file : {"20171211-230356.evtc.zip", "cairn-20180321.evtc.zip"}) {
    SCOPED_TRACE(file);
    auto log = read_evtc_log(testing::real_fixtures_dir() / file);
    ASSERT_FALSE(log);
    EXPECT_EQ(log.error().kind, EvtcErrorKind::UnsupportedRevision);
    EXPECT_EQ(format_evtc_error(log.error()), "unsupported evtc revision 0");
  }
}

// Joins the name parts into one map key: {"Char", ":Acc.1", "2"} becomes "Char|:Acc.1|2". An agent
// without name parts gives an empty line.
std::string player_line(const EvtcAgent& agent) {
  std::string line;
  for (const std::string& part : agent.name) line += (line.empty() ? "" : "|") + part;
  return line;
}

TEST(RealLogs, ValeGuardianPlayersAndPointOfView) {
  BRENK_SKIP_WITHOUT_REAL_LOGS();
  auto log = read_evtc_log(testing::real_fixtures_dir() / "vg-20200421.zevtc");
  ASSERT_TRUE(log) << format_evtc_error(log.error());
  // Holds pointers into `log->agents`. Two players with the same line would share one entry, which
  // the size check below would reveal.
  std::map<std::string, const EvtcAgent*> players;
  for (const EvtcAgent& agent : log->agents) {
    if (agent_class(agent) == AgentClass::Player) players[player_line(agent)] = &agent;
  }
  // Each pair is the raw profession number followed by the raw elite specialization number.
  const std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> expected = {
      {"Fafnarin Sunseeker|:AliceWindwalker.6238|4", {2, 18}},  // Warrior, Berserker
      {"Germi N|:Gellalli.6580|4", {9, 63}},                    // Revenant, Renegade
      {"Haqush|:HqrKATzPOLSKI.7896|4", {1, 27}},                // Guardian, Dragonhunter
      {"Riríchíyo|:Sora.8732|4", {1, 62}},                      // Guardian, Firebrand
      {"Ipman D|:justice.8392|4", {1, 27}},
      {"Yaru Lanayru|:Diabound.5473|5", {5, 58}},               // Thief, Deadeye
      {"Emma Hydes|:Dunje.4863|5", {6, 56}},                    // Elementalist, Weaver
      {"Revenge On The Meta|:Straimer.1093|5", {9, 63}},
      {"Mordrem Cat|:neko.9741|5", {4, 5}},                     // Ranger, Druid
      {"Xaphwen|:xyoz.6710|5", {7, 40}},                        // Mesmer, Chronomancer
  };
  // Equal sizes, together with every expected line being found, mean that the two sets of players
  // are the same.
  ASSERT_EQ(players.size(), expected.size());
  for (const auto& [line, profession] : expected) {
    SCOPED_TRACE(line);
    // Must come before the `players[line]` lookups, because `operator[]` would insert a null
    // pointer for a missing line.
    ASSERT_TRUE(players.count(line));
    EXPECT_EQ(players[line]->profession, profession.first);
    EXPECT_EQ(players[line]->is_elite, profession.second);
  }

  const auto kinds = classify_events(log->events);
  const auto* pov = first_of<PointOfView>(kinds);
  ASSERT_TRUE(pov);
  // The event names the recording player only by agent id, so the id is matched with the entry in
  // the agent table.
  EXPECT_EQ(players["Emma Hydes|:Dunje.4863|5"]->id, pov->agent.id);

  // A sample of classified events, and the documents built from them.
  std::map<std::string_view, std::size_t> by_kind;
  for (const EventKind& kind : kinds) ++by_kind[event_kind_name(kind)];
  for (std::string_view name : {"Strike", "BuffApply", "BuffRemove", "BuffDamage", "Activation",
                                "Position", "Velocity", "Facing", "HealthUpdate", "EnterCombat",
                                "Spawn", "ChangeDead", "MaxHealthUpdate", "Language", "ShardId"}) {
    // A kind that never occurred is inserted here with count 0, so the check fails with its name
    // instead of throwing.
    EXPECT_GT(by_kind[name], 0U) << name;
  }
  const auto* enter = first_of<EnterCombat>(kinds);
  ASSERT_TRUE(enter);
  // The expected player lines above end in subgroup 4 or 5, so whichever player's event comes
  // first must carry one of these.
  EXPECT_TRUE(enter->subgroup == 4 || enter->subgroup == 5);
  // Loggers of this age leave value and buff_dmg of EnterCombat at 0.
  EXPECT_EQ(enter->profession, Profession::Unknown);
  EXPECT_EQ(enter->elite, Specialization::Unknown);
}

TEST(RealLogs, GolemLogHoldsOneVirtuoso) {
  BRENK_SKIP_WITHOUT_REAL_LOGS();
  auto log = read_evtc_log(testing::real_fixtures_dir() / "golem-virtuoso-20220307.zevtc");
  ASSERT_TRUE(log) << format_evtc_error(log.error());
  std::vector<const EvtcAgent*> players;
  for (const EvtcAgent& agent : log->agents) {
    if (agent_class(agent) == AgentClass::Player) players.push_back(&agent);
  }
  // Has to be fatal, since `players[0]` is read next.
  ASSERT_EQ(players.size(), 1U);
  // The table stores bare numbers; the casts check that the enumerators use the same numbering.
  EXPECT_EQ(static_cast<Profession>(players[0]->profession), Profession::Mesmer);
  EXPECT_EQ(static_cast<Specialization>(players[0]->is_elite), Specialization::Virtuoso);

  const auto kinds = classify_events(log->events);
  const auto* enter = first_of<EnterCombat>(kinds);
  ASSERT_TRUE(enter);
  EXPECT_EQ(enter->subgroup, 1U);
}

}  // namespace
}  // namespace brenk::evtc
