// tests/guilds/worker_test.cpp
// The guild worker against a fake game API, with short pauses.
#include "guilds/guilds.h"

#include <gtest/gtest.h>

#include "engine/detail/work.h"
#include "testing/game_app.h"
#include "testing/log_capture.h"

namespace brenk::guilds {
namespace {

using namespace std::chrono_literals;
using brenk::fake::Reply;
using brenk::testing::eventually;
using brenk::testing::GameApp;

// The worker runs as a coroutine on the app's runtime while the test body goes on, so a result
// cannot be read straight after start(). A test inserts rows and sets replies, starts the worker,
// then polls the guilds table through eventually or sleeps.
class GuildWorkerTest : public ::testing::Test {
 protected:
  void TearDown() override { stop(); }

  void add_guild(const std::string& id, const std::string& status = "pending") {
    auto stmt = g_.db().prepare_uncached("INSERT INTO guilds (guild_id, status) VALUES (?, ?)");
    ASSERT_TRUE(stmt);
    stmt->bind_all(id, status);
    ASSERT_TRUE(stmt->run());
  }
  // The id is pasted into the SQL text, so it must not hold a single quote; a line break, as in
  // "a\nb", is fine inside the literal.
  std::string status(const std::string& id) {
    return g_.text(fmt::format("SELECT status FROM guilds WHERE guild_id = '{}'", id));
  }
  // Replaces the caller's stop token with the fixture's, so stop() reaches the worker. A pause of
  // exactly 350ms counts as unset and becomes 20ms, even when a test passes it; 100ms or 1ms stay
  // as given.
  void start(GuildWorkerOptions options = {}) {
    options.stop = stop_;
    if (options.pause == 350ms) options.pause = 20ms;
    g_.app().runtime().spawn(run_guild_worker(g_.app(), options), "guild worker");
    running_ = true;
  }
  // Signals the token and returns without waiting for the coroutine to end. A test that did not
  // start the worker passes through without effect.
  void stop() {
    if (!running_) return;
    stop_.cancel();
    running_ = false;
  }
  // Cuts the ten characters of "/v2/guild/" off by length, without comparing them: "/v2/guild/A"
  // gives "A", while a stray "/v2/account" would give "t" and still spoil the expected list.
  std::vector<std::string> requested() {
    std::vector<std::string> ids;
    for (const auto& seen : g_.fake.seen()) ids.push_back(seen.path.substr(std::string("/v2/guild/").size()));
    return ids;
  }

  GameApp g_;
  CancellationToken stop_;
  bool running_ = false;
};

Reply guild(const std::string& name) {
  return Reply::json(fmt::format(R"({{"name":"{}","tag":"T{}","emblem":{{"flags":[],"background":{{"id":1}}}}}})", name, name));
}

TEST_F(GuildWorkerTest, FetchesLowestIdFirstAndStoresEachAnswer) {
  for (const char* id : {"B", "A", "C"}) {
    add_guild(id);
    g_.fake.set(std::string("/v2/guild/") + id, guild(id));
  }
  // Sorts below "A", so a selection that ignored the status would request it first.
  add_guild("0-done", "fetched");
  start({.pause = 100ms});
  ASSERT_TRUE(eventually([&] { return status("C") == "fetched"; }));
  EXPECT_EQ(requested(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(g_.text("SELECT name || '|' || tag || '|' || emblem_json FROM guilds WHERE guild_id = 'B'"),
            R"(B|TB|{"background":{"id":1},"flags":[]})");
}

TEST_F(GuildWorkerTest, NotFoundEndsFetchedWithoutDetailsAndIsNotAskedAgain) {
  add_guild("GONE");
  g_.fake.set("/v2/guild/GONE", Reply::status_only(404));
  start();
  ASSERT_TRUE(eventually([&] { return status("GONE") == "fetched"; }));
  // quote() turns NULL into the text NULL; without it, || with one NULL operand would make the
  // whole result NULL and hide which columns are set.
  EXPECT_EQ(g_.text("SELECT quote(name) || quote(tag) || quote(emblem_json) FROM guilds"), "NULLNULLNULL");
  add_guild("NEXT");
  g_.fake.set("/v2/guild/NEXT", guild("N"));
  // Woken after the row and its reply are in place, since a worker woken earlier could look, find
  // nothing and go back to waiting. GONE sorts before NEXT, so if it were still pending it would
  // be asked for a second time here.
  engine::engine_state(g_.app()).wake_guild();
  ASSERT_TRUE(eventually([&] { return status("NEXT") == "fetched"; }));
  EXPECT_EQ(requested(), (std::vector<std::string>{"GONE", "NEXT"}));
}

TEST_F(GuildWorkerTest, ARateLimitedGuildWaitsWhileTheNextGoesAhead) {
  testing::LogCapture logs(g_.app());
  add_guild("A");
  add_guild("B");
  add_guild("C");
  g_.fake.set("/v2/guild/A", Reply::too_many(60));
  g_.fake.set("/v2/guild/B", guild("B"));
  g_.fake.set("/v2/guild/C", Reply::status_only(503));
  // C's third request comes after waits of 200 and 400 ms, well inside A's 60 seconds; a worker
  // that used the same backoff for both would have asked for A again by then.
  start({.first_backoff = 200ms});
  ASSERT_TRUE(eventually([&] { return status("B") == "fetched"; }));
  // C fails and is retried after its own wait (doubling); A waits its minute.
  ASSERT_TRUE(eventually([&] { return g_.fake.seen("/v2/guild/C").size() >= 3; }));
  EXPECT_EQ(g_.fake.seen("/v2/guild/A").size(), 1u);
  EXPECT_EQ(status("A"), "pending");
  EXPECT_EQ(logs.count("[WARN] [GuildWorker] Failed to fetch guild 'A': GW2 API returned 429 Too Many Requests"), 1u);
  // The fake has seen the request before the worker writes its line.
  EXPECT_TRUE(eventually([&] {
    return logs.count("[WARN] [GuildWorker] Failed to fetch guild 'C': GW2 API returned 503 Service Unavailable") >= 3;
  }));
  g_.fake.set("/v2/guild/C", guild("C"));
  ASSERT_TRUE(eventually([&] { return status("C") == "fetched"; }));
}

TEST_F(GuildWorkerTest, RowsLeftInHandByAnEndedProcessAreFetched) {
  add_guild("LEFT", "processing");
  g_.fake.set("/v2/guild/LEFT", guild("L"));
  start();
  ASSERT_TRUE(eventually([&] { return status("LEFT") == "fetched"; }));
}

TEST_F(GuildWorkerTest, IdsThatCouldNameAnotherResourceAreNeverRequested) {
  testing::LogCapture logs(g_.app());
  add_guild("../account");
  add_guild("a\nb");
  add_guild("OK");
  g_.fake.set("/v2/guild/OK", guild("OK"));
  start();
  // In byte order: "../account", "OK", "a\nb".
  ASSERT_TRUE(eventually([&] { return status("a\nb") == "fetched"; }));
  // A refused id still ends as fetched, which keeps the worker from choosing it again.
  EXPECT_EQ(status("../account"), "fetched");
  EXPECT_EQ(status("OK"), "fetched");
  EXPECT_EQ(requested(), (std::vector<std::string>{"OK"}));
  EXPECT_EQ(logs.count("[WARN] [GuildWorker] Failed to fetch guild '../account': not a valid guild id"), 1u);
  EXPECT_EQ(logs.count("[WARN] [GuildWorker] Failed to fetch guild 'a\\nb': not a valid guild id"), 1u);
}

TEST_F(GuildWorkerTest, IdleUntilTheWriterSignals) {
  testing::LogCapture logs(g_.app());
  start();
  ASSERT_TRUE(eventually([&] { return logs.count("[INFO] [GuildWorker] Started") == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(g_.fake.seen().empty());
  add_guild("NEW");
  g_.fake.set("/v2/guild/NEW", guild("N"));
  engine::engine_state(g_.app()).wake_guild();
  ASSERT_TRUE(eventually([&] { return status("NEW") == "fetched"; }));
}

// With the service unreachable the worker waits longer and longer instead
// of warning once per pause.
TEST_F(GuildWorkerTest, UnreachableServiceBacksOffTheWholeWorker) {
  testing::LogCapture logs(g_.app());
  // Fifty guilds tell a shared wait from one wait per guild: with the latter, each would fail once
  // at the start and give about 50 warnings, far over the limit of 6.
  for (int i = 0; i < 50; ++i) add_guild(fmt::format("G{:02}", i));
  ASSERT_TRUE(app::services(g_.app()).set(ServiceAddresses::kGw2Api, "http://127.0.0.1:1"));
  start({.pause = 1ms, .first_backoff = 100ms});
  std::this_thread::sleep_for(1s);
  const auto warnings = logs.count("[WARN] [GuildWorker] Failed to fetch guild");
  EXPECT_GE(warnings, 2u);
  EXPECT_LE(warnings, 6u);  // 100, 200, 400 ms waits within a second; a pause-paced loop gives hundreds
  EXPECT_EQ(g_.number("SELECT COUNT(*) FROM guilds WHERE status = 'pending'"), 50);
}

// The statement the worker runs gives the literal statement's row, with
// the waiting guilds left out, and reads only the two covering indexes.
TEST_F(GuildWorkerTest, SelectGivesTheLiteralStatementsRow) {
  const char* statuses[] = {"pending", "fetched", "processing"};
  // The unsigned product wraps at 32 bits and scatters the ids: i = 1 gives 35761, stored as
  // "00008bb1". (i * 7) % 3 equals i % 3, so every third row is pending, 14 of the 40.
  for (int i = 0; i < 40; ++i) add_guild(fmt::format("{:08x}", (i * 2654435761u) % 100000), statuses[(i * 7) % 3]);
  std::vector<std::string> pending;
  {
    auto stmt = g_.db().prepare_uncached("SELECT guild_id FROM guilds WHERE status = 'pending' ORDER BY guild_id");
    ASSERT_TRUE(stmt);
    while (*stmt->step()) pending.push_back(stmt->column_text(0));
  }
  ASSERT_GE(pending.size(), 10u);
  // In turn: nothing waits; the first is skipped; three are skipped, giving pending[3]; an unknown
  // id changes nothing, so pending[0] stays the answer; and with all waiting there is no row,
  // which must come back as an empty value and not as an error.
  const std::vector<std::vector<std::string>> waiting_sets = {
      {}, {pending[0]}, {pending[0], pending[1], pending[2]}, {pending[1], "not-a-guild"}, pending};
  for (const auto& waiting : waiting_sets) {
    SCOPED_TRACE(waiting.size());
    std::optional<std::string> literal;
    for (const auto& id : pending) {
      if (std::find(waiting.begin(), waiting.end(), id) == waiting.end()) {
        literal = id;
        break;
      }
    }
    auto selected = select_next_pending_guild(g_.db(), waiting);
    ASSERT_TRUE(selected) << selected.error().message;
    EXPECT_EQ(*selected, literal);
  }
  // INDEXED BY makes prepare fail if the index cannot be used, and the unary plus keeps SQLite
  // from looking rows up by rowid. EXPLAIN needs no value for the LIMIT parameter.
  auto plan = g_.db().prepare_uncached(
      "EXPLAIN QUERY PLAN SELECT a.guild_id FROM guilds AS a INDEXED BY sqlite_autoindex_guilds_1\n"
      "    WHERE +a.rowid IN (SELECT rowid FROM guilds WHERE status = 'pending')\n"
      "    ORDER BY a.guild_id LIMIT ?");
  ASSERT_TRUE(plan);
  std::string details;
  while (*plan->step()) details += plan->column_text(3) + "\n";
  EXPECT_EQ(details,
            "SCAN a USING COVERING INDEX sqlite_autoindex_guilds_1\nLIST SUBQUERY 1\n"
            "SEARCH guilds USING COVERING INDEX idx_guilds_status (status=?)\n");
}

}  // namespace
}  // namespace brenk::guilds
