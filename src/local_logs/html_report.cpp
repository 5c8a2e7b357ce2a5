// src/local_logs/html_report.cpp
// The HTML report's stored location and state, and the local-asset patterns.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "local_logs/html_report.h"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

#include "support/sqlite.h"

namespace brenk::local_logs {
namespace {

// Case-sensitive, no flags: the negated classes also match line breaks, so a
// tag may span lines.
constexpr std::string_view kStylesheet =
    R"re(<link(?P<before>[^>]*?)href=[\"'](?P<href>file://[^\"'>]+?\.css(?:\?[^\"'>]*)?)[\"'](?P<after>[^>]*)>)re";
constexpr std::string_view kScript =
    R"re(<script(?P<before>[^>]*?)src=[\"'](?P<src>file://[^\"'>]+?\.js(?:\?[^\"'>]*)?)[\"'](?P<after>[^>]*)>\s*</script>)re";

// The header keeps the compiled pattern as `void*`, so its includers need no PCRE2 header; each
// call into the library casts it back here.
pcre2_code* code(void* p) { return static_cast<pcre2_code*>(p); }

}  // namespace

LocalAssetRegex::LocalAssetRegex(std::string_view pattern, std::string_view failure_text) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // The length is passed, so the view needs no terminating NUL. With no UTF option the match runs
  // on bytes, and every offset it reports is a byte offset.
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error, &offset, nullptr);
  if (code_ == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    std::fprintf(stderr, "%.*s: %s at offset %zu\n", static_cast<int>(failure_text.size()), failure_text.data(),
                 reinterpret_cast<const char*>(message), static_cast<size_t>(offset));
    std::abort();
  }
  // Machine code where the platform has it: a report is tens of megabytes
  // and both patterns run over all of it. Without JIT the interpreter
  // gives the same matches.
  (void)pcre2_jit_compile(code(code_), PCRE2_JIT_COMPLETE);
  uint32_t count = 0;
  uint32_t entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code(code_), PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(code(code_), PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(code(code_), PCRE2_INFO_NAMETABLE, &table);
  uint32_t groups = 0;
  pcre2_pattern_info(code(code_), PCRE2_INFO_CAPTURECOUNT, &groups);
  // Indexed by group number, with slot 0 for the whole match. The stylesheet pattern has three
  // groups, so four slots; an unnamed group would keep an empty name.
  names_.resize(groups + 1);
  for (uint32_t i = 0; i < count; ++i) {
    PCRE2_SPTR entry = table + i * entry_size;
    // PCRE2 sorts this table by name, not by number, so the number must come from the entry: two
    // bytes, high one first, then the NUL-terminated name. For `href` they are 0 and 2, giving
    // slot 2.
    const uint32_t number = (static_cast<uint32_t>(entry[0]) << 8) | entry[1];
    names_[number] = reinterpret_cast<const char*>(entry + 2);
  }
}

LocalAssetRegex::~LocalAssetRegex() { pcre2_code_free(code(code_)); }

// Each call makes its own match data, which is what lets threads share one const object. A match
// error gives none, just as no match does.
std::optional<LocalAssetMatch> LocalAssetRegex::find(std::string_view subject, size_t from) const {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code(code_), nullptr);
  if (data == nullptr) return std::nullopt;
  int rc = pcre2_match(code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0, data,
                       nullptr);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    // The interpreter keeps its frames on the heap: same match, no limit.
    rc = pcre2_match(code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, PCRE2_NO_JIT,
                     data, nullptr);
  }
  std::optional<LocalAssetMatch> found;
  if (rc > 0) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    LocalAssetMatch m;
    // Offsets count from the start of `subject`, not from `from`, so `end` can be passed as the
    // next `from`.
    m.start = ovector[0];
    m.end = ovector[1];
    // `rc` is one more than the highest group that was set. A group that matched nothing is still
    // stored, as an empty string; only an unset one is left out.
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
  // A function-local static is initialised once even when several threads arrive together.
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
  // No row is not an error here, unlike in select_html_state.
  if (!*row) return std::optional<std::string>();
  return stmt->get<std::optional<std::string>>(0);
}

Result<HtmlState> select_html_state(sqlite::Connection& db, std::string_view path) {
  auto stmt = db.prepare("SELECT COALESCE(status, 'discovered'), hash, html_path FROM evtcs WHERE path = ?");
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, path);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return fail("{}", sqlite::kRowNotFound);
  HtmlState state;
  // COALESCE rules out NULL, so the status is read as plain text while the two nullable columns go
  // through optionals.
  state.status = stmt->column_text(0);
  auto hash = stmt->get<std::optional<std::string>>(1);
  if (!hash) return std::move(hash).error();
  auto html = stmt->get<std::optional<std::string>>(2);
  if (!html) return std::move(html).error();
  state.hash = std::move(*hash);
  state.html_path = std::move(*html);
  return state;
}

}  // namespace brenk::local_logs
