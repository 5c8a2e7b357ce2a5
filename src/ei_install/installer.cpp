// src/ei_install/installer.cpp
// One installation of the parser from its source release: SDK, download,
// unpacking, build, start script, and the swap into the installation folder.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "app/app.h"
#include "support/logging.h"
#include "app/services.h"
#include "ei_install/detail.h"
#include "ei_install/ei_install.h"
#include "support/service_addresses.h"
#include "support/utf8.h"

namespace brenk::ei_install {
namespace fs = std::filesystem;

namespace {

// Far above any real source release (tens of MB); checked against the
// announced length before the body is read.
constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t(512) << 20;
// Counts requests, not redirects followed: hops 0 to 3 may go on to another address, and a
// redirect answered to hop 4 ends the download.
constexpr int kMaxArchiveRedirects = 5;
// These two lines are also the mark by which check_install_dir_replaceable knows an earlier
// installation. If either changes, a non-empty folder outside the default place that holds the old
// script is no longer recognised and is refused.
constexpr const char* kScriptLine1 = "#!/bin/sh";
// Finds the script's own folder at run time, so the tree can be built in one place and moved to
// another. The raw string needs its own delimiter because the text itself contains a parenthesis
// followed by a quote.
constexpr const char* kScriptLine2 = R"script(SCRIPT_DIR="$(cd "$(dirname "$0")" && pwd)")script";

spdlog::logger& log() { return logger("app_lib::ei_process::installer"); }

std::string os_text(int error) { return detail::os_error_text(error); }

// The temporary folder for one installation: private (0700, a fresh name
// nobody else can have made), removed on every way out by remove_blocking.
Result<fs::path> make_temp_build_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  // Only an absolute TMPDIR is used; unset, empty or relative (such as "build") falls back to
  // /tmp.
  fs::path base = tmpdir != nullptr && tmpdir[0] == '/' ? fs::path(tmpdir) : fs::path("/tmp");
  std::error_code error;
  fs::create_directories(base, error);
  if (error) return fail("Failed to create temp directory: {}", error.message());
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // mkdtemp replaces the six X in place, so the pattern has to be a writable string and afterwards
  // holds the real folder name. The time in it only helps to tell folders apart; mkdtemp itself
  // makes the name unique.
  std::string pattern = (base / fmt::format("brenk-ei-build-{}-XXXXXX", secs < 0 ? 0 : secs)).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail("Failed to create temp directory: {}", os_text(errno));
  return fs::path(pattern);
}

// Errors are dropped because this is cleanup: a leftover folder must not replace the result the
// caller is about to report. A path that does not exist is no error either.
void remove_tree_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// equivalent compares the folders themselves, so two paths that meet through a link match. When it
// cannot, for instance because one is missing, the texts are compared after normalising:
// "/data/x/../ei" equals "/data/ei".
bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code error;
  if (fs::equivalent(a, b, error)) return true;
  return a.lexically_normal() == b.lexically_normal();
}

std::string first_two_lines(const fs::path& file) {
  // The folder may be a user's own, so the name could be anything: a link is not followed, and
  // O_NONBLOCK keeps the open from hanging on a named pipe.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  char buffer[512];
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (got <= 0) return {};
  std::string_view text(buffer, static_cast<std::size_t>(got));
  auto first = text.find('\n');
  if (first == std::string_view::npos) return {};
  auto second = text.find('\n', first + 1);
  if (second == std::string_view::npos) return {};
  // Both newlines are kept, as the caller compares with text that ends in one. A missing file or
  // one without two complete lines within the bytes read gives an empty string, which never equals
  // the mark.
  return std::string(text.substr(0, second + 1));
}

// Follows redirects itself, one request per round, so that each new address is checked before it
// is contacted. `file` is a reference held by a coroutine, so the caller must keep the path alive
// until the await ends.
asio::awaitable<Status> download_archive(app::App& app, std::string url, const fs::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) co_return fail("Failed to create file: {}", os_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The slash closes the host part: without it, a longer host name that merely begins with the
  // same text would pass the starts_with test below.
  const std::string archive_host = app::services(app).base(ServiceAddresses::kArchive) + "/";
  for (int hop = 0;; ++hop) {
    // A redirect's own body went into the file too.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
      co_return fail("Failed to write file: {}", os_text(errno));
    }
    auto request = ei_process::with_desktop_user_agent(http::Request{.url = url,
                                                         .total_timeout = std::chrono::milliseconds(0),
                                                         .max_body_bytes = kMaxArchiveBytes,
                                                         .redirects = http::Redirects::None,
                                                         .body_fd = fd});
    auto response = co_await app::http(app).fetch(std::move(request));
    if (!response) co_return fail("Download request failed: {}", response.error().message);
    auto location = response->header("Location");
    // A 3xx answer without a Location header is not followed; it falls through to the status test
    // below.
    if (response->status >= 300 && response->status <= 399 && location) {
      // Only the source host's archive server may serve the archive.
      std::string next(*location);
      if (hop + 1 >= kMaxArchiveRedirects || !next.starts_with(archive_host) || !http::check_url(next, false)) {
        co_return fail("Download request failed: {}", "redirected away from the archive host");
      }
      url = std::move(next);
      continue;
    }
    if (!response->ok()) co_return fail("Download returned status: {}", response->status_text());
    // The body can break off after a good status line, so a response alone does not prove that the
    // file is complete.
    if (response->body_error) co_return fail("Download failed: {}", response->body_error->message);
    co_return Status();
  }
}

}  // namespace

nlohmann::ordered_json to_json(const EiDownloadProgress& progress) {
  nlohmann::ordered_json out;
  out["type"] = progress.type;
  // Without a message the key is still written, as null, so each payload has the same four keys.
  out["message"] = progress.message ? nlohmann::ordered_json(*progress.message) : nlohmann::ordered_json(nullptr);
  out["stage"] = progress.stage;
  out["progress"] = progress.progress;
  return out;
}

void emit_ei_download_progress(app::App& app, const EiDownloadProgress& progress) {
  app.emit("ei:download-progress", to_json(progress));
}

void emit_ei_status(app::App& app, std::string_view message, std::string_view stage, double progress) {
  emit_ei_download_progress(app, {"status", std::string(message), std::string(stage), progress});
}

void emit_ei_progress(app::App& app, std::string_view stage, double progress) {
  emit_ei_download_progress(app, {"progress", std::nullopt, std::string(stage), progress});
}

std::string ei_start_script(std::string_view dotnet) {
  std::string quoted;
  for (char c : dotnet) {
    // These four characters keep a special meaning inside the shell's double quotes, so each gets
    // a backslash: /opt/a$b becomes /opt/a\$b and is not expanded as a variable.
    if (c == '\\' || c == '"' || c == '$' || c == '`') quoted.push_back('\\');
    quoted.push_back(c);
  }
  // exec puts the parser in the shell's place, so it keeps the process id the caller started and
  // returns its own exit status; "$@" hands on arguments with blanks unsplit. The two marker lines
  // must stay first, since only they are compared later.
  return fmt::format("{}\n{}\nexec \"{}\" \"$SCRIPT_DIR/GuildWars2EliteInsights-CLI.dll\" \"$@\"\n", kScriptLine1,
                     kScriptLine2, quoted);
}

Status check_install_dir_replaceable(const fs::path& dir, const fs::path& default_dir) {
  std::error_code error;
  // The default folder passes whatever it holds; the tests below are for folders chosen elsewhere.
  if (!fs::exists(dir, error) || same_folder(dir, default_dir)) return {};
  if (fs::is_directory(dir, error) && fs::is_empty(dir, error) && !error) return {};
  // Only two lines are compared because the third holds the `dotnet` path, which may differ from
  // one installation to the next.
  if (first_two_lines(dir / ei_process::kEiExecutableName) ==
      fmt::format("{}\n{}\n", kScriptLine1, kScriptLine2)) {
    return {};
  }
  return fail("Refusing to install Elite Insights into {}: the folder is not empty and holds no earlier installation",
              to_utf8_lossy(dir.native()));
}

// `install_dir` must already exist, since an exchange needs both names; install_ei_from_source
// creates it just before the call.
Status install_ei_files_blocking(const fs::path& out, const fs::path& install_dir) {
  // The new tree is made complete beside the old one and the two are
  // swapped in one step: a failed copy never leaves half a parser, and a
  // parser starting meanwhile sees the old or the new tree whole.
  const fs::path parent = install_dir.parent_path().empty() ? fs::path(".") : install_dir.parent_path();
  // Staging has to be a sibling because a rename cannot cross file systems. For
  // /data/EliteInsights the pattern is /data/.EliteInsights.staging-XXXXXX.
  std::string pattern = (parent / ("." + install_dir.filename().string() + ".staging-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail("Failed to create dir {}: {}", to_utf8_lossy(pattern), os_text(errno));
  }
  const fs::path staging = pattern;
  if (auto copied = copy_dir_recursive(out, staging); !copied) {
    remove_tree_quietly(staging);
    return copied;
  }
  ::chmod((staging / ei_process::kEiExecutableName).c_str(), 0755);
  // mkdtemp made the staging folder 0700, and that mode would travel with it in the swap. It takes
  // over the old folder's permission bits instead, or 0755 when the old folder cannot be read.
  struct stat old {};
  ::chmod(staging.c_str(), ::stat(install_dir.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0755);
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) != 0) {
    // Saved at once, as the calls that follow may overwrite errno before the message is built.
    int error = errno;
    // File systems without the exchange: the old tree steps aside first.
    if (error == EINVAL || error == ENOSYS) {
      const fs::path aside = staging.string() + ".old";
      if (::rename(install_dir.c_str(), aside.c_str()) == 0) {
        if (::rename(staging.c_str(), install_dir.c_str()) == 0) {
          remove_tree_quietly(aside);
          return {};
        }
        // Taken before the old tree is moved back, so the message names the failure that mattered
        // and not the outcome of the move.
        error = errno;
        ::rename(aside.c_str(), install_dir.c_str());
      } else {
        error = errno;
      }
    }
    // Here staging still holds the new copy, since no swap took place; after a successful exchange
    // the same name holds the old tree.
    remove_tree_quietly(staging);
    return fail("Failed to install Elite Insights into {}: {}", to_utf8_lossy(install_dir.native()), os_text(error));
  }
  remove_tree_quietly(staging);  // the old tree now
  return {};
}

asio::awaitable<Status> install_ei_from_source(app::App& app, fs::path install_dir,
                                               ei_process::EiReleaseInfo release, bool is_update,
                                               InstallOptions options) {
  auto& runtime = app.runtime();
  emit_ei_status(app, "Checking for .NET SDK…", "build", 0);
  auto sdk = co_await runtime.run_blocking([&options] {
    return find_dotnet_sdk8(dotnet_candidates(DotnetSearchEnv::from_process()), options.list_sdks_limit);
  });
  if (!sdk) co_return std::move(sdk).error();
  // The same path builds the parser and goes into its start script, so it later runs on the
  // installation that built it.
  const std::string dotnet = *sdk;
  log().info("[EI] Using .NET SDK at: {}", dotnet);

  emit_ei_status(app,
                 fmt::format("{} Elite Insights {} — downloading source…", is_update ? "Updating" : "Building",
                             release.tag),
                 "download", 5);
  auto temp = co_await runtime.run_blocking([] { return make_temp_build_dir(); });
  if (!temp) co_return std::move(temp).error();
  const fs::path temp_dir = *temp;

  // Every step after this one leaves through the removal below.
  auto steps = [&]() -> asio::awaitable<Status> {
    emit_ei_progress(app, "download", 0);
    const fs::path archive = temp_dir / "source.zip";
    if (auto got = co_await download_archive(app, release.zipball_url, archive); !got) co_return got;
    emit_ei_progress(app, "download", 80);
    // The download has closed its descriptor, so the file is opened again; fsync works on the
    // file, whichever descriptor wrote it. A disk error shows up here, before the archive is
    // unpacked.
    auto flushed = co_await runtime.run_blocking([&archive]() -> Status {
      int fd = ::open(archive.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0) return fail("{}", os_text(errno));
      int synced = ::fsync(fd);
      int error = errno;
      ::close(fd);
      if (synced != 0) return fail("{}", os_text(error));
      return {};
    });
    if (!flushed) co_return flushed;
    emit_ei_progress(app, "download", 100);

    emit_ei_status(app, "Extracting source code…", "extract", 22);
    // Result needs a value before the try block; this one is overwritten by the assignment unless
    // that throws, and then it is never read.
    Result<fs::path> root = fail("Could not find extracted source directory");
    try {
      root = co_await runtime.run_blocking([&] { return extract_ei_source_blocking(archive, temp_dir, options.extract_limits); });
    } catch (const std::exception& e) {
      co_return fail("Extraction task panicked: {}", e.what());
    }
    if (!root) co_return std::move(root).error();
    std::error_code ignored;
    // The build no longer needs the archive. If this fails, it goes with the temporary folder.
    fs::remove(archive, ignored);
    const fs::path project = *root / "GW2EIParserCLI";
    if (!fs::exists(project, ignored)) co_return fail("GW2EIParserCLI directory not found in source archive");

    emit_ei_status(app, "Building Elite Insights...", "build", 25);
    const fs::path out = temp_dir / "out";
    Status built;
    try {
      built = co_await runtime.run_blocking(
          [&] { return build_ei_cli_blocking(dotnet, project, *root, out, options.build_limit); });
    } catch (const std::exception& e) {
      co_return fail("Build task panicked: {}", e.what());
    }
    if (!built) co_return built;
    emit_ei_progress(app, "build", 85);

    // Runs after the build has filled `out`, so the script lies beside the DLL it looks for in its
    // own folder and is installed together with it.
    auto wrote = co_await runtime.run_blocking([&]() -> Status {
      const fs::path script = out / ei_process::kEiExecutableName;
      {
        std::ofstream file(script, std::ios::binary | std::ios::trunc);
        file << ei_start_script(dotnet);
        // The stream buffers, so a full disk may show only on flush; testing before it could miss
        // the failure.
        file.flush();
        if (!file) return fail("Failed to write wrapper script: {}", os_text(errno));
      }
      if (::chmod(script.c_str(), 0755) != 0) return fail("Failed to set wrapper permissions: {}", os_text(errno));
      return {};
    });
    if (!wrote) co_return wrote;
    emit_ei_status(app, "Installing Elite Insights…", "install", 88);

    Status installed;
    try {
      installed = co_await runtime.run_blocking([&]() -> Status {
        const auto& data_dir = app.paths().data_dir();
        const fs::path default_dir = data_dir ? *data_dir / "EliteInsights" : fs::path("EliteInsights");
        // The check comes first, so a refused folder is left as it was. Creating the folder
        // afterwards gives the exchange a target to swap with.
        BRENK_TRY(check_install_dir_replaceable(install_dir, default_dir));
        std::error_code error;
        fs::create_directories(install_dir, error);
        if (error) return fail("Failed to create EI directory: {}", error.message());
        return install_ei_files_blocking(out, install_dir);
      });
    } catch (const std::exception& e) {
      co_return fail("Install task panicked: {}", e.what());
    }
    co_return installed;
  };
  Status done;
  try {
    // `steps` captures this frame by reference and is awaited here, so the closure and the locals
    // it uses outlive it. Ordinary failures come back as a Status; only exceptions reach the
    // handler.
    done = co_await steps();
  } catch (...) {
    // co_await is not allowed inside a catch handler, so the removal runs directly on this thread
    // here, unlike the one below.
    remove_tree_quietly(temp_dir);
    throw;
  }
  // Runs for success and failure alike, before `done` is looked at, so "complete" is sent only
  // after the removal has been tried.
  co_await runtime.run_blocking([&temp_dir] { remove_tree_quietly(temp_dir); });
  if (!done) co_return done;

  emit_ei_status(app, fmt::format("Elite Insights {} installed.", release.tag), "complete", 100);
  log().info("[EI] Elite Insights {} built and installed to {}", release.tag,
             to_utf8_lossy(install_dir.native()));
  co_return Status();
}

}  // namespace brenk::ei_install
