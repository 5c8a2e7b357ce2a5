// src/engine/output_files.cpp
#include "engine/detail/output_files.h"

#include <string>
#include <system_error>

namespace brenk::engine {
namespace {

// Tells whether a reported file is an HTML or JSON output inside the output directory, and reduces
// a log path to a name key, ignoring the ASCII case of names in both.
void to_ascii_lower(std::string& text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

bool has_output_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  to_ascii_lower(name);
  auto ends_with = [&](std::string_view suffix) {
    // Strictly longer: a bare ".json" has no stem and does not count.
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return ends_with(".html") || ends_with(".json") || ends_with(".json.gz");
}

}  // namespace

bool is_own_output_file(const std::filesystem::path& reported, const std::filesystem::path& output_dir) {
  if (reported.empty() || output_dir.empty() || !reported.is_absolute()) return false;
  std::error_code error;
  const auto real_dir = std::filesystem::weakly_canonical(output_dir, error);
  if (error) return false;
  const auto real_file = std::filesystem::weakly_canonical(reported, error);
  // Both names must fit: a link "a.html" that leads to "notes.txt" is refused.
  if (error || !has_output_name(reported) || !has_output_name(real_file)) return false;
  const auto relative = real_file.lexically_relative(real_dir);
  if (relative.empty()) return false;
  // Seen from /out, /out/a.html gives "a.html", /tmp/a.html gives "../tmp/a.html" and /out itself
  // gives ".".
  const auto first = *relative.begin();
  return first != ".." && first != ".";
}

std::string output_name_key(std::string_view log_path) {
  const size_t slash = log_path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? log_path : log_path.substr(slash + 1);
  // Cut at the first dot: "/logs/Boss.1.evtc" ends as "boss"; without a dot the whole name stays.
  name = name.substr(0, name.find('.'));
  std::string key(name);
  to_ascii_lower(key);
  return key;
}

}  // namespace brenk::engine
