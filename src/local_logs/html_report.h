// src/local_logs/html_report.h
// Where a log's HTML report is stored, and the patterns that find the
// report's references to stylesheets and scripts on the local disk.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace brenk::app {
struct CommandSpec;
}
namespace brenk::sqlite {
class Connection;
}

namespace brenk::local_logs {

//! The `html_path` of the row at `path` (compared exactly); absent when there
//! is no such row or the column is NULL. Blocking.
Result<std::optional<std::string>> select_html_path(sqlite::Connection& db, std::string_view path);

//! One match of a local-asset pattern: where it lies in the subject and the
//! text of each named group.
struct LocalAssetMatch {
  size_t start = 0;
  size_t end = 0;
  std::map<std::string, std::string, std::less<>> groups;
};

//! A compiled pattern, shared read-only by every thread.
class LocalAssetRegex {
 public:
  LocalAssetRegex(std::string_view pattern, std::string_view failure_text);
  ~LocalAssetRegex();
  LocalAssetRegex(const LocalAssetRegex&) = delete;
  LocalAssetRegex& operator=(const LocalAssetRegex&) = delete;
  //! The first match starting at or after `from`, or none.
  std::optional<LocalAssetMatch> find(std::string_view subject, size_t from = 0) const;

 private:
  void* code_;
  std::vector<std::string> names_;
};

//! A `<link ... href="file://....css">` tag: groups before, href, after.
//! Compiled on first use; a pattern that does not compile stops the process
//! with "valid local stylesheet regex".
const LocalAssetRegex& local_stylesheet_regex();
//! A `<script ... src="file://....js"></script>` element with a blank body:
//! groups before, src, after ("valid local script regex").
const LocalAssetRegex& local_script_regex();

//! local_logs_get_html_path.
std::vector<app::CommandSpec> html_report_commands();

}  // namespace brenk::local_logs
