// bench/local_logs/maintenance_bench.cpp
//
// The log report and the library's upkeep on a generated library
// (tools/library_gen, 100,000 logs by default), every command through the
// dispatcher of a full application:
//   - the report by hash, path and id: the first (which reads the table for
//     the other-recordings index) and warm ones, beside the written
//     other-recordings statement alone; then a report with an 8 MB parser
//     document, the document's read and the report's JSON writing;
//   - local_logs_reset_failed on the library's failed logs (about 3,000);
//   - one local_logs_delete of a log with its source and two outputs on
//     disk, events included;
//   - local_logs_delete_failed on the failed logs, sources on disk, best of
//     two;
//   - local_logs_get_cache_stats over 200,000 outputs (half .html, half
//     .json.gz) against one bare walk by find.
// Prints milliseconds and the load average before and after.
//
//   bench_local_logs_maintenance [logs] [data dir to reuse] [parts]
// where parts picks some of report,reset,delete,failed,cache (all by
// default), e.g. "reset" alone. Delete and failed remove the library's
// failed logs: reset before them, or on a fresh copy of the library.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/dispatcher.h"
#include "app/prewritten.h"
#include "app_db/app_db.h"
#include "ei_json_gen/ei_json_gen.h"
#include "engine/engine.h"
#include "library_gen/library_gen.h"
#include "local_logs/report.h"
#include "settings/settings.h"
#include "shell/shell.h"
#include "support/sqlite.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace brenk;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Ends the process at once. main's clean-up is then not reached, so the work directory stays on
// disk for a look at what went wrong.
void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
  }
}

// Takes any result type that tests as a bool and has error().message. The joined message is built
// only after a failure.
template <class R>
void must(const R& result, const std::string& what) {
  if (!result) check(false, what + ": " + result.error().message);
}

// Sorts its own copy, so the caller's list keeps the order of the rounds. Needs at least one time.
// For an even count it takes the upper of the two middle values: of 200 times, the one at index
// 100.
double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The stream closes when the function returns, so the file is written out before a timed command
// looks for it.
void write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Counts the events by name.
class CountingSink final : public EventSink {
 public:
  // The lock allows events to arrive on another thread than the one that reads the counts.
  void emit(std::string_view name, const nlohmann::json&) override {
    std::lock_guard lock(mutex_);
    ++counts_[std::string(name)];
  }
  int count(const std::string& name) {
    std::lock_guard lock(mutex_);
    // A name not seen yet is added with 0, so asking for it is valid, but it also means that
    // reading changes the map and needs the lock.
    return counts_[name];
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> counts_;
};

// A full application on the library's directory, driven by command name. The constructor registers
// the engine's state, opens the database and then builds the dispatcher over every command; a
// failure in the last two ends the program.
class Bench {
 public:
  Bench(const fs::path& dir, std::shared_ptr<CountingSink> sink)
      : app_(app::AppPaths::with_dirs(dir, dir / "config"), sink) {
    engine::register_engine_state(app_);
    must(shell::open_database(app_), "open the database");
    auto dispatcher = app::Dispatcher::create(app_, shell::all_commands());
    must(dispatcher, "dispatcher");
    dispatcher_.emplace(std::move(*dispatcher));
  }
  // Turns the dispatcher's callback into a blocking call. The callback holds the local promise by
  // reference, which works because get() waits until the answer is set. A failed command comes
  // back as a result, and the caller decides what to do with it.
  Result<app::Json> call(std::string_view name, nlohmann::json args) {
    std::promise<Result<app::Json>> answer;
    auto future = answer.get_future();
    dispatcher_->invoke(name, std::move(args), [&answer](Result<app::Json> a) { answer.set_value(std::move(a)); });
    return future.get();
  }
  // Milliseconds of one call, which must succeed.
  double timed(std::string_view name, nlohmann::json args) {
    const auto start = Clock::now();
    auto answer = call(name, std::move(args));
    // Taken before the answer is checked, so the check is not part of the figure. The time does
    // include the passage through the dispatcher and back.
    const double ms = ms_since(start);
    must(answer, std::string(name));
    return ms;
  }
  app::App& app() { return app_; }

 private:
  app::App app_;
  // Optional because it can only be built once the database is open. Declared after app_, it is
  // destroyed before the application it was created from.
  std::optional<app::Dispatcher> dispatcher_;
};

// Gives the first column of every row, and an empty list if the statement cannot be prepared.
// Callers that take element 0 therefore use statements sure to yield a row, such as an aggregate
// or the lookup of a hash just read.
std::vector<std::string> texts(sqlite::Connection& db, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = db.prepare_uncached(sql);
  while (stmt && *stmt->step()) out.push_back(stmt->column_text(0));
  return out;
}

void exec(sqlite::Connection& db, const std::string& sql) { must(db.exec(sql), sql); }

// Runs from cold to warm: the written statement alone, the first report, the warm reports, then
// one with a document. The bounds set first use integer division, so rowids 3, 4 and 5 all get
// 'pov-1'; rows without a hash keep theirs.
void reports(Bench& bench, sqlite::Connection& db, const fs::path& work) {
  // Recordings of one fight in threes: the first 3,000 rows share their
  // lower bound.
  exec(db, "UPDATE evtcs SET hash_lower_bound = 'pov-' || (rowid / 3) WHERE rowid <= 3000 AND hash IS NOT NULL");
  // The first hundred come from the rows grouped above, the second hundred from the whole library,
  // so a hash may appear in both.
  const auto shared = texts(db, "SELECT hash FROM evtcs WHERE rowid <= 3000 AND hash IS NOT NULL ORDER BY random() LIMIT 100");
  const auto others = texts(db, "SELECT hash FROM evtcs WHERE hash IS NOT NULL ORDER BY random() LIMIT 100");
  std::vector<std::string> hashes = shared;
  hashes.insert(hashes.end(), others.begin(), others.end());

  std::vector<double> literal;
  // The first five hashes all come from the grouped rows. The row with the bounds is loaded
  // outside the timing, which leaves the search for the other recordings alone.
  for (size_t i = 0; i < 5; ++i) {
    auto row = local_logs::load_report_row(db, "hash", hashes[i]);
    must(row, "report row");
    const auto start = Clock::now();
    must(local_logs::select_report_povs(db, hashes[i], row->hash_lower_bound, row->hash_upper_bound), "povs");
    literal.push_back(ms_since(start));
  }
  std::printf("other recordings, written statement alone: median %.1f ms (5 logs)\n", median(literal));

  // Must be the first report sent through the application, since it pays for the index that the
  // loop below finds ready. The timings above did not go through the application: they called
  // local_logs directly on this connection.
  const double first = bench.timed("local_logs_get_report_by_hash", {{"hash", hashes.back()}});
  std::printf("first report after start (builds the index): %.1f ms\n", first);
  std::vector<double> by_hash, by_path, by_id;
  size_t with_povs = 0;
  for (const auto& hash : hashes) {
    // Looked up before the timings, so none of the three includes it.
    const std::string path = texts(db, "SELECT path FROM evtcs WHERE hash = '" + hash + "'")[0];
    by_hash.push_back(bench.timed("local_logs_get_report_by_hash", {{"hash", hash}}));
    by_path.push_back(bench.timed("local_logs_get_report_by_path", {{"path", path}}));
    // Uses call and not timed because the answer itself is needed below.
    const auto start = Clock::now();
    auto answer = bench.call("local_logs_get_report_by_id", {{"id", hash}});
    by_id.push_back(ms_since(start));
    must(answer, "by id");
    // An empty list is written as [] and does not match; only a list with at least one object
    // counts.
    if (app::answer_text(*answer).find("\"povs\":[{") != std::string::npos) ++with_povs;
  }
  std::printf("report without document, warm (%zu logs, %zu with other recordings): by hash %.2f ms, by path %.2f ms, "
              "by id %.2f ms (medians)\n",
              hashes.size(), with_povs, median(by_hash), median(by_path), median(by_id));

  // A parser document of about 8 MB.
  ei_json_gen::Options options;
  // 8u << 20 is 8,388,608 bytes. The printed size is divided by 1 << 20 as well, so the target
  // reads as 8.0 MB.
  options.target_bytes = 8u << 20;
  const std::string document = ei_json_gen::generate(options);
  const fs::path json_path = work / "report.json";
  write(json_path, document);
  const std::string hash = hashes.front();
  // The statement commits on its own, so the application's separate connections see the document
  // from the next report on.
  exec(db, "UPDATE evtcs SET json_path = '" + json_path.string() + "' WHERE hash = '" + hash + "'");
  std::vector<double> whole, read, written;
  for (int i = 0; i < 5; ++i) {
    // Each round takes the whole command first, then its two heavy steps directly, without
    // dispatcher or database, to show where the command's time goes.
    whole.push_back(bench.timed("local_logs_get_report_by_hash", {{"hash", hash}}));
    auto start = Clock::now();
    auto doc = local_logs::read_report_document(json_path.string());
    read.push_back(ms_since(start));
    check(doc.has_value(), "document");
    // Apart from the document the report keeps its default values, so the writing time is almost
    // entirely that of the document.
    local_logs::LocalLogReport report;
    local_logs::attach_report_document(report, std::move(*doc));
    start = Clock::now();
    const std::string text = local_logs::serialize_local_log_report(report);
    written.push_back(ms_since(start));
  }
  std::printf("report with a %.1f MB document: %.1f ms; the document read %.1f ms, the report written %.1f ms "
              "(medians)\n",
              static_cast<double>(document.size()) / (1 << 20), median(whole), median(read), median(written));
  // The link is cleared before the file goes, so no row points to a document that has been
  // removed.
  exec(db, "UPDATE evtcs SET json_path = NULL WHERE hash = '" + hash + "'");
  fs::remove(json_path);
}

// The paths are saved before the first reset, because afterwards the status no longer tells which
// logs had failed. json_group_array packs them into one text, which fail_again unpacks with
// json_each as a single bound value.
void reset_failed(Bench& bench, sqlite::Connection& db) {
  const auto failed = texts(db, "SELECT json_group_array(path) FROM evtcs WHERE status = 'failed'")[0];
  const auto count = texts(db, "SELECT COUNT(*) FROM evtcs WHERE status = 'failed'")[0];
  // The logs are failed again through the application's own connections, as
  // the engine fails them: a write from another connection would make the
  // next status snapshot count every row again, which no reset in the
  // running application pays.
  auto fail_again = [&failed](sqlite::Connection& pooled) -> Status {
    auto changed = pooled.execute(
        "UPDATE evtcs SET status = 'failed', retry_count = 3, last_error = 'EI exited with status 1' "
        "WHERE path IN (SELECT value FROM json_each(?))",
        failed);
    if (!changed) return changed.error();
    return {};
  };
  // The running application has long since built a status snapshot, which
  // loaded the status figures that every later one keeps up to date.
  bench.timed("engine_get_status", nlohmann::json::object());
  std::vector<double> times;
  for (int i = 0; i < 9; ++i) {
    // Only the reset is timed; failing the logs again stands outside. It follows the last round
    // too, so the failed logs are there again for the later parts.
    times.push_back(bench.timed("local_logs_reset_failed", nlohmann::json::object()));
    must(bench.app().runtime().block_on(app_db::with_connection(bench.app(), fail_again)), "fail the logs again");
  }
  std::printf("local_logs_reset_failed on %s logs: median %.1f ms (rounds:", count.c_str(), median(times));
  for (double t : times) std::printf(" %.1f", t);
  std::printf(")\n");
}

// Points 40 random parsed logs at files made here, deletes them one by one through the command,
// and checks both the events and the disk.
void delete_one(Bench& bench, sqlite::Connection& db, const std::shared_ptr<CountingSink>& sink,
                const fs::path& work) {
  const fs::path folder = work / "one";
  fs::create_directories(folder);
  const auto paths = texts(db, "SELECT path FROM evtcs WHERE status = 'parsed' ORDER BY random() LIMIT 40");
  std::vector<std::string> moved;
  for (size_t i = 0; i < paths.size(); ++i) {
    const fs::path source = folder / fmt::format("{}.zevtc", i);
    write(source, std::string(200000, 'e'));
    write(folder / fmt::format("{}.html", i), std::string(50000, 'h'));
    write(folder / fmt::format("{}.json.gz", i), std::string(20000, 'j'));
    // The old path finds the row and is replaced in the same statement, so from here on the log is
    // known only by its new path.
    auto stmt = db.prepare_uncached("UPDATE evtcs SET path = ?1, html_path = ?2, json_path = ?3 WHERE path = ?4");
    stmt->bind_all(source.string(), (folder / fmt::format("{}.html", i)).string(),
                   (folder / fmt::format("{}.json.gz", i)).string(), paths[i]);
    must(stmt->run(), "move a log");
    moved.push_back(source.string());
  }
  // The sink lives as long as the application and may already hold such events, so only the
  // difference counts.
  const int before = sink->count("local_logs:row_deleted");
  std::vector<double> times;
  for (const auto& path : moved) times.push_back(bench.timed("local_logs_delete", {{"path", path}, {"deleteFile", true}}));
  // Read straight after the last answer, so the check passes only if each deletion has sent its
  // event by then: 40 deletions, 40 events.
  check(sink->count("local_logs:row_deleted") - before == static_cast<int>(moved.size()), "one event per deletion");
  // The folder held only the sources and outputs made above, so an empty folder shows that all
  // three files of every log are gone.
  check(fs::is_empty(folder), "every file removed");
  std::printf("local_logs_delete with source and two outputs, events included: median %.2f ms, slowest %.2f ms "
              "(%zu logs)\n",
              median(times), *std::max_element(times.begin(), times.end()), times.size());
}

// Every run needs the failed logs and their sources back, so the rows are kept in a temporary
// table and inserted again. That table belongs to this connection alone; the application does not
// see it.
void delete_failed(Bench& bench, sqlite::Connection& db, const fs::path& work) {
  const fs::path folder = work / "failed";
  exec(db, "DROP TABLE IF EXISTS temp.saved; CREATE TEMP TABLE saved AS SELECT * FROM evtcs WHERE status = 'failed'");
  // The new table numbers its rows from 1, which gives each log a file of its own: failed/1.zevtc,
  // failed/2.zevtc and so on.
  exec(db, "UPDATE temp.saved SET path = '" + folder.string() + "/' || rowid || '.zevtc'");
  // Comes after the copy is made. With the old rows gone, the failed logs the command meets are
  // only the copies, whose sources lie in this folder.
  exec(db, "DELETE FROM evtcs WHERE status = 'failed'");
  std::vector<double> times;
  std::string answer;
  for (int run = 0; run < 2; ++run) {
    fs::create_directories(folder);
    for (const auto& path : texts(db, "SELECT path FROM temp.saved")) write(path, std::string(100000, 'f'));
    // SELECT * fits because the saved table was created from evtcs and has its columns in the same
    // order. The files are written first, so every row has its source when the command starts.
    exec(db, "INSERT INTO evtcs SELECT * FROM temp.saved");
    const auto start = Clock::now();
    auto deleted = bench.call("local_logs_delete_failed", nlohmann::json::object());
    times.push_back(ms_since(start));
    must(deleted, "local_logs_delete_failed");
    answer = deleted->dump();
    check(fs::is_empty(folder), "every failed source removed");
  }
  std::printf("local_logs_delete_failed on %s logs with their sources: best of two %.1f ms (%.1f, %.1f)\n",
              answer.c_str(), std::min(times[0], times[1]), times[0], times[1]);
}

// 200 folders with 500 pairs each make the 200,000 outputs. At 100 and 60 bytes a pair they hold
// 16,000,000 bytes, a figure to hold the printed answer against.
void cache_stats(Bench& bench, const fs::path& work) {
  const fs::path cache = work / "cache";
  const auto start = Clock::now();
  for (int folder = 0; folder < 200; ++folder) {
    const fs::path dir = cache / fmt::format("{:03}", folder);
    fs::create_directories(dir);
    for (int i = 0; i < 500; ++i) {
      write(dir / fmt::format("{}.html", i), std::string(100, 'h'));
      write(dir / fmt::format("{}.json.gz", i), std::string(60, 'j'));
    }
  }
  std::printf("200,000 outputs written in %.1f s\n", ms_since(start) / 1000);
  auto& settings = bench.app().settings();
  // The settings are opened, changed and saved before the first call, so that the command measures
  // the tree just written.
  must(settings.open(), "settings");
  settings.set("logDataCacheDirectory", cache.string());
  must(settings.save(), "settings");

  std::vector<double> stats, walk;
  std::string answer;
  for (int i = 0; i < 5; ++i) {
    // The command and find take turns within each round, so a change in the machine's load or in
    // the file cache touches both medians alike.
    auto t = Clock::now();
    auto figures = bench.call("local_logs_get_cache_stats", nlohmann::json::object());
    stats.push_back(ms_since(t));
    must(figures, "local_logs_get_cache_stats");
    answer = figures->dump();
    t = Clock::now();
    // The time includes starting a shell and find itself. The listing goes to /dev/null, and any
    // exit status other than 0 ends the bench.
    check(std::system(("find '" + cache.string() + "' -type f -printf '%s\\n' > /dev/null").c_str()) == 0, "find");
    walk.push_back(ms_since(t));
  }
  std::printf("local_logs_get_cache_stats over 200,000 outputs: median %.1f ms; find -printf '%%s' (one bare walk): "
              "median %.1f ms; ratio %.2f\n  %s\n",
              median(stats), median(walk), median(stats) / median(walk), answer.c_str());
  fs::remove_all(cache);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t logs = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "brenk-maintenance-bench";
  fs::create_directories(dir);
  tools::LibraryOptions library;
  library.logs = logs;
  // The library has to exist before both the connection below and the application open it.
  must(tools::ensure_library_file(dir, library), "library");
  std::printf("load average before: %s (machine shared with other engineers' builds and tests)\n",
              load_average().c_str());
  const fs::path work = dir / "work";
  fs::create_directories(work);
  sqlite::OpenOptions open;
  open.setup = app_db::connection_pragmas();
  auto db = sqlite::Connection::open(dir / "brenk.db", open);
  must(db, "open");
  // This connection shares the database file with the application's own. When one of those holds
  // the lock, a statement here waits up to 30 seconds before it fails.
  exec(*db, "PRAGMA busy_timeout = 30000");
  const std::string parts = argc > 3 ? argv[3] : "report,reset,delete,failed,cache";
  auto wanted = [&parts](const std::string& part) {
    // The commas on both sides make whole names match: "failed" is found in ",reset,failed," but
    // "fail" is not.
    return ("," + parts + ",").find("," + part + ",") != std::string::npos;
  };
  auto sink = std::make_shared<CountingSink>();
  {
    // The block ends the application before the last load average is read and before its work
    // files are removed. The parts run in this order however the argument lists them, and share
    // one application.
    Bench bench(dir, sink);
    if (wanted("report")) reports(bench, *db, work);
    if (wanted("reset")) reset_failed(bench, *db);
    if (wanted("delete")) delete_one(bench, *db, sink, work);
    if (wanted("failed")) delete_failed(bench, *db, work);
    if (wanted("cache")) cache_stats(bench, work);
  }
  std::printf("load average after: %s\n", load_average().c_str());
  // Only the work directory goes; the library stays in `dir` for the next run.
  fs::remove_all(work);
  return 0;
}
