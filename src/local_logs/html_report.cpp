// src/local_logs/html_report.cpp
// The HTML report's stored location and the local-asset patterns.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "local_logs/html_report.h"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

#include "app/app.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "app_db/app_db.h"
#include "support/sqlite.h"

namespace brenk::local_logs {
namespace {

// Case-sensitive, no flags: the negated classes also match line breaks, so a
// tag may span lines.
constexpr std::string_view kStylesheet =
    R"re(<link(?P<before>[^>]*?)href=[\"'](?P<href>file://[^\"'>]+?\.css(?:\?[^\"'>]*)?)[\"'](?P<after>[^>]*)>)re";
constexpr std::string_view kScript =
    R"re(<script(?P<before>[^>]*?)src=[\"'](?P<src>file://[^\"'>]+?\.js(?:\?[^\"'>]*)?)[\"'](?P<after>[^>]*)>\s*</script>)re";

pcre2_code* code(void* p) { return static_cast<pcre2_code*>(p); }

}  // namespace

LocalAssetRegex::LocalAssetRegex(std::string_view pattern, std::string_view failure_text) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error, &offset, nullptr);
  if (code_ == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    std::fprintf(stderr, "%.*s: %s at offset %zu\n", static_cast<int>(failure_text.size()), failure_text.data(),
                 reinterpret_cast<const char*>(message), static_cast<size_t>(offset));
    std::abort();
  }
  uint32_t count = 0;
  uint32_t entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code(code_), PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(code(code_), PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code(code_), PCRE2_INFO_NAMETABLE, &table);
  uint32_t groups = 0;
  pcre2_pattern_info(code(code_), PCRE2_INFO_CAPTURECOUNT, &groups);
  names_.resize(groups + 1);
  for (uint32_t i = 0; i < count; ++i) {
    PCRE2_SPTR entry = table + i * entry_size;
    const uint32_t number = (static_cast<uint32_t>(entry[0]) << 8) | entry[1];
    names_[number] = reinterpret_cast<const char*>(entry + 2);
  }
}

LocalAssetRegex::~LocalAssetRegex() { pcre2_code_free(code(code_)); }

std::optional<LocalAssetMatch> LocalAssetRegex::find(std::string_view subject, size_t from) const {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code(code_), nullptr);
  if (data == nullptr) return std::nullopt;
  const int rc = pcre2_match(code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0, data,
                             nullptr);
  std::optional<LocalAssetMatch> found;
  if (rc > 0) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    LocalAssetMatch m;
    m.start = ovector[0];
    m.end = ovector[1];
    for (size_t i = 1; i < names_.size() && static_cast<int>(i) < rc; ++i) {
      if (names_[i].empty() || ovector[2 * i] == PCRE2_UNSET) continue;
      m.groups[names_[i]] = std::string(subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]));
    }
    found = std::move(m);
  }
  pcre2_match_data_free(data);
  return found;
}

const LocalAssetRegex& local_stylesheet_regex() {
  static const LocalAssetRegex regex(kStylesheet, "valid local stylesheet regex");
  return regex;
}

const LocalAssetRegex& local_script_regex() {
  static const LocalAssetRegex regex(kScript, "valid local script regex");
  return regex;
}

Result<std::optional<std::string>> select_html_path(sqlite::Connection& db, std::string_view path) {
  auto stmt = db.prepare("SELECT html_path FROM evtcs WHERE path = ?");
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, path);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<std::string>();
  return stmt->get<std::optional<std::string>>(0);
}

namespace {

asio::awaitable<Result<app::Json>> get_html_path(app::App& app, nlohmann::json args) {
  auto path = app::arg<std::string>(args, "local_logs_get_html_path", "path");
  if (!path) co_return path.error();
  // The path is looked up as received: no trimming, no blank check.
  auto lookup = [path = std::move(*path)](sqlite::Connection& db) { return select_html_path(db, path); };
  auto html = co_await app_db::with_connection(app, std::move(lookup));
  if (!html) co_return std::move(html).error();
  co_return *html ? app::Json(**html) : app::Json(nullptr);
}

}  // namespace

std::vector<app::CommandSpec> html_report_commands() {
  std::vector<app::CommandSpec> commands;
  commands.push_back(app::task_command("local_logs_get_html_path", get_html_path));
  return commands;
}

}  // namespace brenk::local_logs
