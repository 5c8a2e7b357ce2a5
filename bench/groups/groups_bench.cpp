// bench/groups/groups_bench.cpp
//
// Groups and tags on a generated library of 100,000 logs (about a million
// player rows): one group's recomputation (roster groups of about 2,000 and
// 10,000 matching logs, a guild group), get_group_matches for 100 and
// 10,000 logs computed and new, and the bulk tag links for 10,000 logs and
// two tags, each built form beside the literal statement where that one
// finishes in reasonable time. Prints milliseconds, the median of the runs.
//
//   bench_groups [data dir to reuse] [logs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_db/app_db.h"
#include "groups/detail/logs.h"
#include "groups/detail/match_condition.h"
#include "groups/detail/matches.h"
#include "groups/groups.h"
#include "library_gen/library_gen.h"
#include "support/sqlite.h"
#include "tags/detail/bulk.h"
#include "tags/tags.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace brenk;

namespace {

// Median milliseconds of `runs` calls of `f`; `reset` runs before each
// call, untimed.
double median_ms(int runs, const std::function<void()>& f, const std::function<void()>& reset = {}) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    if (reset) reset();
    const auto start = Clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // The odd run counts used below give a true median: 5 runs take index 2, 9 runs index 4, and a
  // single run index 0. `runs` must be at least 1.
  return times[times.size() / 2];
}

// Works for any type that tests as a bool and has error(). It takes the result by reference and
// leaves it whole, so the caller can still read its value afterwards.
template <class R>
void must(const R& result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().message.c_str());
    std::exit(1);
  }
}

// Returns -1 when the statement can't be prepared or has no row, so a -1 in the printed figures
// means no answer and not a count.
int64_t number(sqlite::Connection& db, const std::string& sql) {
  auto stmt = db.prepare_uncached(sql);
  if (!stmt || !*stmt->step()) return -1;
  return stmt->column_int64(0);
}

// Collects the first column of each row; a statement that can't be prepared gives an empty list.
std::vector<std::string> texts(sqlite::Connection& db, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = db.prepare_uncached(sql);
  while (stmt && *stmt->step()) out.push_back(stmt->column_text(0));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "brenk-bench-groups";
  const size_t logs = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
  tools::LibraryOptions library;
  library.logs = logs;
  if (auto made = tools::ensure_library_file(dir, library); !made) {
    return std::fprintf(stderr, "%s\n", made.error().message.c_str()), 1;
  }
  auto opened = sqlite::Connection::open(dir / "brenk.db", {false, false, app_db::connection_pragmas()});
  if (!opened) return std::fprintf(stderr, "%s\n", opened.error().message.c_str()), 1;
  sqlite::Connection& db = *opened;

  // Bench groups: rosters of the accounts that make ~2,000 and ~10,000
  // matching logs, and the guild with the most player rows.
  must(db.exec("DELETE FROM groups WHERE group_id >= 900;"
               "INSERT INTO groups (group_id, name, min_players) VALUES (900, 'bench 2k', 1), (901, 'bench 10k', 1);"
               "INSERT INTO group_members (group_id, account_name) SELECT 900, account FROM "
               "(SELECT DISTINCT account FROM evtc_players ORDER BY account LIMIT 8);"
               "INSERT INTO group_members (group_id, account_name) SELECT 901, account FROM "
               "(SELECT DISTINCT account FROM evtc_players ORDER BY account LIMIT 40);"
               "INSERT INTO groups (group_id, name, min_players, guild_id) SELECT 902, 'bench guild', 2, guild_id "
               "FROM evtc_players WHERE guild_id IS NOT NULL GROUP BY guild_id ORDER BY COUNT(*) DESC LIMIT 1;"),
       "bench groups");
  std::printf("library: %lld logs, %lld player rows (shared, loaded machine: compare within one run)\n",
              static_cast<long long>(number(db, "SELECT COUNT(*) FROM evtcs")),
              static_cast<long long>(number(db, "SELECT COUNT(*) FROM evtc_players")));

  // ---- recompute_group_matches ----
  const std::string literal_sql = groups::detail::recompute_group_matches_literal_sql();
  // These are the bench's own groups. Ids from 900 up are reserved for it and deleted at the start
  // and at the end, so a reused library does not collect them.
  for (int64_t group : {900, 901, 902}) {
    const double built = median_ms(5, [&] { must(groups::recompute_group_matches(db, group), "recompute"); });
    // Counts the rows left by the last timed recomputation, so it has to come before the literal
    // form deletes and rebuilds them.
    const int64_t matched = number(db, fmt::format("SELECT COUNT(*) FROM evtc_group_matches WHERE group_id = {}", group));
    std::string literal = "not run (the rule per log through the guild index)";
    // The guild group skips the literal statement, and the text set above is printed in place of a
    // time.
    if (group != 902) {
      // Run only once because the literal form is slow. The rows of the built form are deleted
      // first, and both the delete and the commit belong to the measured time.
      const double ms = median_ms(1, [&] {
        auto tx = sqlite::Transaction::begin(db);
        must(db.execute("DELETE FROM evtc_group_matches WHERE group_id = ?", group), "delete");
        auto stmt = db.prepare_uncached(literal_sql);
        stmt->bind(1, group);
        must(stmt->run(), "literal recompute");
        must(tx->commit(), "commit");
      });
      literal = fmt::format("{:.1f} ms", ms);
    }
    std::printf("recompute_group_matches group %lld (%lld matching logs): built %.1f ms, literal %s\n",
                static_cast<long long>(group), static_cast<long long>(matched), built, literal.c_str());
  }

  // ---- get_logs_for_group: the total and the first page of 25 ----
  // The group's clause in both statements; the kept list's first call (a
  // fresh cache: what the call after any commit costs) and later calls.
  for (int64_t group : {900, 901, 902}) {
    groups::GroupLogsQueryInput input;
    input.group_id = group;
    int64_t total = 0;
    const double clause = median_ms(5, [&] {
      auto page = groups::select_group_logs(db, input);
      must(page, "get_logs_for_group");
      // The total doesn't depend on the run, so the value from the last one is kept for the
      // printed line.
      total = page->total;
    });
    // Empty at first. median_ms calls the reset before each timed call, so emplace has always made
    // a cache by the time cache->page runs, and each of the five calls meets a new one.
    std::optional<groups::GroupLogsCache> cache;
    const double first = median_ms(5, [&] { must(cache->page(db, input), "get_logs_for_group"); },
                                   [&] { cache.emplace(); });
    // No reset here: all nine calls use the cache that the last first-call run filled. Placed
    // before that measurement, it would have no cache to read.
    const double kept = median_ms(9, [&] { must(cache->page(db, input), "get_logs_for_group"); });
    // An order no index holds: every listed log is looked up and sorted.
    groups::GroupLogsQueryInput by_dps = input;
    by_dps.filters.sort_by = "dps";
    by_dps.filters.sort_desc = true;
    // Emplaces a new cache for each run again, so the list kept for the default order can't
    // shorten the sort by dps.
    const double first_by_dps = median_ms(5, [&] { must(cache->page(db, by_dps), "get_logs_for_group"); },
                                          [&] { cache.emplace(); });
    std::printf("get_logs_for_group group %lld (%lld logs): clause %.1f ms; kept list: first call %.1f ms, "
                "later calls %.1f ms; by dps: first call %.1f ms\n",
                static_cast<long long>(group), static_cast<long long>(total), clause, first, kept, first_by_dps);
  }

  // ---- get_group_matches ----
  const auto all_paths = texts(db, "SELECT path FROM evtcs ORDER BY start_time_unix DESC");
  for (size_t count : {size_t{100}, size_t{10000}}) {
    // The newest `count` logs, since all_paths is sorted by start time descending. The library
    // must hold at least 10,000 logs for the larger round.
    std::vector<std::string> paths(all_paths.begin(), all_paths.begin() + static_cast<long>(count));
    // Makes the logs new again: with their state rows gone, the next call has to compute them.
    // Stored matches go only for groups below 900, so those of the bench groups stay.
    auto forget = [&] {
      must(db.exec("DELETE FROM evtc_group_match_state"), "forget");
      must(db.exec("DELETE FROM evtc_group_matches WHERE group_id < 900"), "forget");
    };
    size_t answered = 0;
    // Each run starts from `forget`, so it pays for computing and storing the matches as well as
    // for reading them.
    const double fresh = median_ms(3, [&] { answered = groups::get_group_matches(db, paths)->size(); }, forget);
    // Has no reset and relies on the last run above having stored the matches. Swapping the two
    // lines would put a computation into the first of these runs.
    const double computed = median_ms(9, [&] { answered = groups::get_group_matches(db, paths)->size(); });
    // The new logs' computation alone: counted in memory, the listed form
    // and the earlier one (500 placeholders per statement), each inside one
    // transaction.
    enum class Form { Counted, Listed, Chunked };
    // Runs one form inside a single transaction, so the three differ in their statements and not
    // in their number of commits. Immediate mode takes SQLite's write lock at the start instead of
    // at the first write.
    auto compute = [&](Form form) {
      auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Immediate);
      if (form == Form::Counted) {
        // All paths travel as one JSON text, so their number does not change the number of
        // parameters. Building that text is part of the measured time.
        must(groups::count_matches_for_listed_paths(db, nlohmann::json(paths).dump()), "counted");
      } else if (form == Form::Listed) {
        must(groups::recompute_matches_for_listed_paths(db, nlohmann::json(paths).dump()), "listed");
      } else {
        // Walks the list in steps of 500, and the min stops the last piece at the end. 10,000
        // paths make 20 calls, 100 paths make one call with 100, and 1,200 would make pieces of
        // 500, 500 and 200.
        for (size_t at = 0; at < paths.size(); at += 500) {
          const auto end = paths.begin() + static_cast<long>(std::min(paths.size(), at + 500));
          must(groups::recompute_matches_for_paths(db, std::vector<std::string>(paths.begin() + static_cast<long>(at), end)),
               "chunk");
        }
      }
      must(tx->commit(), "commit");
    };
    // `forget` runs before each of these calls, so all three forms start from the same state and
    // none profits from matches stored by the one before.
    const double counted = median_ms(3, [&] { compute(Form::Counted); }, forget);
    const double listed = median_ms(3, [&] { compute(Form::Listed); }, forget);
    const double chunked = median_ms(3, [&] { compute(Form::Chunked); }, forget);
    std::printf("  computing %zu new logs alone: counted in memory %.1f ms, listed %.1f ms, per 500 placeholders "
                "%.1f ms\n",
                count, counted, listed, chunked);

    // Its two reads alone, on computed logs.
    const std::string list = nlohmann::json(paths).dump();
    // SQLite produces rows as they are stepped, so the loop goes through to the last one; stopping
    // at the first would leave out most of the cost. The rows themselves are dropped.
    auto read_all = [&](std::string_view sql) {
      auto stmt = db.prepare(sql);
      stmt->bind(1, list);
      while (*stmt->step()) {
      }
    };
    const double uncomputed = median_ms(9, [&] { read_all(groups::detail::uncomputed_sql()); });
    const double stored = median_ms(9, [&] { read_all(groups::detail::stored_matches_sql()); });
    std::printf("get_group_matches %zu logs (%zu with matches): computed %.2f ms (uncomputed read %.2f ms, stored "
                "read %.2f ms), new %.1f ms\n",
                count, answered, computed, uncomputed, stored, fresh);
  }

  // ---- evtc_tags_add_bulk ----
  {
    // 10,000 logs with two tags make 20,000 links for each add or remove.
    std::vector<std::string> paths(all_paths.begin(), all_paths.begin() + 10000);
    const std::vector<std::string> tag_ids = {"bench-tag-a", "bench-tag-b"};
    // The shared prefix bench-tag- lets one statement remove the links of both tags without
    // touching the library's own.
    auto clear = [&] { must(db.exec("DELETE FROM evtc_tags WHERE tag_id LIKE 'bench-tag-%'"), "clear"); };
    // Cleared before each run, since a second add of the same links would find them already
    // present and measure something else.
    const double literal = median_ms(5, [&] { must(tags::detail::link_tags_bulk_literal(db, paths, tag_ids), "add"); }, clear);
    const double built = median_ms(5, [&] { must(tags::link_tags_bulk(db, paths, tag_ids), "add"); }, clear);
    // The reset clears and links again, untimed, so each timed remove has the full 20,000 links to
    // take away. It uses the built add for both remove forms, so they start from equal tables.
    const double remove_literal =
        median_ms(5, [&] { must(tags::detail::unlink_tags_bulk_literal(db, paths, tag_ids), "remove"); },
                  [&] { clear(); must(tags::link_tags_bulk(db, paths, tag_ids), "add"); });
    const double remove_built = median_ms(5, [&] { must(tags::unlink_tags_bulk(db, paths, tag_ids), "remove"); },
                                          [&] { clear(); must(tags::link_tags_bulk(db, paths, tag_ids), "add"); });
    std::printf("evtc_tags_add_bulk 10,000 logs x 2 tags: built %.1f ms, literal %.1f ms; remove: built %.1f ms, "
                "literal %.1f ms\n",
                built, literal, remove_built, remove_literal);
    // With the bench links gone, the most used tag picked below is one of the library's own.
    clear();
  }

  // ---- lists, single reads, tags_delete ----
  {
    // The tag on the most logs is the costliest one to delete, which makes it the case worth
    // timing.
    const std::string tag = texts(db, "SELECT tag_id FROM evtc_tags GROUP BY tag_id ORDER BY COUNT(*) DESC LIMIT 1")[0];
    const double all = median_ms(9, [&] { (void)tags::select_all_tags(db); });
    const double one = median_ms(9, [&] { (void)tags::select_tags_for_log(db, all_paths[5]); });
    const double active = median_ms(9, [&] { (void)tags::select_active_tags(db); });
    const double group_list = median_ms(9, [&] { (void)groups::select_group_rows(db); });
    // Group 901 is the bench roster with up to 40 accounts, the larger of the two.
    const double group_one = median_ms(9, [&] { (void)groups::fetch_group_detail(db, 901); });
    // Counted before the delete, as afterwards no link would be left to count.
    const int64_t carrying = number(db, "SELECT COUNT(*) FROM evtc_tags WHERE tag_id = '" + tag + "'");
    // delete_tag works on real library data, so the tag and its links are copied first. Temporary
    // tables belong to this connection and never reach the database file.
    must(db.exec("CREATE TEMP TABLE saved_links AS SELECT path, tag_id FROM evtc_tags WHERE tag_id = '" + tag +
                 "'; CREATE TEMP TABLE saved_tag AS SELECT * FROM tags WHERE tag_id = '" + tag + "'"),
         "save");
    // Timed once only: a second run would find the tag already gone.
    const double removed = median_ms(1, [&] {
      must(tags::delete_tag(db, tag), "tags_delete");
    });
    // Puts back the tag and its links, then drops the copies, so the library keeps its contents
    // for the next run. SELECT * goes by position, so saved_links must keep the column order of
    // evtc_tags.
    must(db.exec("INSERT INTO evtc_tags SELECT * FROM saved_links; INSERT INTO tags SELECT * FROM saved_tag; "
                 "DROP TABLE saved_links; DROP TABLE saved_tag"),
         "restore");
    std::printf("tags_get_all %.3f ms, tags_get_for_evtc %.3f ms, tags_get_active %.3f ms, get_groups %.3f ms, "
                "get_group %.3f ms; tags_delete on %lld logs %.1f ms\n",
                all, one, active, group_list, group_one, static_cast<long long>(carrying), removed);
  }
  must(db.exec("DELETE FROM evtc_group_matches WHERE group_id >= 900; DELETE FROM groups WHERE group_id >= 900"),
       "clean up");
  return 0;
}
