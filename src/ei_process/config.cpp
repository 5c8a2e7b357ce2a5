// src/ei_process/config.cpp
//
// The parser's configuration files: plain "Key=Value" lines, each ended by
// "\n", in a fixed order. The parser reads values verbatim (no quoting), so
// a value with a line break would smuggle extra options into the file: such
// values are refused instead of written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "app/app.h"
#include "app/paths.h"
#include "support/files.h"
#include "ei_process/ei_process.h"
#include "settings/settings.h"

namespace brenk::ei_process {
namespace fs = std::filesystem;
namespace {

// Every parse and upload configuration the reset command removes. The
// combined Wingman + dps.report upload file is not among them: it is
// rewritten before each upload anyway.
constexpr std::string_view kResetFiles[] = {
    "ei-html.conf", "ei-json.conf", "ei-html-json.conf", "ei-wingman.conf", "ei-dps-report.conf", "ei-upload.conf",
};

const char* capitalised(bool value) { return value ? "True" : "False"; }
const char* lower_case(bool value) { return value ? "true" : "false"; }

bool has_line_break_or_nul(std::string_view text) {
  return text.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

class ConfigText {
 public:
  void line(std::string_view key, std::string_view value) { fmt::format_to(std::back_inserter(text_), "{}={}\n", key, value); }
  void line(std::string_view key, std::int64_t value) { fmt::format_to(std::back_inserter(text_), "{}={}\n", key, value); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The data folder and the parser's output folder, both created; the shared
// first steps of both writers.
struct Folders {
  fs::path data_dir;
  std::string out_location;
};

Result<Folders> prepare_folders(app::App& app) {
  const auto& data_dir = app.paths().data_dir();
  if (!data_dir) return fail("Cannot resolve app data dir: {}", data_dir.error().message);
  if (auto created = create_private_dir(*data_dir); !created) {
    return fail("Cannot create app data dir: {}", created.error().message);
  }
  auto cache_dir = settings::get_log_data_cache_dir(app);
  if (!cache_dir) return cache_dir.error();
  std::string out_location = cache_dir->string();
  if (has_line_break_or_nul(out_location)) {
    return fail("The log data cache directory contains a line break or NUL character. Please select another one in Settings.");
  }
  std::error_code error;
  fs::create_directories(*cache_dir, error);
  if (error) return fail("Cannot create EI output dir: {}", error.message());
  return Folders{*data_dir, std::move(out_location)};
}

// True when `target` is a regular file (not a link) with exactly `text` and
// the permissions `mode`.
bool holds_already(const fs::path& target, const std::string& text, mode_t mode) {
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat info {};
  bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777) == mode &&
              info.st_size == static_cast<off_t>(text.size());
  std::string held(same ? text.size() : 0, '\0');
  size_t done = 0;
  while (same && done < held.size()) {
    const ssize_t n = ::read(fd, held.data() + done, held.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) same = false;
    else done += static_cast<size_t>(n);
  }
  ::close(fd);
  return same && held == text;
}

// Writes `text` to a fresh file beside `target` and renames it over
// `target`. Several jobs write the same configuration at once while earlier
// parsers may be reading it; the rename makes each reader see one whole file.
// A file that holds the text already is left as it is: every queue job
// writes its configuration, which rarely changes, and the rename of each
// write cost more than the rest of the job's file work.
Status write_replacing(const fs::path& target, const std::string& text, mode_t mode) {
  if (holds_already(target, text, mode)) return {};
  std::string temp = target.string() + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail("{}", std::strerror(errno));
  auto give_up = [&](int error) -> Status {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail("{}", std::strerror(error));
  };
  if (::fchmod(fd, mode) != 0) return give_up(errno);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail("{}", std::strerror(error));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail("{}", std::strerror(error));
  }
  return {};
}

}  // namespace

std::string_view config_file_name(EiConfigKind kind) {
  switch (kind) {
    case EiConfigKind::Html: return "ei-html.conf";
    case EiConfigKind::Json: return "ei-json.conf";
    case EiConfigKind::HtmlJson: return "ei-html-json.conf";
  }
  return "ei-html-json.conf";
}

std::string_view upload_config_file_name(bool dps_report, bool wingman) {
  if (dps_report) return wingman ? "ei-wingman-dps-report.conf" : "ei-dps-report.conf";
  return wingman ? "ei-wingman.conf" : "ei-upload.conf";
}

Result<fs::path> write_ei_parse_config(app::App& app, EiConfigKind kind) {
  auto folders = prepare_folders(app);
  if (!folders) return folders.error();
  auto& store = app.settings();
  if (auto opened = store.open(); !opened) return opened.error();
  auto flag = [&](settings::Flag which) { return settings::get_flag(store, which); };
  bool save_html = kind == EiConfigKind::Json ? flag(settings::Flag::KeepHtml) : true;

  ConfigText config;
  config.line("SaveAtOut", capitalised(false));
  config.line("OutLocation", folders->out_location);
  config.line("HtmlExternalScriptsPath", folders->out_location);
  config.line("CompressRaw", capitalised(true));
  config.line("ParseCombatReplay", lower_case(flag(settings::Flag::ParseCombatReplay)));
  config.line("AddPoVProf", capitalised(true));
  config.line("CustomTooShort", settings::get_custom_too_short(store));
  config.line("MemoryLimit", 0);
  config.line("UploadToWingman", capitalised(false));
  config.line("IndentJSON", capitalised(false));
  config.line("SingleThreaded", capitalised(flag(settings::Flag::SingleThreaded)));
  config.line("SaveOutJSON", capitalised(true));
  config.line("SaveOutHTML", capitalised(save_html));
  config.line("DetailledWvW", capitalised(flag(settings::Flag::DetailledWvW)));
  config.line("ComputeDamageModifiers", capitalised(flag(settings::Flag::ComputeDamageModifiers)));
  config.line("ComputeDamage", capitalised(flag(settings::Flag::ComputeDamage)));
  config.line("ComputeCast", capitalised(flag(settings::Flag::ComputeCast)));
  config.line("ComputeBuff", capitalised(flag(settings::Flag::ComputeBuff)));
  config.line("ComputeMechanics", capitalised(flag(settings::Flag::ComputeMechanics)));
  config.line("HtmlExternalScripts", capitalised(true));
  config.line("HtmlCompressJson", capitalised(true));
  config.line("AddDuration", capitalised(true));
  config.line("RawTimelineArrays", lower_case(flag(settings::Flag::RawTimelineArrays)));
  config.line("ParsePhases", lower_case(flag(settings::Flag::ParsePhases)));
  config.line("ParseExtensions", lower_case(flag(settings::Flag::ParseExtensions)));
  config.line("SaveOutTrace", capitalised(flag(settings::Flag::SaveOutTrace)));
  config.line("UploadToDPSReports", capitalised(false));

  fs::path path = folders->data_dir / config_file_name(kind);
  if (auto written = write_replacing(path, config.text(), 0644); !written) {
    return fail("Cannot write EI config: {}", written.error().message);
  }
  return path;
}

Result<fs::path> write_ei_upload_config(app::App& app, bool dps_report, bool wingman) {
  auto folders = prepare_folders(app);
  if (!folders) return folders.error();
  auto& store = app.settings();
  if (auto opened = store.open(); !opened) return opened.error();
  const std::string token = settings::dps_report_user_token(store);
  // The token must never show up in a message, so the text only names it.
  if (has_line_break_or_nul(token)) {
    return fail("The dps.report user token contains a line break or NUL character. Please correct it in Settings.");
  }

  ConfigText config;
  config.line("SaveAtOut", capitalised(false));
  config.line("OutLocation", folders->out_location);
  config.line("CompressRaw", capitalised(true));
  config.line("ParseCombatReplay", capitalised(false));
  config.line("AddPoVProf", capitalised(true));
  config.line("CustomTooShort", settings::get_custom_too_short(store));
  config.line("MemoryLimit", 0);
  config.line("UploadToWingman", capitalised(wingman));
  config.line("IndentJSON", capitalised(false));
  config.line("SingleThreaded", capitalised(settings::get_flag(store, settings::Flag::SingleThreaded)));
  config.line("SaveOutJSON", capitalised(false));
  config.line("SaveOutHTML", capitalised(false));
  config.line("DetailledWvW", capitalised(true));
  config.line("ComputeDamageModifiers", capitalised(false));
  config.line("HtmlExternalScripts", capitalised(true));
  config.line("HtmlCompressJson", capitalised(true));
  config.line("AddDuration", capitalised(true));
  config.line("RawTimelineArrays", capitalised(false));
  config.line("ParsePhases", capitalised(false));
  config.line("ParseExtensions", capitalised(false));
  config.line("SaveOutTrace", capitalised(settings::get_flag(store, settings::Flag::SaveOutTrace)));
  config.line("DPSReportUserToken", token);
  config.line("UploadToDPSReports", capitalised(dps_report));

  fs::path path = folders->data_dir / upload_config_file_name(dps_report, wingman);
  if (auto written = write_replacing(path, config.text(), 0600); !written) {
    return fail("Cannot write EI upload config: {}", written.error().message);
  }
  return path;
}

Status reset_ei_config_files(app::App& app) {
  const auto& data_dir = app.paths().data_dir();
  if (!data_dir) return fail("Cannot resolve app data dir: {}", data_dir.error().message);
  for (std::string_view name : kResetFiles) {
    std::error_code ignored;
    fs::remove(*data_dir / name, ignored);
  }
  return {};
}

}  // namespace brenk::ei_process
