// src/ei_process/processed_output.cpp
#include "ei_process/processed_output.h"

#include <nlohmann/json.hpp>

#include <set>

#include "support/unicode.h"
#include "support/utf8.h"

namespace brenk::ei_process {
namespace {

// Deepest nesting of objects and arrays accepted, with the outer object as level 1. The 129th
// level is rejected, even inside a field that is otherwise skipped.
constexpr int kMaxDepth = 128;

enum class Field {
  kFileName,
  kParsed,
  kStatus,
  kGeneratedFiles,
  kDpsTentative,
  kDpsFailed,
  kDpsLink,
  kWingmanTentative,
  kWingmanFailed,
  kWingmanRefused,
  kUnknown,
};

// Names match exactly, including case; any other key maps to kUnknown, whose value the Reader
// skips.
Field field_of(std::string_view key) {
  static constexpr std::pair<std::string_view, Field> kFields[] = {
      {"fileName", Field::kFileName},
      {"parsed", Field::kParsed},
      {"status", Field::kStatus},
      {"generatedFiles", Field::kGeneratedFiles},
      {"dpsReportUploadTentative", Field::kDpsTentative},
      {"dpsReportUploadFailed", Field::kDpsFailed},
      {"dpsReportLink", Field::kDpsLink},
      {"wingmanUploadTentative", Field::kWingmanTentative},
      {"wingmanUploadFailed", Field::kWingmanFailed},
      {"wingmanUploadRefused", Field::kWingmanRefused},
  };
  for (const auto& [name, field] : kFields) {
    if (name == key) return field;
  }
  return Field::kUnknown;
}

// Reads the object in one pass over nlohmann's SAX events, so that repeated
// keys (which a DOM would silently merge) are seen.
class Reader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Filled while events arrive, so after a failed parse it may hold only part of the entry.
  ProcessedOutput out;
  std::string error;

  bool null() override { return scalar(Kind::kNull, {}, false); }
  bool boolean(bool value) override { return scalar(Kind::kBool, {}, value); }
  bool number_integer(number_integer_t) override { return scalar(Kind::kOther, {}, false); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Kind::kOther, {}, false); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::kOther, {}, false); }
  bool string(string_t& value) override { return scalar(Kind::kString, value, false); }
  bool binary(binary_t&) override { return scalar(Kind::kOther, {}, false); }

  // Returning false from a handler stops the parse. The outer object is not the value of a field,
  // so only deeper objects go on to container_value.
  bool start_object(std::size_t) override {
    if (!enter()) return false;
    if (depth_ == 1) return true;
    return container_value(/*is_array=*/false);
  }
  bool end_object() override {
    --depth_;
    // Back at level 1 means a field's value has just closed, so later strings no longer belong to
    // the file list.
    if (depth_ == 1) in_generated_files_ = false;
    // Required fields can only be checked here, once the outer object has closed and all its keys
    // were seen.
    if (depth_ == 0) return finish();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!enter()) return false;
    if (depth_ == 1) return reject("invalid type: sequence, expected struct ProcessedOutput");
    return container_value(/*is_array=*/true);
  }
  bool end_array() override {
    --depth_;
    if (depth_ == 1) in_generated_files_ = false;
    return true;
  }
  bool key(string_t& name) override {
    // Keys of nested objects are ignored: in {"x":{"parsed":1}} the inner key must neither replace
    // `field_` nor count as a duplicate.
    if (depth_ != 1) return true;
    field_ = field_of(name);
    // Only known fields are checked for repeats; unknown keys may occur more than once.
    if (field_ != Field::kUnknown && !seen_.insert(field_).second) {
      return reject("duplicate field `" + name + "`");
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error.empty()) error = ex.what();
    return false;
  }

 private:
  enum class Kind { kNull, kBool, kString, kOther };

  bool enter() {
    if (++depth_ > kMaxDepth) return reject("recursion limit exceeded");
    return true;
  }

  bool reject(std::string text) {
    // The first message is kept, so the text names the original cause.
    if (error.empty()) error = std::move(text);
    return false;
  }

  // A scalar at depth 0 is not an object; at depth 1 it is a field's value;
  // at depth 2 inside generatedFiles it is one file; deeper it is skipped.
  bool scalar(Kind kind, const std::string& text, bool flag) {
    if (depth_ == 0) return reject("invalid type, expected struct ProcessedOutput");
    // Tested before the general depth check, which would skip list elements along with all other
    // nested scalars.
    if (depth_ == 2 && in_generated_files_) {
      if (kind != Kind::kString) return reject("invalid type, expected a string");
      out.generated_files.push_back(text);
      return true;
    }
    if (depth_ != 1) return true;
    switch (field_) {
      case Field::kFileName:
        if (kind != Kind::kString) return reject("invalid type for `fileName`, expected a string");
        out.file_name = text;
        return true;
      case Field::kStatus:
      case Field::kDpsLink: {
        auto& target = field_ == Field::kStatus ? out.status : out.dps_report_link;
        // An explicit null leaves the same result as a missing key: no value.
        if (kind == Kind::kNull) {
          target.reset();
          return true;
        }
        if (kind != Kind::kString) return reject("invalid type, expected a string or null");
        target = text;
        return true;
      }
      case Field::kGeneratedFiles:
        // A proper list arrives through start_array, so a scalar here, null included, has the
        // wrong type.
        return reject("invalid type for `generatedFiles`, expected a sequence");
      case Field::kUnknown:
        return true;
      // The six boolean fields end up here, the same six that flag_target knows, so its pointer is
      // not null. A null value is refused, unlike for `status`.
      default:
        if (kind != Kind::kBool) return reject("invalid type, expected a boolean");
        *flag_target() = flag;
        return true;
    }
  }

  // enter() has already raised `depth_`, so the direct value of a field opens at depth 2 and an
  // element of a list at depth 3.
  bool container_value(bool is_array) {
    if (depth_ != 2) {
      // An object or array inside `generatedFiles` is an error, whereas nesting inside an unknown
      // field is accepted.
      if (depth_ == 3 && in_generated_files_) return reject("invalid type, expected a string");
      return true;  // nested inside a skipped value
    }
    if (field_ == Field::kUnknown) return true;
    if (field_ == Field::kGeneratedFiles && is_array) {
      in_generated_files_ = true;
      return true;
    }
    return reject("invalid type for a field of struct ProcessedOutput");
  }

  bool* flag_target() {
    switch (field_) {
      case Field::kParsed: return &out.parsed;
      case Field::kDpsTentative: return &out.dps_report_upload_tentative;
      case Field::kDpsFailed: return &out.dps_report_upload_failed;
      case Field::kWingmanTentative: return &out.wingman_upload_tentative;
      case Field::kWingmanFailed: return &out.wingman_upload_failed;
      case Field::kWingmanRefused: return &out.wingman_upload_refused;
      default: return nullptr;
    }
  }

  bool finish() {
    for (auto [field, name] : {std::pair{Field::kFileName, "fileName"}, std::pair{Field::kParsed, "parsed"},
                               std::pair{Field::kGeneratedFiles, "generatedFiles"}}) {
      // Tests whether the key was present, not its value: an empty `generatedFiles` list or a
      // false `parsed` is enough. The remaining fields may be left out.
      if (!seen_.count(field)) return reject(std::string("missing field `") + name + "`");
    }
    return true;
  }

  int depth_ = 0;
  Field field_ = Field::kUnknown;
  bool in_generated_files_ = false;
  std::set<Field> seen_;
};

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Position one past the "}" that closes the object opening at `open`, or
// npos when the text ends first.
size_t matching_brace_end(std::string_view text, size_t open) {
  // Counts braces outside of strings only. In {"a":"}"} the brace at index 6 is inside a string
  // and ignored, the one at index 8 closes the object, and the result is 9.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // The character after a backslash is consumed unread, so an escaped quote does not end the
      // string and an escaped backslash does not escape what follows it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      // `open` must point at a "{": the depth is then at least 1 before the first closing brace is
      // counted.
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

Result<ProcessedOutput> parse_processed_output(std::string_view object_text) {
  Reader reader;
  // Strict mode also rejects text after the object. Syntax errors come back through
  // Reader::parse_error as a false result.
  bool ok = nlohmann::json::sax_parse(object_text.begin(), object_text.end(), &reader,
                                      nlohmann::json::input_format_t::json, /*strict=*/true);
  if (!ok) return fail("{}", reader.error.empty() ? std::string("invalid struct ProcessedOutput") : reader.error);
  return std::move(reader.out);
}

// Collects the entries in the order they were printed, which choose_processed_output relies on
// when it falls back to the last one.
std::vector<ProcessedOutput> scan_processed_outputs(std::string_view text) {
  static constexpr std::string_view kMarker = "Processed -";
  std::vector<ProcessedOutput> entries;
  size_t search = 0;
  for (;;) {
    size_t found = text.find(kMarker, search);
    if (found == std::string_view::npos) break;
    const size_t after = found + kMarker.size();
    // The search resumes right after the marker, not after the object, so an unclosed or
    // unreadable object costs only its own entry and later ones are still found.
    search = after;
    size_t open = after;
    while (open < text.size() && is_ascii_space(text[open])) ++open;
    if (open >= text.size() || text[open] != '{') continue;
    size_t end = matching_brace_end(text, open);
    if (end == std::string_view::npos) continue;
    if (auto entry = parse_processed_output(text.substr(open, end - open))) {
      entries.push_back(std::move(entry).value());
    }
  }
  return entries;
}

// The first entry whose file name equals the log path byte for byte wins, otherwise the last entry
// printed. The pointer refers into `entries`, so it is valid only while that vector lives
// unchanged.
const ProcessedOutput* choose_processed_output(const std::vector<ProcessedOutput>& entries,
                                               std::string_view log_path) {
  for (const auto& entry : entries) {
    if (entry.file_name == log_path) return &entry;
  }
  return entries.empty() ? nullptr : &entries.back();
}

// No entry means nothing is known about the upload, which differs from false. The order of the
// tests decides mixed results.
std::optional<bool> upload_reported_ok(const ProcessedOutput* entry) {
  if (entry == nullptr) return std::nullopt;
  // A link counts as proof of success, whatever the failure flags say.
  if (entry->dps_report_link && !entry->dps_report_link->empty()) return true;
  // Tested before dps.report, so a clean Wingman upload gives true even when the dps.report upload
  // was tried and failed.
  if (entry->wingman_upload_tentative && !entry->wingman_upload_failed && !entry->wingman_upload_refused) {
    return true;
  }
  if (entry->dps_report_upload_tentative) return !entry->dps_report_upload_failed;
  // Reached when no upload was tried, or when only Wingman was tried and it failed or was refused.
  return false;
}

// Folds a text into one line for messages: "a\r\nb" becomes "a | b". Lines after the twelfth are
// dropped without a mark, and blank lines in between still count and get a separator.
std::string join_with_pipe(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return "<empty>";
  std::string out;
  size_t start = 0;
  for (int line = 0; line < 12 && start <= trimmed.size(); ++line) {
    size_t end = trimmed.find('\n', start);
    std::string_view piece = trimmed.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (line > 0) out += " | ";
    out += piece;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Trailing slashes and "/." parts are peeled off in turn: "/out/a.json/./" becomes
// "/out/a.json/.", then "/out/a.json", and yields "a.json". A path ending in ".." yields an empty
// name. The result is a view into `path` and must not outlive it.
std::string_view final_file_name(std::string_view path) {
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (ends_with(path, "/.")) {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == ".." || name == ".") return {};
  return name;
}

// The last file of each kind wins. An output without a matching file is left as the caller passed
// it.
void classify_generated_files(const ProcessedOutput& entry, std::optional<std::string>& html,
                              std::optional<std::string>& json) {
  for (const auto& file : entry.generated_files) {
    std::string_view trimmed = trim_unicode(file);
    std::string_view name = final_file_name(trimmed);
    // Entries without a usable name are skipped and the rest of the list is still read.
    if (name.empty() || !is_valid_utf8(name)) continue;
    std::string lower(name);
    for (auto& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    if (lower.size() < 5) continue;
    if (ends_with(lower, ".html")) {
      // The name only decides the kind; what is stored is the whole trimmed path in its original
      // case.
      html = std::string(trimmed);
    } else if (ends_with(lower, ".json.gz") || ends_with(lower, ".json")) {
      json = std::string(trimmed);
    }
  }
}

}  // namespace brenk::ei_process
