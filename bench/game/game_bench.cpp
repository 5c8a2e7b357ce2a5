// bench/game/game_bench.cpp
//
// Game data on a generated library of 100,000 logs with 50,000 guilds, half
// of them pending: the guild worker's select and per-guild statements, the
// era list, seeding and reset, the key list and an add's database part, and
// the HTTP client's own cost per loopback request beside a bare curl handle.
// Medians of repeated runs, in milliseconds.
//
//   bench_game [data dir to reuse]
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "api_keys/api_keys.h"
#include "app/app.h"
#include "app_db/app_db.h"
#include "fake_services.h"
#include "guilds/guilds.h"
#include "library_gen/library_gen.h"
#include "patches/patches.h"
#include "support/http.h"
#include "support/sqlite.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace brenk;

namespace {

// Prepares a generated library in which half the guilds are pending, then times the guild, era,
// API key and HTTP operations one after the other and prints a row for each beside its target.
// Targets are only printed, never compared. Each figure comes from sorting the times of repeated
// runs and taking the element at runs / 2, so 50 runs give the 26th smallest. Most database rows
// share one leased connection, while the era functions take the pool. The steps change real
// tables, so several of them put back or clear what they used, because the directory may be
// reused.
double median_ms(int runs, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void row(const char* what, double ms, const char* target) { std::printf("%-58s %9.3f ms   (target %s)\n", what, ms, target); }

// Unwraps a result or ends the process with status 1, so that no timing is printed for an
// operation that failed. The value is moved out, which also suits types that can't be copied, such
// as leases and statements.
template <class T>
T must(Result<T> result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "bench_game: %s: %s\n", what, result.error().message.c_str());
    std::exit(1);
  }
  return std::move(*result);
}
void must(Status status, const char* what) {
  if (!status) {
    std::fprintf(stderr, "bench_game: %s: %s\n", what, status.error().message.c_str());
    std::exit(1);
  }
}

// Gives the first column of the first row as text, or an empty string when the query has no rows.
std::string first_row(sqlite::Connection& db, std::string_view sql) {
  auto stmt = must(db.prepare(sql), "prepare");
  auto more = must(stmt.step(), "step");
  return more ? stmt.column_text(0) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "brenk-bench-game";
  fs::path data = root / "data";
  tools::LibraryOptions library;
  library.logs = 100'000;
  library.guilds = 50'000;
  // The statuses are rewritten only when this returns true; otherwise the library is used with
  // those it already has. Even rowids become pending and odd ones fetched.
  if (must(tools::ensure_library_file(data, library), "generate")) {
    auto db = must(sqlite::Connection::open(data / "brenk.db"), "open");
    must(db.exec("UPDATE guilds SET status = CASE WHEN rowid % 2 = 0 THEN 'pending' ELSE 'fetched' END"), "statuses");
  }
  app::App app(app::AppPaths::with_dirs(data, root / "config"), nullptr);
  must(app_db::init_app_db(app), "init_app_db");
  auto pool = must(app_db::app_db_pool(app), "pool");
  auto lease = must(pool.acquire(), "acquire");
  // A reference into the lease, so `lease` must stay alive as long as `db` is used.
  sqlite::Connection& db = lease.connection();
  std::printf("guilds: %s pending of %s; evtcs: %s  (shared machine under load: compare rows, not runs)\n\n",
              first_row(db, "SELECT COUNT(*) FROM guilds WHERE status = 'pending'").c_str(),
              first_row(db, "SELECT COUNT(*) FROM guilds").c_str(), first_row(db, "SELECT COUNT(*) FROM evtcs").c_str());

  // ---- guild worker ----
  const char* literal = "SELECT guild_id FROM guilds WHERE status = 'pending' ORDER BY guild_id LIMIT 1";
  // The plain statement is the yardstick for the next row, which times the select the worker
  // really uses.
  row("worker select, literal statement", median_ms(50, [&] { first_row(db, literal); }), "<= 20 ms");
  row("worker select as run (covering indexes)",
      median_ms(50, [&] { (void)must(guilds::select_next_pending_guild(db, {}), "select"); }), "<= 20 ms");
  std::vector<std::string> waiting;
  {
    // Takes the first 20 ids in the order of the literal statement, so the select has to pass over
    // exactly those that would otherwise come first.
    auto stmt = must(db.prepare("SELECT guild_id FROM guilds WHERE status = 'pending' ORDER BY guild_id LIMIT 20"), "w");
    while (must(stmt.step(), "w")) waiting.push_back(stmt.column_text(0));
  }
  row("worker select leaving out 20 waiting guilds",
      median_ms(50, [&] { (void)must(guilds::select_next_pending_guild(db, waiting), "select"); }), "<= 20 ms");
  std::vector<std::string> ids;
  {
    // Fifty ids for fifty runs: each run claims and stores a different guild, so none meets one
    // that an earlier run has already stored.
    auto stmt = must(db.prepare("SELECT guild_id FROM guilds WHERE status = 'pending' LIMIT 50"), "ids");
    while (must(stmt.step(), "ids")) ids.push_back(stmt.column_text(0));
  }
  std::size_t next = 0;
  row("per guild: select + claim + store (no request, no pause)", median_ms(50, [&] {
        const std::string& id = ids[next++ % ids.size()];
        (void)must(guilds::select_next_pending_guild(db, {}), "select");
        (void)must(guilds::claim_guild(db, id), "claim");
        must(guilds::store_fetched_guild(db, id, "Bench Guild", "BG", R"({"background":{"id":1}})"), "store");
      }),
      "<= 20 ms");
  // Puts the used guilds back to pending, so a later run on the same directory finds as many as
  // this one did. The stored bench names stay.
  for (const auto& id : ids) (void)db.execute("UPDATE guilds SET status = 'pending' WHERE guild_id = ?", id);

  // ---- eras ----
  row("get_patches (list_patches, enabled eras)",
      median_ms(200, [&] { (void)must(patches::list_patches(pool, false), "list"); }), "<= 1 ms");
  // Whatever the table held before, the first run leaves it seeded, so the median describes
  // seeding that finds its rows already there.
  row("seeding a seeded table (66 lookups)", median_ms(50, [&] { must(patches::seed_default_patches(pool), "seed"); }),
      "<= 3 ms");
  // Each run deletes and then seeds, so it hands the next run a full table to delete.
  row("reset_patches (delete all, seed 66)", median_ms(20, [&] {
        must(patches::delete_all_patches(pool), "delete");
        must(patches::seed_default_patches(pool), "seed");
      }),
      "<= 30 ms");

  // ---- API keys ----
  (void)db.exec("DELETE FROM api_keys");
  api_keys::ValidatedKey facts;
  facts.name = "Bench key";
  facts.account_name = "Bench.1234";
  facts.account_id = "ACCOUNT";
  facts.flags = api_keys::permission_flags(std::vector<std::string>{"account", "guilds", "wallet"});
  for (int i = 0; i < 5; ++i) {
    facts.refreshed_at = 1'700'000'000 + i;
    // The index padded with zeros to 72 characters gives five different ids, and refreshed_at
    // moves on by one second per key.
    must(api_keys::insert_api_key(db, fmt::format("{:0>72}", i), facts), "insert");
  }
  row("local_api_keys_get_all (5 keys)",
      median_ms(200, [&] { (void)must(api_keys::select_all_api_keys(db), "all"); }), "<= 1 ms");
  // Starts clear of the ids 0 to 4 inserted above and grows with each run, so the 50 inserts use
  // 100 to 149 and never repeat an id.
  int serial = 100;
  row("local_api_keys_add past its requests (insert + read back)", median_ms(50, [&] {
        std::string id = fmt::format("{:0>72}", serial++);
        must(api_keys::insert_api_key(db, id, facts), "insert");
        (void)must(api_keys::get_api_key_by_id(db, id), "read");
      }),
      "<= 5 ms");
  (void)db.exec("DELETE FROM api_keys");

  // ---- HTTP client on loopback ----
  fake::FakeServices fake;
  fake.set("/ping", fake::Reply::json("{}"));
  http::Client client(http::ClientOptions{.loopback_only = true});
  const std::string url = fake.base() + "/ping";
  // The request is built anew each time because fetch takes it by move. block_on waits for the
  // coroutine, so the cost of the runtime is part of the figure.
  double ours = median_ms(500, [&] {
    http::Request request;
    request.url = url;
    (void)must(app.runtime().block_on(client.fetch(std::move(request))), "fetch");
  });
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Returning size * count tells libcurl that all bytes were taken; with no callback it would
  // write the body to stdout. The plus turns the lambda into the plain function pointer that a
  // variadic call needs.
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
  // One handle serves all 500 requests, which lets libcurl keep its connection open between them.
  double bare = median_ms(500, [&] { curl_easy_perform(easy); });
  curl_easy_cleanup(easy);
  row("loopback GET through the client, awaited from a coroutine", ours, "-");
  row("loopback GET with one bare curl handle", bare, "-");
  // A difference of two medians: 0.30 ms through the client and 0.10 ms bare would print 0.20 ms.
  row("client overhead per request", ours - bare, "<= 1 ms");
  return 0;
}
