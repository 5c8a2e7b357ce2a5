// src/local_logs/download/download.cpp
// The download of a log that only the server still holds.
#include "local_logs/download/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "app/app.h"
#include "support/logging.h"
#include "app/services.h"
#include "app_db/app_db.h"
#include "settings/settings.h"
#include "support/http.h"

namespace brenk::local_logs {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoLibrary =
    "No library directory configured. Please select at least one scan directory in Settings.";
// Logs of the game stay far below this; a larger answer is not a log.
constexpr std::uint64_t kMaxDownloadBytes = 256ull << 20;

spdlog::logger& log() { return logger("app_lib::local_logs::commands"); }

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The first non-empty text of `scanDirectories`, used as written.
Result<fs::path> library_directory(app::App& app) {
  auto dirs = settings::scan_directories(app);
  if (dirs.empty()) return fail("{}", kNoLibrary);
  return fs::path(dirs.front());
}

// Hashes being downloaded by this process. A "{hash}.zevtc.part" that none
// of them owns was left by an earlier run that ended mid-download.
std::mutex& in_flight_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<std::string>& in_flight() {
  static std::set<std::string> hashes;
  return hashes;
}

// The temporary file of one download: created exclusively, removed unless
// renamed into place.
class PartFile {
 public:
  static Result<PartFile> create(fs::path path, std::string hash) {
    {
      std::lock_guard lock(in_flight_mutex());
      if (!in_flight().insert(hash).second) return fail("{}", errno_text(EEXIST));
    }
    PartFile part(std::move(path), std::move(hash));
    std::error_code ignored;
    fs::remove(part.path_, ignored);
    part.fd_ = ::open(part.path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (part.fd_ < 0) return fail("{}", errno_text(errno));
    part.created_ = true;
    return part;
  }
  PartFile(PartFile&& other) noexcept
      : path_(std::move(other.path_)), hash_(std::move(other.hash_)), fd_(std::exchange(other.fd_, -1)),
        created_(std::exchange(other.created_, false)), owns_hash_(std::exchange(other.owns_hash_, false)) {}
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (created_) ::unlink(path_.c_str());
    if (owns_hash_) {
      std::lock_guard lock(in_flight_mutex());
      in_flight().erase(hash_);
    }
  }

  int fd() const { return fd_; }

  // Whether the file starts as a ZIP archive does (a local file header).
  bool starts_as_zip() const {
    char head[4] = {};
    return ::pread(fd_, head, sizeof head, 0) == 4 && std::memcmp(head, "PK\x03\x04", 4) == 0;
  }

  // fsync, close and rename over `target`: the target is either the old
  // file or the whole new one, never a part.
  Status commit(const fs::path& target) {
    if (::fsync(fd_) != 0) return fail("{}", errno_text(errno));
    const int closed = ::close(std::exchange(fd_, -1));
    if (closed != 0) return fail("{}", errno_text(errno));
    if (::rename(path_.c_str(), target.c_str()) != 0) return fail("{}", errno_text(errno));
    created_ = false;
    if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      (void)::fsync(dir);
      ::close(dir);
    }
    return {};
  }

 private:
  PartFile(fs::path path, std::string hash) : path_(std::move(path)), hash_(std::move(hash)), owns_hash_(true) {}
  fs::path path_;
  std::string hash_;
  int fd_ = -1;
  bool created_ = false;
  bool owns_hash_ = false;
};

}  // namespace

bool is_log_hash(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

asio::awaitable<Result<std::string>> download_evtc(app::App& app, std::string hash, std::string cdn_url) {
  // The hash becomes a URL segment and a file name: anything else could
  // name another file ("../x") or another address.
  if (!is_log_hash(hash)) co_return fail("Invalid log hash '{}': expected 64 lower-case hexadecimal digits", hash);
  auto job = [&app] { return library_directory(app); };
  auto library = co_await app.runtime().run_blocking(std::move(job));
  if (!library) co_return library.error();
  const fs::path dir = *library / "downloaded-zevtc";
  std::error_code made;
  if (!fs::is_directory(dir, made)) {
    fs::create_directories(dir, made);
    if (made) co_return fail("Failed to create downloaded-zevtc directory: {}", made.message());
  }

  while (!cdn_url.empty() && cdn_url.back() == '/') cdn_url.pop_back();
  const std::string url = fmt::format("{}/evtc/{}.zevtc", cdn_url, hash);
  const fs::path target = dir / (hash + ".zevtc");
  // The scanner takes only .evtc and .zevtc files: it never sees the part.
  const fs::path part_path = dir / (hash + ".zevtc.part");
  log().info("[download_evtc] hash='{}' url='{}' dest='{}'", hash, url, target.string());

  auto part = PartFile::create(part_path, hash);
  if (!part) {
    log().error("[download_evtc] Failed to write '{}': {}", target.string(), part.error().message);
    co_return fail("Failed to save EVTC to {}: {}", target.string(), part.error().message);
  }
  http::Request request{.url = url,
                        .connect_timeout = std::chrono::seconds(15),
                        .low_speed_bytes = 1024,
                        .low_speed_time = std::chrono::seconds(60),
                        .total_timeout = std::chrono::milliseconds(0),
                        .max_body_bytes = kMaxDownloadBytes,
                        .redirects = http::Redirects::AnyHost,
                        .body_fd = part->fd()};
  auto response = co_await app::http(app).fetch(std::move(request));
  if (!response) {
    log().error("[download_evtc] Request failed for '{}': {}", url, response.error().message);
    co_return fail("Failed to download EVTC: {}", response.error().message);
  }
  if (!response->ok()) {
    log().error("[download_evtc] Server returned {} for '{}'", response->status_text(), url);
    co_return fail("Server returned {} for {}", response->status_text(), url);
  }
  std::optional<std::string> body_error;
  if (response->body_error) {
    body_error = response->body_error->message;
  } else if (!part->starts_as_zip()) {
    // A captive portal or proxy answers 200 with its own page.
    body_error = "the answer is not a zipped log";
  }
  if (body_error) {
    log().error("[download_evtc] Failed to read response body: {}", *body_error);
    co_return fail("Failed to read download response: {}", *body_error);
  }
  const std::uint64_t size = response->body_bytes;
  log().info("[download_evtc] Received {} bytes, writing to '{}'", size, target.string());
  if (auto saved = part->commit(target); !saved) {
    log().error("[download_evtc] Failed to write '{}': {}", target.string(), saved.error().message);
    co_return fail("Failed to save EVTC to {}: {}", target.string(), saved.error().message);
  }
  const std::string new_path = target.string();

  auto relink = [&hash, &new_path](sqlite::Connection& db) -> Status {
    auto moved = relink_downloaded_log(db, hash, new_path);
    if (!moved) return fail("Failed to update downloaded log status: {}", moved.error().message);
    return {};
  };
  auto relinked = co_await app_db::with_connection(app, std::move(relink));
  if (!relinked) co_return relinked.error();
  try {
    app.emit("local_logs:refresh_requested");
  } catch (const std::exception&) {
    // The list refreshes on the next change; the download itself succeeded.
  }
  log().info("[download_evtc] Done — saved {} bytes to '{}'", size, target.string());
  co_return new_path;
}

}  // namespace brenk::local_logs
