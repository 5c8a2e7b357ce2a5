// bench/local_logs/html_report_bench.cpp
//
// The HTML report on a generated library (tools/library_gen, 100,000 logs by
// default): the state and path reads of one log by their literal statements
// with their query plans, the relink of a downloaded log (old-path SELECT,
// row UPDATE, tag UPDATE; rolled back each time), each local-asset pattern
// over a 20 MB report, and local_logs_get_html through the dispatcher on a
// cached 20 MB report that links two 1 MB assets (report read, inlining,
// answer built).
//
//   bench_local_logs_html_report [logs] [data dir to reuse]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/dispatcher.h"
#include "app_db/app_db.h"
#include "library_gen/library_gen.h"
#include "local_logs/html_report.h"
#include "support/sqlite.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace brenk;
using namespace brenk::local_logs;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Ends the whole bench with exit code 1 on the first failure, so no figure is printed for work
// that failed. Callers holding a Result turn it into a Status first.
void check(const Status& status, const char* what) {
  if (!status) {
    std::fprintf(stderr, "%s: %s\n", what, status.error().message.c_str());
    std::exit(1);
  }
}

// Median of `runs` timings of `run`, in milliseconds.
template <class F>
double median_ms(int runs, F&& run) {
  // Needs at least one run, because the median is read from the vector without a check for empty.
  // The loop index goes to the callback, which lets callers use a different path or hash on each
  // run.
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    run(i);
    times.push_back(ms_since(start));
  }
  std::sort(times.begin(), times.end());
  // Seven runs give the fourth smallest time, index 3. An even count takes the upper of the two
  // middle values: 2,000 runs read index 1000, with no averaging.
  return times[times.size() / 2];
}

// EXPLAIN QUERY PLAN only describes the statement, so passing an UPDATE here changes no row. A
// statement that fails to prepare returns its error text, which is then printed in the plan's
// place.
std::string plan(sqlite::Connection& db, const std::string& sql, int params = 1) {
  auto stmt = db.prepare_uncached("EXPLAIN QUERY PLAN " + sql);
  if (!stmt) return stmt.error().message;
  // SQLite numbers parameters from 1. The value is a placeholder; params has to match the question
  // marks in the statement, hence the 2 for both updates.
  for (int i = 1; i <= params; ++i) stmt->bind(i, "x");
  std::string text;
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    // Column 3 holds the readable detail of a plan row. Several rows are joined in order, so steps
    // A and B print as "A; B".
    text += (text.empty() ? "" : "; ") + stmt->column_text(3);
  }
  return text;
}

void write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// On Linux this is the highest resident size of the whole process so far, in KiB. It never falls,
// so it cannot show memory given back between two steps.
long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t logs = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  // This directory is left in place at the end so that a later run can be pointed at it; only the
  // reports folder inside is deleted.
  const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "brenk-html-bench";
  fs::create_directories(dir);
  tools::LibraryOptions library;
  library.logs = logs;
  auto made = tools::ensure_library_file(dir, library);
  check(made ? Status() : Status(made.error()), "library");
  std::printf("machine shared with other engineers' builds and tests: figures are noisy\n");

  sqlite::OpenOptions open;
  open.setup = app_db::connection_pragmas();
  auto db = sqlite::Connection::open(dir / "brenk.db", open);
  check(db ? Status() : Status(db.error()), "open");
  std::vector<std::string> paths;
  {
    // The random order spreads the lookups over the table instead of hitting neighbouring rows. A
    // library of fewer than 2,000 logs gives fewer paths, and the number of timed runs follows the
    // size of the vector.
    auto stmt = db->prepare_uncached("SELECT path FROM evtcs ORDER BY random() LIMIT 2000");
    while (stmt && *stmt->step()) paths.push_back(stmt->column_text(0));
  }
  std::printf("%zu sample paths\n", paths.size());

  // The statements of one call, literal, on warm pages.
  const std::string state_sql = "SELECT COALESCE(status, 'discovered'), hash, html_path FROM evtcs WHERE path = ?";
  // The plans are printed for these literals, but the timings go through select_html_state and
  // select_html_path. If the SQL in those functions changes, the literals have to follow or the
  // plans describe something else.
  const std::string html_sql = "SELECT html_path FROM evtcs WHERE path = ?";
  std::printf("plan select_html_state: %s\n", plan(*db, state_sql).c_str());
  std::printf("plan select_html_path:  %s\n", plan(*db, html_sql).c_str());
  const double state_ms = median_ms(static_cast<int>(paths.size()), [&](int i) {
    auto state = select_html_state(*db, paths[static_cast<size_t>(i)]);
    check(state ? Status() : Status(state.error()), "state");
  });
  const double html_ms = median_ms(static_cast<int>(paths.size()), [&](int i) {
    auto html = select_html_path(*db, paths[static_cast<size_t>(i)]);
    check(html ? Status() : Status(html.error()), "html path");
  });
  std::printf("select_html_state  median %.4f ms\n", state_ms);
  std::printf("select_html_path   median %.4f ms\n", html_ms);

  // The relink's three statements on logs with a hash, each run rolled back.
  const std::string old_sql = "SELECT path FROM evtcs WHERE hash = ? LIMIT 1";
  const std::string row_sql = "UPDATE evtcs SET path = ?, status = 'uploaded' WHERE hash = ?";
  const std::string tags_sql = "UPDATE evtc_tags SET path = ? WHERE path = ?";
  std::printf("plan old path:   %s\n", plan(*db, old_sql).c_str());
  std::printf("plan row update: %s\n", plan(*db, row_sql, 2).c_str());
  std::printf("plan tag move:   %s\n", plan(*db, tags_sql, 2).c_str());
  std::vector<std::string> hashes;
  {
    // Logs without a hash are left out because the relink finds its row by hash.
    auto stmt = db->prepare_uncached("SELECT hash FROM evtcs WHERE hash IS NOT NULL ORDER BY random() LIMIT 200");
    while (stmt && *stmt->step()) hashes.push_back(stmt->column_text(0));
  }
  double relink_total = 0;
  const double relink_ms = median_ms(static_cast<int>(hashes.size()), [&](int i) {
    const std::string& hash = hashes[static_cast<size_t>(i)];
    // IMMEDIATE takes the write lock here, so any wait for it falls before the inner clock starts.
    // It counts in the median, which spans the whole callback, but not in the mean of the
    // statements.
    check(db->exec("BEGIN IMMEDIATE"), "begin");
    auto start = Clock::now();
    auto old = db->prepare(old_sql);
    check(old ? Status() : Status(old.error()), "old path");
    old->bind(1, hash);
    std::string old_path;
    // The old path has to be read before the row update overwrites it, since the tag rows are
    // found by that path and nothing else here still knows it.
    if (auto row = old->step(); row && *row) old_path = old->column_text(0);
    const std::string new_path = "/library/downloaded-zevtc/" + hash + ".zevtc";
    check(db->execute(row_sql, new_path, hash) ? Status() : Status(Error("row update")), "row update");
    check(db->execute(tags_sql, new_path, old_path) ? Status() : Status(Error("tag move")), "tag move");
    relink_total += ms_since(start);
    // Puts the row and its tags back, so each run starts from the same table and the reused
    // library keeps its paths.
    check(db->exec("ROLLBACK"), "rollback");
  });
  std::printf("relink (3 statements, in a transaction)  median %.4f ms incl. begin/rollback, mean statements %.4f ms\n",
              relink_ms, relink_total / static_cast<double>(hashes.size()));

  // A 20 MB report as the parser writes it: a head that links two 1 MB
  // assets, then a body of table rows and inline scripts.
  const fs::path report_dir = dir / "reports";
  fs::create_directories(report_dir);
  // Built from the canonical path, as is the policy root below. The same string goes into the
  // report's links and into inline_local_assets, which has to recognise them.
  const std::string folder_url = *directory_file_url(fs::canonical(report_dir).string());
  write(report_dir / "ei.css", std::string(1 << 20, 'c'));
  write(report_dir / "ei.js", std::string(1 << 20, 'j'));
  std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>r</title>\n";
  html += "<link rel=\"stylesheet\" href=\"" + folder_url + "/ei.css?v=1\">\n";
  html += "<script src=\"" + folder_url + "/ei.js?v=1\"></script>\n</head><body>\n";
  // A row is 82 bytes and a script 42, and the length modulo 64 decides when a script is added.
  // After the first one, a script follows every 19 rows: 42 + 19 * 82 = 1600, a multiple of 64.
  // These scripts have no src, so the script pattern must pass over them.
  while (html.size() < (20u << 20)) {
    html += "<tr class=\"row\"><td>Player.1234</td><td>12345</td><td><span>boon</span></td></tr>\n";
    if (html.size() % 64 < 2) html += "<script>var x = {a:1,b:[1,2,3]};</script>\n";
  }
  html += "</body></html>\n";
  write(report_dir / "fight.html", html);
  std::printf("report %.1f MB, assets 2 x 1 MB\n", static_cast<double>(html.size()) / (1 << 20));

  const double css_ms = median_ms(7, [&](int) {
    size_t n = 0;
    // Each search resumes at the end of the last match, so after the single link near the top the
    // pattern still scans the remaining 20 MB. That long scan without a match is the cost being
    // measured.
    for (auto m = local_stylesheet_regex().find(html); m; m = local_stylesheet_regex().find(html, m->end)) ++n;
    // A count other than one means the pattern missed the link or matched something else, and the
    // timing would be meaningless.
    if (n != 1) std::exit(2);
  });
  const double js_ms = median_ms(7, [&](int) {
    size_t n = 0;
    for (auto m = local_script_regex().find(html); m; m = local_script_regex().find(html, m->end)) ++n;
    // Also shows that none of the inline scripts in the body was taken for a local asset.
    if (n != 1) std::exit(2);
  });
  std::printf("stylesheet pattern over the report  median %.2f ms\n", css_ms);
  std::printf("script pattern over the report      median %.2f ms\n", js_ms);

  const std::string report_path = (report_dir / "fight.html").string();
  const double read_ms = median_ms(7, [&](int) {
    auto text = read_report_file(report_path);
    check(text ? Status() : Status(text.error()), "read");
  });
  LocalAssetPolicy policy;
  policy.roots.push_back(fs::canonical(report_dir).string());
  // Reads the file again on each run because the text is moved into the inliner. The inlining cost
  // alone is roughly this figure less the one for read_report_file.
  const double inline_ms = median_ms(7, [&](int) {
    auto text = read_report_file(report_path, policy.max_total_bytes + 64 * 1024);
    // Replacing two short links with 1 MB assets should make the report longer, so a shorter
    // result ends the bench with its own exit code.
    if (inline_local_assets(std::move(*text), folder_url, policy).size() < html.size()) std::exit(3);
  });
  std::printf("read_report_file (20 MB, UTF-8 checked)  median %.1f ms\n", read_ms);
  std::printf("read_report_file + inline_local_assets  median %.1f ms\n", inline_ms);

  // The command, through the dispatcher, on a row whose report is cached.
  const std::string log = paths.front();
  // Runs outside a transaction and so is committed at once, which makes it visible to the separate
  // connections the app opens next.
  check(db->exec(fmt::format("UPDATE evtcs SET html_path = '{}' WHERE path = '{}'",
                             (report_dir / "fight.html").string(), log)),
        "point the row at the report");
  app::App app(app::AppPaths::with_dirs(dir, dir / "config"), std::make_shared<NullEventSink>());
  check(app_db::init_app_db(app), "open pool");
  // The parse callback always fails. If the command did not find the cached report and asked for a
  // parse, check would end the bench, so a parse can never slip into the timing.
  auto dispatcher = app::Dispatcher::create(app, html_report_commands([](app::App&, std::string) -> asio::awaitable<Status> {
    co_return fail("no parse in this bench");
  }));
  check(dispatcher ? Status() : Status(dispatcher.error()), "dispatcher");
  const long rss_before = max_rss_kib();
  size_t answer_size = 0;
  const double get_ms = median_ms(7, [&](int) {
    // The answer arrives through a callback, and future.get() blocks until then. That makes the
    // timing span the full trip and keeps the promise, captured by reference, alive until it has
    // been set.
    std::promise<Result<app::Json>> answer;
    auto future = answer.get_future();
    dispatcher->invoke("local_logs_get_html", {{"path", log}},
                       [&answer](Result<app::Json> a) { answer.set_value(std::move(a)); });
    auto result = future.get();
    check(result ? Status() : Status(result.error()), "local_logs_get_html");
    // Takes a reference to the string in the answer, so measuring its length adds no 20 MB copy to
    // the timing.
    answer_size = (*result)["content"].get_ref<const std::string&>().size();
  });
  std::printf("local_logs_get_html (cached 20 MB report, 2 x 1 MB assets)  median %.1f ms, answer %.1f MB\n", get_ms,
              static_cast<double>(answer_size) / (1 << 20));
  // The same trip with no report work: one database read through the pool
  // and the hops between the runtime's threads, which a loaded machine
  // stretches.
  const double trip_ms = median_ms(7, [&](int) {
    std::promise<Result<app::Json>> answer;
    auto future = answer.get_future();
    dispatcher->invoke("local_logs_get_html_path", {{"path", log}},
                       [&answer](Result<app::Json> a) { answer.set_value(std::move(a)); });
    auto result = future.get();
    check(result ? Status() : Status(result.error()), "local_logs_get_html_path");
  });
  std::printf("local_logs_get_html_path (the dispatcher's round trip)  median %.1f ms\n", trip_ms);
  // A yardstick for the figures above: reserve makes it one allocation and one pass over the
  // bytes. If this is slow as well, the machine is busy and the report timings are stretched with
  // it.
  const double copy_ms = median_ms(7, [&](int) {
    std::string copy;
    copy.reserve(html.size());
    copy.append(html);
    if (copy.size() != html.size()) std::exit(4);
  });
  std::printf("one fresh 20 MB copy (this machine's memory speed now)  median %.1f ms\n", copy_ms);
  // The earlier value already includes the report and the pattern and inlining runs, so the
  // difference is only what the commands added beyond that peak.
  std::printf("peak RSS %.1f MiB (%.1f MiB before the command runs)\n", max_rss_kib() / 1024.0, rss_before / 1024.0);
  fs::remove_all(report_dir);
  return 0;
}
