// src/local_logs/maintenance_commands.cpp
// The disk space of the parser's outputs, and the glue of the maintenance
// commands.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <limits>
#include <memory>

#include "app/app.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "app_db/app_db.h"
#include "local_logs/maintenance.h"
#include "settings/settings.h"
#include "support/directory.h"
#include "support/utf8.h"

namespace brenk::local_logs {
namespace {

// Adds up the disk space of the stored outputs and answers the maintenance commands. One walk,
// driven by a stack of directories still to read, fills one total per suffix; cache_stats runs it
// on the blocking pool and adds the size of the database file. The delete and reset handlers hand
// their work to the functions of maintenance.h and turn the outcome into JSON. saturating_add
// keeps the totals from wrapping: it subtracts b from the maximum before comparing, so the test
// itself cannot overflow, and a = max - 1 with b = 2 gives max.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Lets the unique_ptr close the listing on every way out of a loop turn, the descriptor taken from
// it included.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::vector<FileTotals> sum_files_with_suffixes(const std::filesystem::path& root,
                                                std::span<const std::string_view> suffixes) {
  // One zeroed total per suffix, in the order of `suffixes`. It is returned at this size even when
  // the root is no directory, so callers can index it unchecked.
  std::vector<FileTotals> totals(suffixes.size());
  struct stat root_info {};
  // The root itself may be a link to the folder.
  if (::stat(root.c_str(), &root_info) != 0 || !S_ISDIR(root_info.st_mode)) return totals;
  std::vector<std::string> stack{root.string()};
  std::string lowered;
  while (!stack.empty()) {
    // Moved out rather than referenced: pop_back destroys the element, and the entries below push
    // onto the same vector.
    const std::string dir = std::move(stack.back());
    stack.pop_back();
    std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
    if (!listing) continue;
    // Owned by `listing`, so it must not be closed here. Lookups relative to it need no full path
    // per file.
    const int fd = ::dirfd(listing.get());
    // A listing that breaks off counts as far as it got.
    (void)for_each_dir_entry(listing.get(), [&](const dirent& entry) {
      const std::string_view name = entry.d_name;
      unsigned char type = entry.d_type;
      struct stat info {};
      bool have_info = false;
      // Some file systems do not report a type, so the entry's own mode decides. What is neither
      // directory nor regular file stays DT_UNKNOWN and is dropped below.
      if (type == DT_UNKNOWN) {
        if (::fstatat(fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
        have_info = true;
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        // Links are never followed, so no folder is visited twice.
        stack.push_back(dir + "/" + std::string(name));
        return;
      }
      if (type != DT_REG || !is_valid_utf8(name)) return;
      lowered.assign(name);
      for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      // A match does not end the loop, so a file counts for each suffix it ends in: "a.json.gz"
      // would add to both ".gz" and ".json.gz". Only the name was lowered, so suffixes have to be
      // passed in lower case; ".HTML" would match nothing.
      for (size_t i = 0; i < suffixes.size(); ++i) {
        if (!std::string_view(lowered).ends_with(suffixes[i])) continue;
        // Metadata only for names that count.
        if (!have_info && ::fstatat(fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) break;
        have_info = true;
        // The entry may have been replaced since it was listed, so the fresh mode has the last
        // word.
        if (!S_ISREG(info.st_mode)) break;
        totals[i].bytes = saturating_add(totals[i].bytes, static_cast<uint64_t>(info.st_size));
        totals[i].count = saturating_add(totals[i].count, 1);
      }
    });
  }
  return totals;
}

FileTotals sum_files_with_suffix(const std::filesystem::path& root, std::string_view suffix) {
  return sum_files_with_suffixes(root, std::span<const std::string_view>(&suffix, 1)).front();
}

namespace {

using app::Json;

asio::awaitable<Result<Json>> cache_stats(app::App& app, nlohmann::json) {
  auto dir = settings::get_log_data_cache_dir(app);
  if (!dir) co_return std::move(dir).error();
  // Unlike the cache folder, a database path that cannot be had does not fail the command; dbBytes
  // is then 0.
  auto db_path = app_db::app_db_path(app);
  // The walk owns both paths, so it uses nothing of the coroutine or the app while on the blocking
  // pool.
  auto walk = [root = std::move(*dir), db_path = std::move(db_path)] {
    // The order fixes the meaning of totals[0] and totals[1] below. Plain ".json" files are not
    // counted.
    static constexpr std::string_view kSuffixes[] = {".json.gz", ".html"};
    const auto totals = sum_files_with_suffixes(root, kSuffixes);
    struct stat info {};
    // The database file, through a link if it is one; 0 when it cannot be seen.
    const uint64_t db_bytes =
        db_path && ::stat(db_path->c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    Json j = Json::object();
    j["eiJsonBytes"] = totals[0].bytes;
    j["eiJsonCount"] = totals[0].count;
    j["htmlBytes"] = totals[1].bytes;
    j["htmlCount"] = totals[1].count;
    j["dbBytes"] = db_bytes;
    return j;
  };
  co_return co_await app.runtime().run_blocking(std::move(walk));
}

asio::awaitable<Result<Json>> delete_command(app::App& app, nlohmann::json args) {
  auto path = app::arg<std::string>(args, "local_logs_delete", "path");
  if (!path) co_return path.error();
  auto delete_file = app::arg<bool>(args, "local_logs_delete", "deleteFile");
  if (!delete_file) co_return delete_file.error();
  // The path goes on as received: the deletion itself refuses what is not
  // a log.
  auto done = co_await delete_local_log(app, std::move(*path), *delete_file);
  if (!done) co_return std::move(done).error();
  co_return Json(nullptr);
}

using Count = asio::awaitable<Result<int64_t>> (*)(app::App&, AnnounceStatus);

asio::awaitable<Result<Json>> count_answer(app::App& app, Count run, AnnounceStatus announce) {
  auto n = co_await run(app, announce);
  if (!n) co_return std::move(n).error();
  co_return Json(*n);
}

}  // namespace

std::vector<app::CommandSpec> maintenance_commands(AnnounceStatus announce) {
  std::vector<app::CommandSpec> commands;
  commands.push_back(app::task_command("local_logs_get_cache_stats", cache_stats));
  commands.push_back(app::task_command("local_logs_delete", delete_command));
  // The lambda is no coroutine itself: it passes `announce` by value into count_answer, whose
  // frame keeps its own copy, so the running command does not depend on the lambda's captures.
  commands.push_back(app::task_command("local_logs_reset_failed", [announce](app::App& app, nlohmann::json) {
    return count_answer(app, reset_failed, announce);
  }));
  commands.push_back(app::task_command("local_logs_delete_failed", [announce](app::App& app, nlohmann::json) {
    return count_answer(app, delete_failed_logs, announce);
  }));
  return commands;
}

}  // namespace brenk::local_logs
