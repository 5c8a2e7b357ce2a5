// src/ei_json/detail/access.h
#pragma once

#include <algorithm>
#include <string_view>
#include <utility>

#include "ei_json/values.h"

namespace brenk::ei_json::detail {

//! The reader's way into the value containers, which are read-only for
//! everyone else.
struct Access {
  // Appends without looking for an equal key; map_finish settles duplicates. The returned pointer
  // is for filling the value at once: a later map_emplace or map_finish on the same map may move
  // the entries.
  template <typename V>
  static V* map_emplace(TextMap<V>& map, std::string_view key) {
    // Taken before the append, so it is where this key starts: after "ab", the key "cde" gets
    // offset 2 and size 3.
    auto offset = static_cast<uint32_t>(map.keys_.size());
    map.keys_.append(key);
    return &map.entries_.emplace_back(
        typename TextMap<V>::Entry{offset, static_cast<uint32_t>(key.size()), V{}}).value;
  }

  //! Sorts the entries by key, keeps the last of equal keys, and gives back
  //! the growth slack.
  template <typename V>
  static void map_finish(TextMap<V>& map) {
    auto& entries = map.entries_;
    auto key = [&map](const auto& entry) {
      return std::string_view(map.keys_.data() + entry.key_offset, entry.key_size);
    };
    bool ordered = true;
    // The strict comparison makes equal neighbours count as unordered too, so duplicates always
    // reach the branch below.
    for (size_t i = 1; i < entries.size() && ordered; ++i) ordered = key(entries[i - 1]) < key(entries[i]);
    if (!ordered) {
      // Stability keeps equal keys in insertion order, which is what makes the last of a run the
      // one added last.
      std::stable_sort(entries.begin(), entries.end(),
                       [&](const auto& a, const auto& b) { return key(a) < key(b); });
      size_t kept = 0;
      for (size_t i = 0; i < entries.size(); ++i) {
        // With keys a, a, b the first a is skipped, the second moves to slot 0 and b to slot 1;
        // kept ends at 2.
        if (i + 1 < entries.size() && key(entries[i]) == key(entries[i + 1])) continue;
        // The test avoids moving an entry onto itself, which could lose its value.
        if (kept != i) entries[kept] = std::move(entries[i]);
        ++kept;
      }
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
    }
    entries.shrink_to_fit();
    // Key bytes of dropped duplicates stay in the buffer, so the remaining offsets hold.
    map.keys_.shrink_to_fit();
  }

  // Bytes and count are handed out separately, so a writer must set both; for tables the count is
  // of rows.
  static std::string& bytes(AnyList& list) { return list.bytes_; }
  static uint32_t& count(AnyList& list) { return list.count_; }
  static std::string& bytes(AnyTable& table) { return table.bytes_; }
  static uint32_t& count(AnyTable& table) { return table.rows_; }
  static std::string& bytes(NumberList& list) { return list.bytes_; }
  static uint32_t& count(NumberList& list) { return list.count_; }
  static std::string& bytes(NumberTable& table) { return table.bytes_; }
  static uint32_t& count(NumberTable& table) { return table.rows_; }
};

}  // namespace brenk::ei_json::detail
