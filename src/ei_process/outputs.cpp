// src/ei_process/outputs.cpp
#include "ei_process/outputs.h"

#include <sys/stat.h>

#include <system_error>

#include "app/app.h"
#include "settings/settings.h"
#include "support/logging.h"
#include "support/utf8.h"

namespace brenk::ei_process {
namespace {

namespace fs = std::filesystem;

// The records of the processing that asked.
spdlog::logger& log() { return logger("app_lib::engine::queue"); }

// Changes only the bytes 'A' to 'Z' (65 + 32 = 97, 'a'), so multi-byte UTF-8 characters pass
// through intact and the locale has no influence.
void to_ascii_lower(std::string& text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

bool has_output_name(const fs::path& path) {
  std::string name = path.filename().string();
  to_ascii_lower(name);
  auto ends_with = [&](std::string_view suffix) {
    // The strict comparison demands something before the suffix: "a.html" passes, a file named
    // just ".html" does not.
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return ends_with(".html") || ends_with(".json") || ends_with(".json.gz");
}

// Whether anything exists at `path` (its metadata can be read).
bool metadata_readable(const fs::path& path) {
  // stat follows symbolic links, so a dangling link counts as absent.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

bool is_own_output_file(const fs::path& reported, const fs::path& output_dir) {
  // A relative path is refused before it is resolved, as it would otherwise be taken relative to
  // the working directory.
  if (reported.empty() || output_dir.empty() || !reported.is_absolute()) return false;
  std::error_code error;
  // Both sides are resolved the same way, so a cache folder that is itself reached through a link
  // still matches its files.
  const auto real_dir = fs::weakly_canonical(output_dir, error);
  if (error) return false;
  const auto real_file = fs::weakly_canonical(reported, error);
  // The reported name and the resolved one must both fit: a link "a.json" that points to
  // "notes.txt" is refused.
  if (error || !has_output_name(reported) || !has_output_name(real_file)) return false;
  const auto relative = real_file.lexically_relative(real_dir);
  if (relative.empty()) return false;
  // Comparing whole path components avoids the trap of a text prefix. Below "/c/out", the file
  // "/c/out/a.json" gives "a.json" and passes; "/c/out2/a.json" gives "../out2/a.json" and fails;
  // the folder itself gives "." and fails.
  const auto first = *relative.begin();
  return first != ".." && first != ".";
}

// "/logs/Boss.x.zevtc" gives "boss". A name without a dot is used whole, and one that starts with
// a dot gives an empty key.
std::string output_name_key(std::string_view log_path) {
  const size_t slash = log_path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? log_path : log_path.substr(slash + 1);
  name = name.substr(0, name.find('.'));
  std::string key(name);
  to_ascii_lower(key);
  return key;
}

OutputPlan plan_outputs(app::App& app, const std::string& log_path, const EiRunOutput& run, bool keep_outputs) {
  OutputPlan plan;
  const auto cache_dir = settings::get_log_data_cache_dir(app);
  fs::path json = *run.json_path;
  if (!metadata_readable(json) && cache_dir) {
    const std::string_view name = final_file_name(*run.json_path);
    // `name` views the text in `run`, not `json`, so replacing `json` below leaves it valid.
    if (!name.empty()) {
      fs::path in_cache = *cache_dir / fs::path(std::string(name));
      if (metadata_readable(in_cache)) json = std::move(in_cache);
    }
  }
  // With `keep_outputs` set the two settings are not read at all.
  plan.keep_html = keep_outputs || settings::read_flag(app, settings::Flag::KeepHtml);
  plan.keep_json = keep_outputs || settings::read_flag(app, settings::Flag::KeepJson);

  if (cache_dir && is_own_output_file(json, *cache_dir)) {
    // The text is taken before the path is moved from.
    plan.json_text = to_utf8_lossy(json.string());
    plan.json_path = std::move(json);
  } else {
    log().warn("[Queue] Ignoring EI JSON output outside the output folder for {}: '{}'", to_utf8_lossy(log_path),
               to_utf8_lossy(json.string()));
  }
  if (run.html_path) {
    fs::path html = *run.html_path;
    if (cache_dir && is_own_output_file(html, *cache_dir)) {
      // An accepted path that is not on disk still goes into `html_path`, but has no text, so
      // nothing absent gets recorded.
      if (metadata_readable(html)) plan.html_text = to_utf8_lossy(html.string());
      plan.html_path = std::move(html);
    } else {
      log().warn("[Queue] Ignoring EI HTML output outside the output folder for {}: '{}'",
                 to_utf8_lossy(log_path), to_utf8_lossy(html.string()));
    }
  }
  return plan;
}

KeptPaths dispose_outputs(const OutputPlan& plan) {
  KeptPaths kept;
  std::error_code ignored;
  if (plan.keep_html) {
    kept.html = plan.html_text;
  } else if (plan.html_path) {
    // The error_code overload keeps a failed deletion from throwing.
    fs::remove(*plan.html_path, ignored);
  }
  if (plan.keep_json) {
    kept.json = plan.json_text;
  } else {
    // Dereferenced without a test, unlike the HTML path: callers must check `json_path` before
    // they call this.
    fs::remove(*plan.json_path, ignored);
  }
  return kept;
}

}  // namespace brenk::ei_process
