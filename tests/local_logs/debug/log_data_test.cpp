// tests/local_logs/debug/log_data_test.cpp
// The compact parse (records, kind bytes, group positions) and the pages
// cut from it, held against the documents the reader writes; reading logs
// whatever sits at their path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "evtc_fixture/evtc_fixture.h"
#include "local_logs/debug/debug.h"
#include "local_logs/debug/documents.h"
#include "testing/temp_dir.h"
#include "testing/real_logs.h"

namespace brenk::local_logs {
namespace {

using evtc::fixture::EvtcBuilder;
using testing::DocumentLists;
using brenk::testing::TempDir;
using brenk::testing::write_file;

// Tab names are matched exactly. The first three lists come straight from the documents, and the
// others are filled by asking event_in_debug_tab about each classified item.
const std::vector<std::string> kTabs = {"agents", "skills", "events", "strikes", "buffs", "breakbar",
                                        "effects", "markers", "missiles", "positions", "status", "metadata"};

// A refused request is recorded as a non-fatal failure and answered with a null value, so the
// caller's remaining checks still run. The ordered type keeps the members as written, which the
// key order check in the window test depends on.
nlohmann::ordered_json page(const DebugLogData& data, DebugTabRequest request) {
  auto text = debug_tab_page(data, request);
  EXPECT_TRUE(text) << text.error().message;
  return text ? nlohmann::ordered_json::parse(*text) : nlohmann::ordered_json();
}

// The items of every tab as the documents hold them.
std::map<std::string, std::vector<std::string>> document_tabs(const DocumentLists& docs) {
  // A tab that no item falls into gets no entry here, so a reader has to treat a missing entry as
  // an empty list.
  std::map<std::string, std::vector<std::string>> tabs;
  tabs["agents"] = docs.agents;
  tabs["skills"] = docs.skills;
  tabs["events"] = docs.events;
  for (const auto& item : docs.classified) {
    const std::string kind = testing::kind_of(item);
    for (const auto& tab : kTabs) {
      // The loop does not stop at the first hit, so an item is added to each tab that accepts its
      // kind. The raw events list stays intact as long as "events" accepts no kind; otherwise
      // classified texts would be appended to it.
      if (event_in_debug_tab(tab, kind)) tabs[tab].push_back(item);
    }
  }
  return tabs;
}

// Counts, pages and query matches of a parse against its documents.
void expect_matches_documents(const evtc::ParsedEvtc& log) {
  // The assertions in this function end just this function, not the test that called it, which is
  // why the tests call it as their last step.
  const DocumentLists docs(log);
  const auto data = index_debug_log(log);
  // Both documents must hold one item per parsed event, including events that belong to no group.
  // Checking this first keeps a lost event from showing up as many confusing page differences.
  ASSERT_EQ(docs.events.size(), log.events.size());
  ASSERT_EQ(docs.classified.size(), log.events.size());

  std::uint64_t players = 0, npcs = 0, gadgets = 0;
  for (const auto& text : docs.agents) {
    const auto agent = nlohmann::json::parse(text);
    // A missing member becomes a null value instead of an exception. Null is not an unsigned
    // number, so an agent without is_elite is counted as a player below.
    const auto elite = agent.value("is_elite", nlohmann::json());
    const auto profession = agent.value("profession", nlohmann::json());
    // The elite value is tested first, so the profession matters just for agents whose is_elite is
    // 0xFFFFFFFF. Among those, 0xFFFF0000 to 0xFFFFFFFF is a gadget, and anything else, such as
    // 0xFFFEFFFF, is an npc.
    if (!elite.is_number_unsigned() || elite.get<std::uint64_t>() != 0xFFFFFFFFu) {
      ++players;
    } else if (profession.is_number_unsigned() && profession.get<std::uint64_t>() >= 0xFFFF0000u &&
               profession.get<std::uint64_t>() <= 0xFFFFFFFFu) {
      ++gadgets;
    } else {
      ++npcs;
    }
  }
  EXPECT_EQ(data->players, players);
  EXPECT_EQ(data->npcs, npcs);
  EXPECT_EQ(data->gadgets, gadgets);

  // Not const, because the lookup by tab below inserts an empty list for a tab that received no
  // items.
  auto tabs = document_tabs(docs);
  for (const auto& tab : kTabs) {
    SCOPED_TRACE(tab);
    const auto& expected = tabs[tab];
    // Pages of an odd size joined give the whole list, item texts exact.
    std::vector<std::string> joined;
    // The loop has no bound of its own and ends at the first empty page. For 20,000 events it
    // reads twenty full pages (19,940 items), then 60 items at offset 19,940, then nothing at
    // offset 20,937. The total is checked on the empty page too.
    for (std::uint64_t offset = 0;; offset += 997) {
      auto text = debug_tab_page(*data, {tab, std::nullopt, offset, 997});
      ASSERT_TRUE(text);
      const auto parsed = nlohmann::ordered_json::parse(*text);
      ASSERT_EQ(parsed["total"], expected.size());
      // The items are cut out of the page's text instead of being parsed and dumped again, so a
      // change in spacing, number format or member order is caught.
      const auto items = testing::array_items(*text, "items");
      if (items.empty()) break;
      joined.insert(joined.end(), items.begin(), items.end());
    }
    EXPECT_EQ(joined, expected);

    // A query matches the lowered item text, punctuation and keys included.
    for (const std::string query : {"\"time\":1", "Value\":0,", "kind\":\"s", "is_elite"}) {
      std::vector<std::string> matching;
      std::string lowered_query;
      // The cast to unsigned char is needed because std::tolower is undefined for negative values,
      // which a plain char can hold.
      for (char c : query) lowered_query += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (const auto& item : expected) {
        // The expected matches come from a plain scan of the document texts, independent of how
        // the page finds them. debug_item_text must give lowered text for this comparison with the
        // lowered query to work.
        if (debug_item_text(item).find(lowered_query) != std::string::npos) matching.push_back(item);
      }
      // The blanks around the query must not take part in the match, since the expected list was
      // built without them. Offset 1 and limit 3 apply to the matches, not to the whole list.
      auto text = debug_tab_page(*data, {tab, "  " + query + " ", 1, 3});
      ASSERT_TRUE(text);
      EXPECT_EQ(nlohmann::json::parse(*text)["total"], matching.size()) << query;
      const auto items = testing::array_items(*text, "items");
      // Both ends are clamped so that the iterators stay inside the list. Five matches give the
      // items at 1, 2 and 3, two matches give just the item at 1, and none gives an empty window.
      const std::vector<std::string> window(matching.begin() + std::min<std::size_t>(1, matching.size()),
                                            matching.begin() + std::min<std::size_t>(4, matching.size()));
      EXPECT_EQ(items, window) << query;
    }
  }
}

TEST(DebugLogData, CountsPagesAndMatchesFollowTheDocumentsOfASyntheticLog) {
  const std::string bytes = evtc::fixture::synthetic_log(20'000);
  evtc::MemoryReader reader(bytes);
  auto parsed = evtc::parse_evtc_stream(reader);
  ASSERT_TRUE(parsed);
  expect_matches_documents(*parsed);
}

TEST(DebugLogData, CountsPagesAndMatchesFollowTheDocumentsOfARealLog) {
  const auto path = brenk::testing::real_fixtures_dir() / "vg-20200421.zevtc";
  BRENK_SKIP_WITHOUT_REAL_LOGS();
  // Unlike the synthetic case, this goes through the reading by path and the unpacking as well as
  // the parse.
  auto log = read_debug_log(path.string());
  ASSERT_TRUE(log) << log.error().message;
  expect_matches_documents(*log);
}

TEST(DebugLogData, AgentClassesAndKindsOutsideEveryGroup) {
  // Agents at the edges of the class rule, and events of kinds that belong
  // to no group.
  evtc::fixture::AgentRecord gadget;
  // These two values are the lowest that still make a gadget. The other two agents are copies with
  // one field lowered by one, so each pins one side of the rule.
  gadget.is_elite = 0xFFFFFFFFu;
  gadget.profession = 0xFFFF0000u;
  evtc::fixture::AgentRecord npc = gadget;
  npc.profession = 0xFFFEFFFFu;
  evtc::fixture::AgentRecord player = gadget;
  // The profession is still in the gadget range, which shows that is_elite decides before the
  // profession is looked at.
  player.is_elite = 0xFFFFFFFEu;
  EvtcBuilder builder;
  builder.agent(gadget).agent(npc).agent(player);
  evtc::RawEvent activation{};
  activation.is_activation = 1;
  // Neither event belongs to a group, yet both must stay in the log's event list. The checks below
  // expect two events and every group empty.
  builder.event(activation).event(evtc::fixture::state_change(41));  // an unknown state change
  const std::string bytes = builder.bytes();
  evtc::MemoryReader reader(bytes);
  auto log = evtc::parse_evtc_stream(reader);
  ASSERT_TRUE(log);
  const auto data = index_debug_log(*log);
  EXPECT_EQ(data->gadgets, 1u);
  EXPECT_EQ(data->npcs, 1u);
  EXPECT_EQ(data->players, 1u);
  EXPECT_EQ(data->log.events.size(), 2u);
  for (std::size_t g = 0; g < kEventGroupCount; ++g) EXPECT_EQ(data->groups[g].size(), 0u);
  // A shared prefix is not enough for a tab: the removing kind is left out of "effects" while the
  // creating kind is accepted. The "events" tab accepts no "Strike" here because its items come
  // from the raw document.
  EXPECT_FALSE(event_in_debug_tab("effects", "EffectAgentRemove"));
  EXPECT_FALSE(event_in_debug_tab("events", "Strike"));
  EXPECT_FALSE(event_in_debug_tab("strikes", ""));
  EXPECT_TRUE(event_in_debug_tab("effects", "EffectAgentCreate"));
}

TEST(DebugTabPage, WindowsNamesAndQueriesAtTheirEdges) {
  const std::string bytes = evtc::fixture::synthetic_log(500);
  evtc::MemoryReader reader(bytes);
  auto log = evtc::parse_evtc_stream(reader);
  ASSERT_TRUE(log);
  const auto data = index_debug_log(*log);
  const std::uint64_t events = data->log.events.size();
  const std::uint64_t strikes = data->group_count(EventGroup::Strikes);
  // With offset kMax - 1 and limit kMax, a 64-bit sum of the two wraps around. The page must still
  // come back empty with the right total.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

  struct Case {
    const char* name;
    DebugTabRequest request;
    // The limit is the one the answer reports: 0 is reported as 200, while 1000 stays 1000 even
    // when fewer items remain. The total counts matches before the window is cut, and items is the
    // size of the window.
    std::uint64_t limit, total, items;
    // The query is echoed as it was sent, with its blanks and capitals, and is null when none was
    // given.
    nlohmann::json query;
  };
  // The expected sizes rest on the fixture: with 500 events, offset 450 leaves 50. The cases that
  // expect all agents under the default limit need at most 200 agents, and the blank query needs
  // at least ten skills.
  const Case cases[] = {
      {"limit 0 means 200", {"events", std::nullopt, 0, 0}, 200, events, 200, nullptr},
      {"limit past the end gives the rest", {"events", std::nullopt, 450, 1000}, 1000, events, events - 450, nullptr},
      {"offset at the end", {"events", std::nullopt, events, 5}, 5, events, 0, nullptr},
      {"offset near 2^64", {"strikes", std::nullopt, kMax - 1, kMax}, kMax, strikes, 0, nullptr},
      {"group offset past the end", {"strikes", std::nullopt, strikes + 1, 10}, 10, strikes, 0, nullptr},
      {"blank query filters nothing", {"skills", "   ", 0, 10}, 10, data->log.skills.size(), 10, "   "},
      {"query with capitals and blanks", {"agents", " IS_ELITE ", 0, 0}, 200, data->log.agents.size(),
       data->log.agents.size(), " IS_ELITE "},
      {"query matching nothing", {"buffs", "no such text", 0, 0}, 200, 0, 0, "no such text"},
      // Members are matched in the order of their sorted keys.
      {"the first key", {"agents", "{\"concentration\":", 0, 0}, 200, data->log.agents.size(),
       data->log.agents.size(), "{\"concentration\":"},
      {"a later key as the first", {"agents", "{\"healing\":", 0, 0}, 200, 0, 0, "{\"healing\":"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = page(*data, c.request);
    EXPECT_EQ(answer["tab"], c.request.tab);
    EXPECT_EQ(answer["query"], c.query);
    EXPECT_EQ(answer["offset"], c.request.offset);
    EXPECT_EQ(answer["limit"], c.limit);
    EXPECT_EQ(answer["total"], c.total);
    EXPECT_EQ(answer["items"].size(), c.items);
  }
  std::vector<std::string> keys;
  const auto one = page(*data, {"events", std::nullopt, 0, 1});
  for (const auto& item : one.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"tab", "query", "offset", "limit", "total", "items"}));

  // Near misses in case, number and length are refused, as is the empty name. None of them falls
  // back to a default tab.
  for (const char* tab : {"Events", "STRIKES", "event", "", "effect"}) {
    auto refused = debug_tab_page(*data, {tab, std::nullopt, 0, 0});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, fmt::format("Unsupported debug tab '{}'", tab));
  }
}

TEST(DebugTabPage, QueriesMatchEscapedTextAndLowerOnlyAscii) {
  EvtcBuilder builder;
  // The name carries quotes, which the item text writes with backslashes, and a letter outside
  // ASCII, whose bytes must survive the lowering unchanged.
  builder.agent(evtc::fixture::player(1, 1, 0, "Ärger \"Q\"", ":Acc.1234", 1));
  builder.skill(5, "ÉCLAIR");
  const std::string bytes = builder.bytes();
  evtc::MemoryReader reader(bytes);
  auto log = evtc::parse_evtc_stream(reader);
  ASSERT_TRUE(log);
  const auto data = index_debug_log(*log);
  struct Case {
    const char* tab;
    const char* query;
    std::uint64_t total;
  };
  // In the lowered text a backslash stands between the q and its closing quote, so the bare "q"
  // with quotes finds nothing. The capital and small forms of the accented letters differ in their
  // bytes and are not folded together.
  const Case cases[] = {
      {"agents", "\\\"q\\\"", 1},  // the quote is matched as the text writes it, escaped
      {"agents", "\"q\"", 0},
      {"agents", "Ärger", 1},      // non-ASCII compared as it is
      {"agents", "ärger", 0},
      {"skills", "éclair", 0},
      {"skills", "ÉCLAIR", 1},
      {"skills", "\"id\":5,", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(page(*data, {c.tab, c.query, 0, 0})["total"], c.total);
  }
}

TEST(ReadDebugLog, RefusesWhatIsNotAReadableLogWithoutBlocking) {
  TempDir dir;
  // The trailing slash lets the same string build both the path to read and the path quoted in the
  // expected message.
  const std::string base = dir.path().string() + "/";
  const std::string log = evtc::fixture::synthetic_log(10);
  write_file(dir / "plain.evtc", log);
  // The archive itself is well formed; the capital extension is what keeps it from being unpacked,
  // so its bytes are refused as a plain log.
  write_file(dir / "upper.ZEVTC", evtc::fixture::make_zip({{"entry", log}}));
  write_file(dir / "rev0.evtc", EvtcBuilder().revision(0).bytes());
  write_file(dir / "cut.evtc", log.substr(0, log.size() - 10));
  // Opening a pipe for reading normally waits for a writer, and none ever comes here. A blocking
  // open would hang the test instead of failing it. Both extensions are tried.
  ASSERT_EQ(::mkfifo((dir / "fifo.zevtc").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.evtc").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.evtc");
  const int fd = ::open((dir / "huge.evtc").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Extending the file by truncation gives it a size one byte over the limit without writing a
  // gigabyte of data.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxPlainLogBytes + 1)), 0);
  ::close(fd);

  struct Case {
    const char* file;
    const char* error;  // after "evtc_parse failed for '<path>': "; null: read
  };
  const Case cases[] = {
      {"plain.evtc", nullptr},
      {"cut.evtc", nullptr},  // the event list ends at the last whole record
      {"missing.evtc", "No such file or directory"},
      {"upper.ZEVTC", "not in evtc format"},
      {"rev0.evtc", "unsupported evtc revision 0"},
      {"fifo.zevtc", "not a regular file"},
      {"fifo.evtc", "not a regular file"},
      {"folder.evtc", "Is a directory"},
      {"huge.evtc", "input log file too large: more than 1073741824 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto read = read_debug_log(base + c.file);
    if (c.error == nullptr) {
      ASSERT_TRUE(read) << read.error().message;
      // The comparison goes through string_view because comparing two char pointers would compare
      // addresses. Cutting ten bytes leaves the tenth event incomplete, so nine remain.
      EXPECT_EQ(read->events.size(), std::string_view(c.file) == "cut.evtc" ? 9u : 10u);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, fmt::format("evtc_parse failed for '{}{}': {}", base, c.file, c.error));
    }
  }
}

}  // namespace
}  // namespace brenk::local_logs
