// src/local_logs/html_assets.cpp
// Making a parser report self-contained for the app's web view: its local
// stylesheets and scripts copied in, a style override and a base URL added.
// The report is foreign HTML that runs scripts, so only files the parser
// itself writes (inside the report's folder or the log data cache folder)
// are ever copied into it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "local_logs/html_report.h"
#include "support/files.h"
#include "support/percent.h"
#include "support/utf8.h"

namespace brenk::local_logs {
namespace {

constexpr std::string_view kStyleOverride =
    "<style>body{background-color:#141a16!important;padding-top:3rem!important;}</style>";
// Far above any report the parser writes; bounds what one call holds.
constexpr std::uint64_t kMaxReportBytes = 256ull << 20;

bool needs_escape_in_segment(unsigned char c) {
  if (c < 0x20 || c >= 0x7f) return true;
  return std::strchr(" \"#%/<>?`{}", c) != nullptr;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "." and its encoded forms, as a URL parser reads them.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

std::string_view errno_text(int error) { return std::strerror(error); }

// Where `needle` first occurs in `text`, or npos. A report has a "<" every
// few bytes, which makes a first-character scan crawl; memmem does not.
size_t find_text(std::string_view text, std::string_view needle) {
  const void* at = ::memmem(text.data(), text.size(), needle.data(), needle.size());
  return at == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(at) - text.data());
}

// Reads a whole regular file already opened, refusing more than `limit`
// bytes (it may have grown since it was measured at `expected`); fails
// with the errno value. The bytes go straight into the text's own storage.
Result<std::string, int> read_open_file(int fd, std::uint64_t limit, std::uint64_t expected, std::size_t spare = 0) {
  std::string text;
  const auto first = static_cast<size_t>(std::min(expected, limit));
  text.reserve(first + spare);
  // Fresh memory for a large report is faulted in with one call rather
  // than a trap per page, which costs more than reading it.
  if (first >= (1u << 20)) prefault_pages(text.data(), first);
  text.resize(first);
  size_t got = 0;
  while (got < first) {
    const ssize_t n = ::read(fd, text.data() + got, first - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  if (got < first) return text;
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return text;
    if (text.size() + static_cast<size_t>(n) > limit) return EFBIG;
    text.append(buffer, static_cast<size_t>(n));
  }
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool inside(const std::string& real, const std::string& root) {
  if (root.empty() || root.front() != '/') return false;
  if (root == "/") return real.size() > 1;
  return real.size() > root.size() + 1 && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/';
}

// Reads the local asset a captured URL names, when the policy allows it;
// counts its size against the report's budget. None leaves the element as
// written.
class AssetReader {
 public:
  explicit AssetReader(const LocalAssetPolicy& policy) : policy_(policy) {}

  std::optional<std::string> read(std::string_view url) {
    auto path = file_url_to_path(url);
    if (!path) return std::nullopt;
    char resolved[PATH_MAX];
    if (::realpath(path->c_str(), resolved) == nullptr) return std::nullopt;
    const std::string real(resolved);
    bool allowed = false;
    for (const auto& root : policy_.roots) allowed = allowed || inside(real, root);
    if (!allowed) return std::nullopt;
    // The real path has no links left: a link swapped in since is refused.
    FileDescriptor fd(::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > policy_.max_asset_bytes || used_ + size > policy_.max_total_bytes) return std::nullopt;
    auto text = read_open_file(fd.get(), std::min(policy_.max_asset_bytes, policy_.max_total_bytes - used_), size);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    used_ += text->size();
    return std::move(*text);
  }

 private:
  const LocalAssetPolicy& policy_;
  std::uint64_t used_ = 0;
};

// One replaced match: the bytes [start, end) become `text`.
struct Edit {
  size_t start;
  size_t end;
  std::string text;
};

// The replacement `replace` gives for every non-overlapping match of
// `regex`; a match it gives nothing for stays as written.
template <class F>
std::vector<Edit> collect_edits(std::string_view text, const LocalAssetRegex& regex, F&& replace) {
  std::vector<Edit> edits;
  size_t from = 0;
  while (from <= text.size()) {
    auto match = regex.find(text, from);
    if (!match) break;
    if (auto replacement = replace(*match)) edits.push_back({match->start, match->end, std::move(*replacement)});
    // Neither pattern matches empty text; never loop on one that would.
    from = match->end > match->start ? match->end : match->end + 1;
  }
  return edits;
}

// Applies `edits` (in order, not overlapping) to `text`, each byte moved
// once. A report is tens of megabytes with its few asset links near the
// top: when every edit so far has grown the text (or every one shrunk it),
// the bytes are shifted where they lie, into the spare capacity the report
// was read with; otherwise they are copied once into a new buffer.
void apply_edits(std::string& text, const std::vector<Edit>& edits) {
  if (edits.empty()) return;
  const size_t old_size = text.size();
  bool grows = true;
  bool shrinks = true;
  std::int64_t delta = 0;
  for (const auto& edit : edits) {
    delta += static_cast<std::int64_t>(edit.text.size()) - static_cast<std::int64_t>(edit.end - edit.start);
    grows = grows && delta >= 0;
    shrinks = shrinks && delta <= 0;
  }
  const size_t new_size = static_cast<size_t>(static_cast<std::int64_t>(old_size) + delta);
  if (grows) {
    // From the right: each edit's text lands at or after its old start.
    text.resize(new_size);
    char* data = text.data();
    size_t source_end = old_size;
    size_t target_end = new_size;
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
      const size_t tail = source_end - it->end;
      std::memmove(data + target_end - tail, data + it->end, tail);
      target_end -= tail + it->text.size();
      std::memcpy(data + target_end, it->text.data(), it->text.size());
      source_end = it->start;
    }
    return;
  }
  if (shrinks) {
    // From the left: each edit's text lands at or before its old start.
    char* data = text.data();
    size_t source = 0;
    size_t target = 0;
    for (const auto& edit : edits) {
      std::memmove(data + target, data + source, edit.start - source);
      target += edit.start - source;
      std::memcpy(data + target, edit.text.data(), edit.text.size());
      target += edit.text.size();
      source = edit.end;
    }
    std::memmove(data + target, data + source, old_size - source);
    text.resize(new_size);
    return;
  }
  std::string out;
  out.reserve(new_size);
  size_t copied = 0;
  for (const auto& edit : edits) {
    out.append(text, copied, edit.start - copied);
    out += edit.text;
    copied = edit.end;
  }
  out.append(text, copied, std::string::npos);
  text = std::move(out);
}

// The style override goes before the first "</head>" (else first); the
// base element then goes before that same "</head>", right after the
// override, or, without a head end, before the override: one insertion
// either way. Made an edit of `script_edits` (found in `text`, not yet
// applied) so that the text moves once: the first "</head>" of the result
// lies in the text between edits (no edit's match can hold the ">" of
// one), or inside a script's text that comes before it.
void add_head_edit(std::string_view text, std::vector<Edit>& script_edits, std::string_view base) {
  const size_t head_end = find_text(text, "</head>");
  const std::string with_head_end = std::string(kStyleOverride) + std::string(base);
  for (auto& edit : script_edits) {
    if (head_end != std::string_view::npos && edit.start > head_end) break;
    if (size_t inside = find_text(edit.text, "</head>"); inside != std::string_view::npos) {
      edit.text.insert(inside, with_head_end);
      return;
    }
  }
  if (head_end == std::string_view::npos) {
    script_edits.insert(script_edits.begin(), Edit{0, 0, std::string(base) + std::string(kStyleOverride)});
    return;
  }
  auto at = std::find_if(script_edits.begin(), script_edits.end(), [&](const Edit& e) { return e.start > head_end; });
  script_edits.insert(at, Edit{head_end, head_end, with_head_end});
}

std::string escape_script_ends(std::string_view script) {
  std::string out;
  out.reserve(script.size());
  size_t from = 0;
  while (true) {
    const size_t found = find_text(script.substr(from), "</script");
    if (found == std::string_view::npos) break;
    const size_t at = from + found;
    out.append(script.substr(from, at - from));
    out += "<\\/script";
    from = at + 8;
  }
  out.append(script.substr(from));
  return out;
}

}  // namespace

std::optional<std::string> directory_file_url(std::string_view dir) {
  if (dir.empty() || dir.front() != '/') return std::nullopt;
  std::string url = "file://";
  size_t start = 0;
  bool any = false;
  while (start <= dir.size()) {
    size_t end = dir.find('/', start);
    if (end == std::string_view::npos) end = dir.size();
    const std::string_view part = dir.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    any = true;
    url += '/';
    for (char c : part) {
      const auto byte = static_cast<unsigned char>(c);
      if (needs_escape_in_segment(byte)) {
        url += fmt::format("%{:02X}", byte);
      } else {
        url += c;
      }
    }
  }
  if (!any) url += '/';
  return url;
}

std::optional<std::string> file_url_to_path(std::string_view url) {
  // A URL parser drops tabs and line breaks wherever they are.
  std::string text;
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') text += c == '\\' ? '/' : c;
  }
  if (text.size() < 7 || !iequals(std::string_view(text).substr(0, 7), "file://")) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(7);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const size_t slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !iequals(host, "localhost")) return std::nullopt;
  const std::string_view raw_path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);

  std::vector<std::string_view> segments;
  size_t start = 1;
  while (start <= raw_path.size()) {
    size_t end = raw_path.find('/', start);
    const bool last = end == std::string_view::npos;
    if (last) end = raw_path.size();
    const std::string_view segment = raw_path.substr(start, end - start);
    start = end + 1;
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
  }
  std::string path;
  for (const auto segment : segments) {
    path += '/';
    path += percent_decode(segment);
  }
  if (path.empty()) path = "/";
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::string inline_local_assets(std::string html, std::string_view base_url, const LocalAssetPolicy& policy) {
  AssetReader assets(policy);
  // A base element in the report as the parser wrote it is kept alone.
  const bool has_base = find_text(html, "<base href=\"") != std::string_view::npos;
  const std::string base = has_base ? std::string() : fmt::format("<base href=\"{}\">", base_url);

  auto styles = collect_edits(html, local_stylesheet_regex(), [&](const LocalAssetMatch& m) {
    auto css = assets.read(m.groups.at("href"));
    return css ? std::optional<std::string>("<style>" + *css + "</style>") : std::nullopt;
  });
  apply_edits(html, styles);
  auto scripts = collect_edits(html, local_script_regex(), [&](const LocalAssetMatch& m) -> std::optional<std::string> {
    auto js = assets.read(m.groups.at("src"));
    if (!js) return std::nullopt;
    return "<script" + m.groups.at("before") + m.groups.at("after") + ">" + escape_script_ends(*js) + "</script>";
  });
  add_head_edit(html, scripts, base);
  apply_edits(html, scripts);
  return html;
}

Result<std::string> read_report_file(const std::string& path, std::size_t spare) {
  // Non-blocking: a FIFO put where the report was would otherwise hold the
  // call until something writes to it.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail("{}", errno_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail("{}", errno_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("Not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > kMaxReportBytes) return fail("{}", errno_text(EFBIG));
  // The room stays near the report's own size: the allocator keeps blocks
  // of up to 32 MiB for the next call, while a larger one is returned to the
  // kernel when freed and faulted in again page by page, which costs more
  // than everything else done to a 20 MB report. More assets than the room
  // still fit; the text then grows once.
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(spare, size / 4 + (1u << 20)));
  auto text = read_open_file(fd.get(), kMaxReportBytes, size, room);
  if (!text) return fail("{}", errno_text(text.error()));
  if (!is_valid_utf8(*text)) return fail("The report is not valid UTF-8 text");
  return std::move(*text);
}

}  // namespace brenk::local_logs
