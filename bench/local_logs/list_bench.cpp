// bench/local_logs/list_bench.cpp
//
// The log list on a generated library (tools/library_gen, 100,000 logs by
// default): the page statement as written against the one that runs, count
// plus page for every order and filter, every log, the player and guild
// details, statistics and the profession distribution. Each figure is the
// best of two runs on one connection with the pool's pragmas.
//
// The generator leaves `patches` and `evtc_group_matches` empty and no
// account in every log; the bench adds eras by build and by date, a
// recorder's account in every log, and recomputes every match first.
//
//   bench_local_logs_list [logs] [data dir to reuse] [pages|text|details: that part alone]
#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app_db/app_db.h"
#include "groups/groups.h"
#include "library_gen/library_gen.h"
#include "local_logs/local_logs.h"
#include "local_logs/summaries.h"
#include "support/sqlite.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace brenk;
using namespace brenk::local_logs;

namespace {

// prepare_library adds this account to every log that has a hash. The query in main that picks the
// most frequent account spells the same text out to skip it, so the two must change together.
constexpr const char* kRecorder = "Recorder.0001";

// The steady clock never steps back, so a change of the system time during a run cannot distort a
// figure.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time of this thread, in milliseconds: the load of the shared
// machine stretches the wall time far more than this.
double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  // Seconds and nanoseconds are joined as milliseconds: 2 s and 500,000,000 ns give 2,500.
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Best of two runs of `run`, in milliseconds, and the processor time of
// the faster one; aborts on a failed run.
double best_of_two(const std::function<Status()>& run, double* cpu = nullptr) {
  // Larger than any real run, so the first run always becomes the best so far.
  double best = 1e18;
  for (int i = 0; i < 2; ++i) {
    auto start = Clock::now();
    // The processor clock covers the calling thread alone; work that `run` hands to other threads
    // shows in the wall time only.
    const double cpu_start = cpu_ms();
    auto ok = run();
    const double took = ms_since(start);
    if (!ok) {
      std::fprintf(stderr, "failed: %s\n", ok.error().message.c_str());
      std::exit(1);
    }
    // This comparison needs the old `best`, so it stands before the update below. Runs of 12 ms
    // and then 9 ms both pass and leave the second run's processor time; 9 ms and then 12 ms leave
    // the first's.
    if (took < best && cpu != nullptr) *cpu = cpu_ms() - cpu_start;
    best = std::min(best, took);
  }
  return best;
}

// Linux gives ru_maxrss in KiB, which is why the callers divide a difference by 1024 before
// printing it as MB.
long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Adds the eras, the recorder and the matches only when ensure_library_file answers true. On false
// it returns before opening the database, so a library that already has the additions is not
// changed again.
Status prepare_library(const fs::path& dir, std::size_t logs) {
  tools::LibraryOptions options;
  options.logs = logs;
  auto made = tools::ensure_library_file(dir, options);
  // Two different tests: an empty result is a failure and is passed on, while a successful result
  // holding false means there is nothing more to do.
  if (!made) return std::move(made).error();
  if (!*made) return {};
  sqlite::OpenOptions open;
  open.setup = app_db::connection_pragmas();
  auto db = sqlite::Connection::open(dir / "brenk.db", open);
  if (!db) return std::move(db).error();
  // The era dates are Unix seconds in UTC: eras 1 to 4 are the calendar years 2020 to 2023 with a
  // minimum build of 0, eras 10 to 13 carry a build of their own, and one era of each kind is
  // disabled. Every tenth rowid loses its build, so the library also holds logs without one. The
  // recorder's profession runs from 1 to 9: rowid 20 gives 1 + 20 % 9 = 3. The text is a fmt
  // format, so any further brace in the SQL would have to be doubled.
  BRENK_TRY(db->exec(fmt::format(R"(
    DELETE FROM patches;
    INSERT INTO patches (patch_id, name, from_date, until_date, min_game_build, disabled) VALUES
      (1, 'Era 1', 1577836800, 1609459200, 0, 0), (2, 'Era 2', 1609459200, 1640995200, 0, 0), (3, 'Era 3', 1640995200, 1672531200, 0, 0),
      (4, 'Era 4', 1672531200, 1704067200, 0, 1),
      (10, 'Era 10', 1577836800, 1600000000, 140000, 0), (11, 'Era 11', 1600000000, 1630000000, 145000, 0),
      (12, 'Era 12', 1630000000, 1660000000, 150000, 0), (13, 'Era 13', 1660000000, 1700000000, 155000, 1);
    UPDATE evtcs SET gw2_build = 0 WHERE hash IS NOT NULL AND rowid % 10 = 0;
    INSERT OR IGNORE INTO evtc_players (evtc_hash, account, character_name, profession_id, guild_id, is_dps)
      SELECT hash, '{}', 'Recorder', 1 + rowid % 9, NULL, 1 FROM evtcs WHERE hash IS NOT NULL;)",
                                 kRecorder)));
  const auto start = Clock::now();
  // The paths are read to the end before the transaction starts, so the loop over evtcs is
  // finished by the time the matches are written.
  std::vector<std::string> paths;
  auto stmt = db->prepare("SELECT path FROM evtcs");
  if (!stmt) return std::move(stmt).error();
  while (true) {
    auto row = stmt->step();
    // A step has three outcomes: an error, a row (true) or the end of the rows (false). The other
    // loops of this bench tell them apart in the same way.
    if (!row) return std::move(row).error();
    if (!*row) break;
    paths.push_back(stmt->column_text(0));
  }
  // Immediate takes SQLite's write lock at the start and not at the first write. If the
  // recomputation fails, BRENK_TRY returns before the commit.
  auto tx = sqlite::Transaction::begin(*db, sqlite::Transaction::Mode::Immediate);
  if (!tx) return std::move(tx).error();
  BRENK_TRY(groups::recompute_matches_for_paths(*db, paths));
  BRENK_TRY(tx->commit());
  std::printf("recomputed the matches of %zu logs in %.1f s\n", paths.size(), ms_since(start) / 1000);
  return {};
}

// Turns every row into a record, so a time taken around it covers reading the columns as well as
// the SQL. The callers use the returned count only to tell success from failure.
Result<std::size_t> step_all(sqlite::Connection& db, const std::string& sql, const std::vector<SqlParam>& binds) {
  auto stmt = prepare_with_binds(db, sql, binds);
  if (!stmt) return std::move(stmt).error();
  auto logs = collect_stored_local_logs(*stmt);
  if (!logs) return std::move(logs).error();
  return logs->size();
}

// FILE: temporary storage as the pooled connections had it before; MEMORY:
// as they have it now.
void set_temp_store(sqlite::Connection& db, const char* where) {
  if (!db.exec(fmt::format("PRAGMA temp_store = {}", where))) std::exit(1);
}

// The machine's load average beside the figures.
void print_load(const char* at) {
  std::FILE* file = std::fopen("/proc/loadavg", "r");
  char line[128] = {};
  // fgets keeps the line's own newline, so an empty line follows the figures. Where the file
  // cannot be opened nothing is printed and the bench goes on.
  if (file != nullptr && std::fgets(line, sizeof line, file) != nullptr) std::printf("load average (%s): %s\n", at, line);
  if (file != nullptr) std::fclose(file);
}

// Gives the first column of the first row. A statement that cannot be prepared, or that yields no
// row, gives an empty string.
std::string one_text(sqlite::Connection& db, const char* sql) {
  auto stmt = db.prepare(sql);
  if (!stmt || !*stmt->step()) return {};
  return stmt->column_text(0);
}

}  // namespace

// Prepares the library, picks the filter values from its contents, then runs the parts in a fixed
// order on one connection. A failure inside a timed run ends the whole program through
// best_of_two.
int main(int argc, char** argv) {
  const std::size_t logs = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  // The default directory carries the log count, so libraries of different sizes stay apart: 5000
  // logs go to brenk-list-bench-5000.
  const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / fmt::format("brenk-list-bench-{}", logs);
  if (auto ready = prepare_library(dir, logs); !ready) {
    std::fprintf(stderr, "library: %s\n", ready.error().message.c_str());
    return 1;
  }
  sqlite::OpenOptions open;
  open.setup = app_db::connection_pragmas();
  auto opened = sqlite::Connection::open(dir / "brenk.db", open);
  if (!opened) return 1;
  sqlite::Connection& db = *opened;
  // An empty name selects every part. A given name must match exactly, so "pages,text" selects
  // neither of the two.
  const std::string only = argc > 3 ? argv[3] : "";
  auto part = [&](const char* name) { return only.empty() || only == name; };
  std::printf("library %s (machine shared with other builds: figures are noisy)\n", (dir / "brenk.db").c_str());
  print_load("start");

  // The tag and the guild with the most rows are chosen, which makes their filters and details the
  // heaviest the library offers.
  const std::string tag = one_text(db, "SELECT tag_id FROM evtc_tags GROUP BY tag_id ORDER BY COUNT(*) DESC LIMIT 1");
  const std::string guild = one_text(db, "SELECT guild_id FROM evtc_players WHERE guild_id IS NOT NULL "
                                         "GROUP BY guild_id ORDER BY COUNT(*) DESC LIMIT 1");
  // Without the exclusion the recorder, present in every log with a hash, could come out first,
  // and the player detail would be measured twice on the same account.
  const std::string account = one_text(db, "SELECT account FROM evtc_players WHERE account <> 'Recorder.0001' "
                                           "GROUP BY account ORDER BY COUNT(*) DESC LIMIT 1");

  std::printf("%-44s %10s %10s %10s %10s %10s %10s\n", "ms, page of 100 (-1: not run)", "w.page", "w.count", "page",
              "count", "command", "cmd cpu");
  // written: the page statement and filter as written; page and count: the
  // limited page statement and the count statement with the fast filter,
  // temporary storage in a file (as before it went to memory); command:
  // count and page as local_logs_query reads them, with the pool's pragmas.
  auto page_row = [&](const std::string& label, const LocalLogsQueryParams& params, std::int64_t offset,
                      bool with_written) {
    // Each filter builder fills its own list, because the values must match the placeholders of
    // the clause built with them.
    std::vector<SqlParam> binds, fast_binds;
    const std::string where = build_log_filter_clause(params, binds);
    const std::string fast_where = build_fast_log_filter_clause(params, fast_binds);
    const std::string order = log_order_clause(params.sort_by, params.sort_desc.value_or(false));
    // The page statements take the limit and the offset after the filter's values, so those two go
    // onto copies. The count statements and select_local_logs_page need the lists without them.
    auto page_binds = binds;
    auto fast_page_binds = fast_binds;
    for (auto* list : {&page_binds, &fast_page_binds}) {
      list->emplace_back(std::int64_t{100});
      list->emplace_back(offset);
    }
    set_temp_store(db, "FILE");
    // Rows without the written form skip both of its statements; the -1 becomes a double and
    // prints as -1.0.
    const double written = with_written ? best_of_two([&]() -> Status {
      auto n = step_all(db, local_logs_page_reference_sql(where, order), page_binds);
      if (!n) return std::move(n).error();
      return {};
    })
                                        : -1;
    const double page = best_of_two([&]() -> Status {
      auto n = step_all(db, local_logs_page_sql(fast_where, order), fast_page_binds);
      if (!n) return std::move(n).error();
      return {};
    });
    const double count = best_of_two([&]() -> Status {
      // COUNT(*) yields exactly one row, so a single step does all the work, and its value is not
      // needed.
      auto stmt = prepare_with_binds(db, "SELECT COUNT(*) FROM evtcs e " + fast_where, fast_binds);
      if (!stmt) return std::move(stmt).error();
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      return {};
    });
    const double written_count = with_written ? best_of_two([&]() -> Status {
      auto stmt = prepare_with_binds(db, "SELECT COUNT(*) FROM evtcs e " + where, binds);
      if (!stmt) return std::move(stmt).error();
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      return {};
    })
                                              : -1;
    // The connection is shared, so this also restores the setting for everything that runs after
    // this row.
    set_temp_store(db, "MEMORY");
    double command_cpu = 0;
    // The only measurement here that asks for processor time. Limit and offset go in as arguments,
    // and searches_text looks at the same params the filter was built from.
    const double command = best_of_two(
        [&]() -> Status {
          auto read = select_local_logs_page(db, fast_where, order, fast_binds, 100, offset, searches_text(params));
          if (!read) return std::move(read).error();
          return {};
        },
        &command_cpu);
    std::printf("%-44s %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f\n", label.c_str(), written, written_count, page, count,
                command, command_cpu);
  };
  // Starts from fresh params for every row, so no filter leaks from one row into the next.
  auto with = [](auto setter) {
    LocalLogsQueryParams p;
    setter(p);
    return p;
  };

  if (part("pages")) {
    page_row("default order", {}, 0, true);
    // The offsets suit the default size: 99,900 plus a page of 100 ends exactly at 100,000 logs.
    // In a library with fewer logs than the offset the page is empty.
    page_row("default order, offset 50,000", {}, 50'000, false);
    page_row("default order, offset 99,900", {}, 99'900, false);
    for (const char* key : {"dps", "profession", "fightName", "characterName", "status", "duration"}) {
      auto params = with([&](auto& p) { p.sort_by = key; p.sort_desc = true; });
      // The string_view makes this a comparison of text; comparing `key` itself with a literal
      // would compare two pointers. Only dps also times the written form.
      page_row(fmt::format("sortBy {}", key), params, 0, std::string_view(key) == "dps");
      page_row(fmt::format("sortBy {}, offset 50,000", key), params, 50'000, false);
    }
    page_row("tag", with([&](auto& p) { p.tag = tag; }), 0, true);
    page_row("groups [1, 2]", with([](auto& p) { p.groups = std::vector<std::int64_t>{1, 2}; }), 0, false);
    page_row("bosses [15438, 17154]", with([](auto& p) { p.bosses = std::vector<std::int64_t>{15438, 17154}; }), 0, false);
    page_row("professionId 7", with([](auto& p) { p.profession_id = 7; }), 0, false);
    page_row("modes [cm, nm]", with([](auto& p) { p.modes = std::vector<std::string>{"cm", "nm"}; }), 0, false);
    page_row("result [success]", with([](auto& p) { p.result = std::vector<std::string>{"success"}; }), 0, false);
    page_row("status parsed", with([](auto& p) { p.status = "parsed"; }), 0, false);
    page_row("dateFrom/dateTo one year",
             with([](auto& p) { p.date_from = "2021-01-01"; p.date_to = "2021-12-31"; }), 0, false);
    // Era 12 has a minimum build and era 2 has 0, so these two rows cover both kinds of era that
    // prepare_library inserts.
    page_row("patchId 12 (by build)", with([](auto& p) { p.patch_id = 12; }), 0, true);
    page_row("patchId 2 (by date)", with([](auto& p) { p.patch_id = 2; }), 0, false);
  }
  if (part("text")) {
    page_row("query \"storm\"", with([](auto& p) { p.query = "storm"; }), 0, true);
    page_row("query \"vale guardian\"", with([](auto& p) { p.query = "vale guardian"; }), 0, false);
    page_row("query \"tag 3 | group 1\"", with([](auto& p) { p.query = "tag 3 | group 1"; }), 0, false);
    // Without a match the limit of 100 is never reached and cannot end the search early.
    page_row("query \"zzzz\" (no match)", with([](auto& p) { p.query = "zzzz"; }), 0, false);

  }
  // Runs only when no part is named; no value of the third argument selects this block alone.
  if (only.empty()) {
    std::printf("\n%-44s %10s %10s\n", "every passing log", "written", "runs");
    {
      std::vector<SqlParam> binds;
      LocalLogsQueryParams params;
      params.tag = tag;
      // Both sides below take this written filter, so their difference comes from how the rows are
      // read and not from the filter.
      const std::string where = build_log_filter_clause(params, binds);
      const std::string order = log_order_clause({}, false);
      const double written = best_of_two([&]() -> Status {
        auto n = step_all(db, stored_logs_select() + " " + where + " " + order, binds);
        if (!n) return std::move(n).error();
        return {};
      });
      const double runs = best_of_two([&]() -> Status {
        // A limit of 0 asks for every passing log, the counterpart of the statement without LIMIT
        // above.
        auto page = select_local_logs_page(db, where, order, binds, 0, 0);
        if (!page) return std::move(page).error();
        return {};
      });
      std::printf("%-44s %10.1f %10.1f\n", "limit 0 + tag", written, runs);
      // Streamed first: the peak RSS only ever grows, and the tree form's
      // peak would hide the streamed one.
      long before = max_rss_kib();
      std::size_t bytes = 0;
      const double streamed = best_of_two([&]() -> Status {
        auto text = write_all_local_logs_json(db);
        if (!text) return std::move(text).error();
        bytes = text->size();
        return {};
      });
      // The answer is in units of 1e6 bytes and the growth in units of 1024 KiB: a peak that rose
      // by 204,800 KiB prints as 200 MB.
      std::printf("%-44s %10s %10.1f  answer %.0f MB, peak RSS grew %.0f MB\n", "local_logs_get_all (streamed)", "",
                  streamed, bytes / 1e6, (max_rss_kib() - before) / 1024.0);
      // Steps through the rows without reading a column, which leaves SQLite's own share to set
      // against the streamed figure.
      const double literal = best_of_two([&]() -> Status {
        auto stmt = db.prepare(stored_logs_select() + " ORDER BY e.start_time_unix DESC NULLS LAST, e.path DESC");
        if (!stmt) return std::move(stmt).error();
        while (true) {
          auto row = stmt->step();
          if (!row) return std::move(row).error();
          if (!*row) return {};
        }
      });
      std::printf("%-44s %10.1f\n", "  the written statement alone, stepped", literal);
      set_temp_store(db, "FILE");
      // Counted from the peak the streamed form left behind, so only what the tree form needs
      // beyond it shows: a peak going from 500 to 900 MB prints 400.
      before = max_rss_kib();
      const double tree = best_of_two([&]() -> Status {
        auto rows = select_all_local_logs(db);
        if (!rows) return std::move(rows).error();
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        // The records, the JSON tree and the dumped text are all in memory together by the time
        // the dump is done, and the peak figure includes all three.
        for (const auto& log : *rows) out.push_back(serialize_stored_local_log(log));
        bytes = out.dump().size();
        return {};
      });
      set_temp_store(db, "MEMORY");
      std::printf("%-44s %10s %10.1f  answer %.0f MB, peak RSS grew %.0f MB\n", "  before: records + tree + dump", "",
                  tree, bytes / 1e6, (max_rss_kib() - before) / 1024.0);
    }

  }
  print_load("details");
  // When another part was named the program ends here, so the load printed just above is its last
  // one and "end" never appears.
  if (!part("details")) return 0;
  std::printf("\n%-44s %10s %10s\n", "details and statistics", "ms", "cpu ms");
  auto detail_row = [&](const std::string& label, const std::function<Status()>& run) {
    double cpu = 0;
    const double wall = best_of_two(run, &cpu);
    std::printf("%-44s %10.1f %10.1f\n", label.c_str(), wall, cpu);
  };
  // Counts logs and not rows: an account with two rows in one log counts once. The number only
  // fills the label below.
  const std::string account_logs = one_text(
      db, fmt::format("SELECT COUNT(DISTINCT evtc_hash) FROM evtc_players WHERE account = '{}'", account).c_str());
  // The two forms differ in more than SQL: the fast one goes through select_player_detail, the
  // written one through run_player_detail with its statements.
  auto player_detail = [&](const std::string& who, bool fast) -> Status {
    auto d = fast ? select_player_detail(db, who, "", {}) : run_player_detail(db, player_detail_statements("", {}, who));
    if (!d) return std::move(d).error();
    return {};
  };
  // Here both forms go through run_guild_detail, so only the statements differ.
  auto guild_detail = [&](bool fast) -> Status {
    auto statements = fast ? fast_guild_detail_statements("", {}, guild) : guild_detail_statements("", {}, guild);
    auto d = run_guild_detail(db, statements);
    if (!d) return std::move(d).error();
    return {};
  };
  for (bool fast : {false, true}) {
    const char* form = fast ? "runs" : "written";
    // The lambda may hold `fast` by reference because detail_row runs it before it returns, within
    // the same turn of the loop.
    detail_row(fmt::format("player detail ({} logs, {})", account_logs, form), [&] { return player_detail(account, fast); });
    detail_row(fmt::format("player detail (account in every log, {})", form),
               [&] { return player_detail(kRecorder, fast); });
    detail_row(fmt::format("guild detail (largest guild, {})", form), [&] { return guild_detail(fast); });
  }
  // What ran before the rows were grouped in C++: the one compound statement.
  detail_row("player detail (every log, one compound)", [&]() -> Status {
    auto d = run_player_detail(db, fast_player_detail_statements("", {}, kRecorder));
    if (!d) return std::move(d).error();
    return {};
  });
  // Only steps the rows, while the row after it also builds the answer, so the second figure
  // carries a little more work than its SQL.
  detail_row("profession distribution (written)", [&]() -> Status {
    auto stmt = db.prepare(profession_distribution_reference_sql());
    if (!stmt) return std::move(stmt).error();
    while (true) {
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      if (!*row) return {};
    }
  });
  detail_row("profession distribution (runs)", [&]() -> Status {
    auto d = select_profession_distribution(db);
    if (!d) return std::move(d).error();
    return {};
  });
  detail_row("local_logs_get_stats", [&]() -> Status {
    auto s = select_local_log_stats(db);
    if (!s) return std::move(s).error();
    return {};
  });
  detail_row("local_logs_get_last", [&]() -> Status {
    auto l = select_last_local_log(db);
    if (!l) return std::move(l).error();
    return {};
  });
  print_load("end");
  return 0;
}
