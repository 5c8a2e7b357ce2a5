// tests/local_logs/debug/documents.h
// The two documents of a log cut into their items' exact texts, the
// reference that the compact parse and its pages are held against.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "evtc/evtc.h"

namespace brenk::local_logs::testing {

//! The texts of the elements of the array under `"key":[` in `document`.
inline std::vector<std::string> array_items(std::string_view document, std::string_view key) {
  const std::string marker = "\"" + std::string(key) + "\":[";
  std::size_t pos = document.find(marker);
  std::vector<std::string> items;
  if (pos == std::string_view::npos) return items;
  pos += marker.size();
  int depth = 0;
  bool in_string = false;
  std::size_t start = pos;
  for (; pos < document.size(); ++pos) {
    const char c = document[pos];
    if (in_string) {
      if (c == '\\') ++pos;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || (c == ']' && depth > 0)) --depth;
    else if (c == ']' || (c == ',' && depth == 0)) {
      if (pos > start) items.emplace_back(document.substr(start, pos - start));
      if (c == ']') break;
      start = pos + 1;
    }
  }
  return items;
}

//! Every list a tab can show, as the documents hold it.
struct DocumentLists {
  std::vector<std::string> agents, skills, events, classified;
  explicit DocumentLists(const evtc::ParsedEvtc& log) {
    const std::string raw = evtc::raw_document_json(log);
    const std::string transformed = evtc::classified_document_json(log);
    agents = array_items(raw, "agents");
    skills = array_items(raw, "skills");
    events = array_items(raw, "events");
    classified = array_items(transformed, "events");
  }
};

//! The top-level "kind" of a classified item's text ("" when none).
inline std::string kind_of(std::string_view item) {
  const auto value = nlohmann::json::parse(item);
  const auto kind = value.find("kind");
  return kind != value.end() && kind->is_string() ? kind->get<std::string>() : "";
}

}  // namespace brenk::local_logs::testing
