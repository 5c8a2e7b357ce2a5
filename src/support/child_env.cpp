// src/support/child_env.cpp
#include "support/child_env.h"

#include <string_view>

// Prepares what a spawned child receives: our environment merged with extra variables, and the raw
// pointer array over such texts.
extern char** environ;

namespace brenk {

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string_view key = text.substr(0, text.find('='));
    bool replaced = false;
    // Whole names are compared, so an extra PATH drops PATH=/bin but keeps PATHS=x.
    for (const auto& [name, value] : extra) replaced = replaced || key == name;
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> null_ended_pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  // These point into the strings' own buffers, so growing `texts` leaves them dangling.
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace brenk
