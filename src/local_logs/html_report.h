// src/local_logs/html_report.h
// A log's HTML report: where it is stored, how it is found or produced
// again, and how it is made self-contained for the app's web view (the
// patterns that find its local stylesheets and scripts, the folders they
// may be read from).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "support/result.h"

namespace brenk::app {
class App;
struct CommandSpec;
}  // namespace brenk::app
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

//! The row's COALESCE(status, 'discovered'), hash and html_path.
struct HtmlState {
  std::string status;
  std::optional<std::string> hash;
  std::optional<std::string> html_path;
};
//! The html state of the row at `path`; fails with sqlite::kRowNotFound
//! when there is no such row, else with the database's text. Blocking.
Result<HtmlState> select_html_state(sqlite::Connection& db, std::string_view path);

//! "file://" and the absolute folder's components, each after a "/" and
//! percent-encoded as a URL path segment; "file:///" for the root, no
//! trailing slash. None when `dir` is not absolute. Any thread.
std::optional<std::string> directory_file_url(std::string_view dir);

//! The local path a `file://` URL names (host empty or "localhost", dot
//! segments removed, segments percent-decoded, query and fragment dropped);
//! none when it is not such a URL or the path would hold a NUL. Any thread.
std::optional<std::string> file_url_to_path(std::string_view url);

//! Which local files a report may take in: regular files whose real path
//! lies inside one of `roots` (real folders), each at most
//! `max_asset_bytes`, together at most `max_total_bytes`.
struct LocalAssetPolicy {
  std::vector<std::string> roots;
  std::uint64_t max_asset_bytes = 16ull << 20;
  std::uint64_t max_total_bytes = 64ull << 20;
};

//! The report made self-contained: allowed local stylesheets and scripts
//! copied in (anything else left as written), the style override before
//! the first "</head>" (else at the start), then a base element for
//! `base_url` unless the input had one. Any thread; reads the files.
std::string inline_local_assets(std::string html, std::string_view base_url, const LocalAssetPolicy& policy);

//! The report file as UTF-8 text: opened without blocking, only a regular
//! file of at most 256 MiB. Up to `spare` bytes of capacity (at most a
//! quarter of the size and 1 MiB) are kept beyond its size so that the text
//! can grow in place. Fails with the file system's text, "Not a regular file" or "The
//! report is not valid UTF-8 text". Blocking.
Result<std::string> read_report_file(const std::string& path, std::size_t spare = 0);

//! Hands the report at `path` to the desktop's opener (FileOpener), only
//! when it is a regular "*.html" file. Fails with "Failed to open HTML: {}".
//! Blocking.
Status open_html_file(app::App& app, const std::string& path);

//! Parses one log at once with the HTML configuration and no upload (the
//! pipeline's process_file_now, handed in by the command table, which sits
//! above both areas). Gives nothing or the processing's text.
using ParseLogNow = std::function<asio::awaitable<Status>(app::App&, std::string path)>;

//! local_logs_get_html_path, local_logs_get_html, local_logs_open_html.
std::vector<app::CommandSpec> html_report_commands(ParseLogNow parse_now);

}  // namespace brenk::local_logs
