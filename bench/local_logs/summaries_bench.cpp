// bench/local_logs/summaries_bench.cpp
//
// The player, guild and boss summaries, the boss detail, the counts and the
// account search on a generated library (tools/library_gen, 100,000 logs by
// default), for no filter, the most common boss, the most common tag and
// the busiest month: the statements as written (best of two on one
// connection with the pool's pragmas) against the commands as the front end
// calls them (through the dispatcher, a page and the counts asked together).
// Every figure is taken twice: as generated, then with one account added to
// every log (a recorder's own), which the generator lacks.
//
//   bench_local_logs_summaries [logs] [data dir to reuse] [--runs-only] [--only=<filter label>]
//
// --only="one boss" times that filter alone (to profile one case).
// --runs-only leaves out the statements as written (minutes on a large
// library).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/dispatcher.h"
#include "app_db/app_db.h"
#include "library_gen/library_gen.h"
#include "local_logs/local_logs.h"
#include "local_logs/summary_lists.h"
#include "support/events.h"
#include "support/sqlite.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace brenk;
using namespace brenk::local_logs;
using nlohmann::json;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void check(const Status& status, const char* what) {
  if (status) return;
  std::fprintf(stderr, "%s failed: %s\n", what, status.error().message.c_str());
  std::exit(1);
}

double best_of_two(const std::function<Status()>& run) {
  double best = 1e18;
  for (int i = 0; i < 2; ++i) {
    auto start = Clock::now();
    check(run(), "run");
    best = std::min(best, ms_since(start));
  }
  return best;
}

long max_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

std::string one_text(sqlite::Connection& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  if (!stmt || !*stmt->step()) return {};
  return stmt->column_text(0);
}

template <class T>
Status discard(Result<T> result) {
  if (!result) return std::move(result).error();
  return {};
}

// Calls commands as the front end does, several at once, and waits for all.
class Caller {
 public:
  Caller(app::App& app) : dispatcher_(*app::Dispatcher::create(app, summary_list_commands())) {}

  //! Wall time until every call of the batch has answered.
  double batch(const std::vector<std::pair<std::string, json>>& calls) {
    std::vector<std::future<Result<app::Json>>> answers;
    const double cpu_start = cpu_ms();
    auto start = Clock::now();
    for (const auto& [name, args] : calls) {
      auto promise = std::make_shared<std::promise<Result<app::Json>>>();
      answers.push_back(promise->get_future());
      dispatcher_.invoke(name, args, [promise](Result<app::Json> a) { promise->set_value(std::move(a)); });
    }
    for (auto& answer : answers) {
      auto result = answer.get();
      check(result ? Status() : Status(result.error()), "command");
    }
    last_cpu_ms_ = cpu_ms() - cpu_start;
    return ms_since(start);
  }
  //! Processor time of every thread of the process during the last batch:
  //! on a loaded machine the wall time mostly shows the wait for a core.
  double last_cpu_ms() const { return last_cpu_ms_; }

 private:
  static double cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  }

  app::Dispatcher dispatcher_;
  double last_cpu_ms_ = 0;
};

struct Filter {
  std::string label;
  json params;
  std::int64_t boss = 0;  // the detail's encounter
};

void written_figures(sqlite::Connection& db, const Filter& f) {
  auto params = deserialize_local_logs_query_params(f.params);
  std::vector<SqlParam> binds;
  const std::string where = build_log_filter_clause(*params, binds);
  LocalLogsQueryParams paged = *params;
  paged.limit = 50;
  paged.offset = 0;
  const double players = best_of_two([&] { return discard(run_player_summaries(db, player_summaries_statement(paged))); });
  const double guilds = best_of_two([&] { return discard(run_guild_summaries(db, guild_summaries_statement(paged))); });
  const double bosses = best_of_two([&] { return discard(run_boss_summaries(db, where, binds)); });
  const double detail = best_of_two([&] { return discard(run_boss_detail(db, where, binds, f.boss)); });
  const double counts = best_of_two([&] { return discard(run_summary_counts(db, where, binds)); });
  std::printf("  %-12s written  players %8.0f  guilds %8.0f  bosses %8.0f  detail %8.0f  counts %8.0f\n",
              f.label.c_str(), players, guilds, bosses, detail, counts);
}

// Any commit by another connection that changes a page retires the kept
// passes (one that writes the same values back changes nothing).
void touch(sqlite::Connection& writer) {
  check(writer.exec("UPDATE evtcs SET retry_count = retry_count + 1 WHERE rowid = 1"), "touch");
}

void command_figures(Caller& caller, sqlite::Connection& writer, const Filter& f) {
  auto with = [&](json extra) {
    json params = f.params;
    for (auto& [key, value] : extra.items()) params[key] = value;
    return json{{"params", params}};
  };
  const json page = with({{"limit", 50}, {"offset", 0}});
  const json counts = json{{"params", f.params}};
  std::vector<double> cpu;  // of the best run of each
  auto best_of = [&](const std::vector<std::pair<std::string, json>>& calls) {
    double best = 1e18, best_cpu = 0;
    for (int i = 0; i < 2; ++i) {
      touch(writer);
      const double wall = caller.batch(calls);
      if (wall < best) best = wall, best_cpu = caller.last_cpu_ms();
    }
    cpu.push_back(best_cpu);
    return best;
  };
  auto first = [&](const char* list) { return best_of({{list, page}, {"local_logs_summary_counts", counts}}); };
  const double players = first("local_logs_summary_players");
  const double guilds = first("local_logs_summary_guilds");
  const double bosses = first("local_logs_summary_bosses");
  json detail_args = counts;
  detail_args["logId"] = f.boss;
  const double detail = best_of({{"local_logs_summary_boss_detail", detail_args}});
  std::printf("  %-12s first    players %8.1f  guilds %8.1f  bosses %8.1f  detail %8.1f  (page + counts)\n",
              f.label.c_str(), players, guilds, bosses, detail);
  std::printf("  %-12s  its cpu players %8.1f  guilds %8.1f  bosses %8.1f  detail %8.1f  (every thread)\n",
              f.label.c_str(), cpu[0], cpu[1], cpu[2], cpu[3]);

  // Nothing changed since: another page, another sort, the counts alone.
  caller.batch({{"local_logs_summary_players", page}});
  const double next_page = caller.batch({{"local_logs_summary_players", with({{"limit", 50}, {"offset", 50}})}});
  const double sort = caller.batch(
      {{"local_logs_summary_players", with({{"limit", 50}, {"sortBy", "supportCount"}, {"sortDesc", true}})}});
  const double guild_sort =
      caller.batch({{"local_logs_summary_guilds", with({{"limit", 50}, {"sortBy", "guildName"}})}});
  const double alone = caller.batch({{"local_logs_summary_counts", counts}});
  json args = counts;
  args["logId"] = f.boss;
  const double kept_detail = caller.batch({{"local_logs_summary_boss_detail", args}});
  std::printf("  %-12s kept     page 2 %8.1f  sort %8.1f  guild sort %8.1f  counts %8.1f  detail %8.1f\n",
              f.label.c_str(), next_page, sort, guild_sort, alone, kept_detail);
}

// The engine stores a log a second: each refresh finds a changed database.
void refresh_figures(Caller& caller, sqlite::Connection& writer, const Filter& f, int round) {
  double worst = 0;
  for (int i = 0; i < 3; ++i) {
    // Unique across runs on a reused library.
    const std::string hash = fmt::format("bench-refresh-{}", Clock::now().time_since_epoch().count());
    check(writer.exec(fmt::format(
              "INSERT INTO evtcs (path, hash, status, log_id, start_time_unix, duration_ms, success) VALUES "
              "('/bench/{0}', '{0}', 'parsed', {1}, strftime('%s','now'), 60000, 1);"
              "INSERT INTO evtc_players (evtc_hash, account, character_name, profession_id, guild_id) "
              "SELECT '{0}', account, 'New', 1, NULL FROM (SELECT DISTINCT account FROM evtc_players LIMIT 10);",
              hash, f.boss)),
          "store");
    json page = {{"params", f.params}};
    page["params"]["limit"] = 50;
    worst = std::max(worst, caller.batch({{"local_logs_summary_players", page},
                                          {"local_logs_summary_counts", json{{"params", f.params}}}}));
  }
  std::printf("  %-12s refresh after a stored log, worst of 3: %.1f ms\n", f.label.c_str(), worst);
}

void search_figures(sqlite::Connection& db) {
  for (const char* text : {" MiX ", "a", "zzzz", "_"}) {
    const double written = best_of_two([&] { return discard(run_player_search(db, text, player_search_sql())); });
    const double fast = best_of_two([&] { return discard(run_player_search(db, text, fast_player_search_sql())); });
    std::printf("  search %-8s written %8.1f ms   runs %8.1f ms\n", fmt::format("\"{}\"", text).c_str(), written, fast);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // lines show while it runs, also into a file
  const std::size_t logs = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const fs::path dir =
      argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / fmt::format("brenk-summaries-bench-{}", logs);
  bool runs_only = false;
  std::string only;  // --only=<label>: that filter alone (a profile of one case)
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runs-only") runs_only = true;
    if (arg.starts_with("--only=")) only = arg.substr(7);
  }
  fs::create_directories(dir);
  tools::LibraryOptions library;
  library.logs = logs;
  if (auto made = tools::ensure_library_file(dir, library); !made) {
    std::fprintf(stderr, "library: %s\n", made.error().message.c_str());
    return 1;
  }
  app::App app(app::AppPaths::with_dirs(dir, dir / "config"), std::make_shared<NullEventSink>());
  check(app_db::init_app_db(app), "open");
  sqlite::OpenOptions open;
  open.setup = app_db::connection_pragmas();
  auto reader = sqlite::Connection::open(dir / "brenk.db", open);
  auto writer = sqlite::Connection::open(dir / "brenk.db", open);
  if (!reader || !writer) return 1;
  Caller caller(app);

  std::printf("library %s; machine shared with other engineers' builds: figures are noisy\n",
              (dir / "brenk.db").c_str());
  std::printf("%s logs, %s player rows, %s accounts, %s guilds\n",
              one_text(*reader, "SELECT COUNT(*) FROM evtcs").c_str(),
              one_text(*reader, "SELECT COUNT(*) FROM evtc_players").c_str(),
              one_text(*reader, "SELECT COUNT(DISTINCT account) FROM evtc_players").c_str(),
              one_text(*reader, "SELECT COUNT(DISTINCT guild_id) FROM evtc_players").c_str());

  const std::string boss = one_text(
      *reader, "SELECT log_id FROM evtcs WHERE log_id IS NOT NULL GROUP BY log_id ORDER BY COUNT(*) DESC LIMIT 1");
  const std::string tag =
      one_text(*reader, "SELECT tag_id FROM evtc_tags GROUP BY tag_id ORDER BY COUNT(*) DESC LIMIT 1");
  const std::string month = one_text(
      *reader, "SELECT strftime('%Y-%m', start_time_unix, 'unixepoch', 'localtime') AS m FROM evtcs "
               "WHERE start_time_unix IS NOT NULL GROUP BY m ORDER BY COUNT(*) DESC LIMIT 1");
  const std::string month_end = one_text(*reader, fmt::format("SELECT date('{}-01', '+1 month', '-1 day')", month));
  const std::int64_t top_boss = std::stoll(boss);
  std::vector<Filter> filters = {
      {"no filter", json::object(), top_boss},
      {"one boss", {{"bosses", {top_boss}}}, top_boss},
      {"one tag", {{"tag", tag}}, top_boss},
      {"one month", {{"dateFrom", month + "-01"}, {"dateTo", month_end}}, top_boss},
  };
  if (!only.empty()) std::erase_if(filters, [&](const Filter& f) { return f.label != only; });
  for (const auto& f : filters) {
    std::vector<SqlParam> binds;
    const std::string where = build_log_filter_clause(*deserialize_local_logs_query_params(f.params), binds);
    auto count = prepare_with_binds(*reader, "SELECT COUNT(*) FROM evtcs e " + where, binds);
    const long long n = count && *count->step() ? count->column_int64(0) : -1;
    std::printf("%-12s %s: %lld logs\n", f.label.c_str(), f.params.dump().c_str(), n);
  }

  const bool has_recorder =
      one_text(*reader, "SELECT COUNT(*) FROM evtc_players WHERE account = 'Recorder.0001'") != "0";
  for (int round = has_recorder ? 1 : 0; round < 2; ++round) {
    if (round == 1 && !has_recorder) {
      check(writer->exec("INSERT OR IGNORE INTO evtc_players (evtc_hash, account, character_name, profession_id, is_dps) "
                         "SELECT hash, 'Recorder.0001', 'Recorder', 1 + rowid % 9, 1 FROM evtcs WHERE hash IS NOT NULL"),
            "recorder");
    }
    std::printf("\n== %s (ms)\n", round == 0 ? "as generated" : "with a recorder's account in every log");
    if (!runs_only) {
      for (const auto& f : filters) written_figures(*reader, f);
    }
    for (const auto& f : filters) command_figures(caller, *writer, f);
    for (const auto& f : filters) refresh_figures(caller, *writer, f, round);
    search_figures(*reader);
  }
  std::printf("\npeak RSS %ld MiB\n", max_rss_mib());
  return 0;
}
