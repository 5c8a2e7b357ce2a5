// src/ei_json/values.h
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brenk::ei_json {

namespace detail {
struct Access;
}

//! A list of arbitrary JSON values, each kept as its JSON text exactly as it
//! stood in the document. The parser writes long per-second series and
//! damage distributions into such lists; one text buffer for the whole list
//! costs about what the text did, where a value tree would cost several
//! times more.
class AnyList {
 public:
  [[nodiscard]] size_t size() const { return ends_.size(); }
  [[nodiscard]] bool empty() const { return ends_.empty(); }
  //! The JSON text of element `i` (valid JSON on its own).
  [[nodiscard]] std::string_view raw(size_t i) const;
  //! Element `i` parsed into a value tree.
  [[nodiscard]] nlohmann::json value(size_t i) const;
  //! Element `i` when it is a JSON integer (no fraction or exponent, not -0)
  //! within the signed 64-bit range.
  [[nodiscard]] std::optional<int64_t> int64_at(size_t i) const;
  //! The whole list as one value tree (a JSON array).
  [[nodiscard]] nlohmann::json to_json() const;
  bool operator==(const AnyList&) const = default;

 private:
  friend struct detail::Access;
  std::string text_;             // elements joined by ','
  std::vector<uint32_t> ends_;   // end offset of each element in text_
};

//! A list of lists of 64-bit floats, stored flat: one value buffer and the
//! end position of each inner list.
class NumberTable {
 public:
  [[nodiscard]] size_t size() const { return ends_.size(); }
  [[nodiscard]] bool empty() const { return ends_.empty(); }
  //! Inner list `i`.
  [[nodiscard]] std::span<const double> row(size_t i) const {
    uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return {values_.data() + begin, ends_[i] - begin};
  }
  //! Every number of every inner list, in order.
  [[nodiscard]] std::span<const double> values() const { return values_; }
  //! A copy as nested vectors (for tests and small tables).
  [[nodiscard]] std::vector<std::vector<double>> to_vectors() const;
  bool operator==(const NumberTable&) const = default;

 private:
  friend struct detail::Access;
  std::vector<double> values_;
  std::vector<uint32_t> ends_;
};

//! A list of lists of arbitrary JSON values, each value kept as its JSON
//! text (see AnyList).
class AnyTable {
 public:
  [[nodiscard]] size_t size() const { return row_ends_.size(); }
  [[nodiscard]] bool empty() const { return row_ends_.empty(); }
  //! Number of values in inner list `row`.
  [[nodiscard]] size_t row_size(size_t row) const { return row_end(row) - row_begin(row); }
  //! The JSON text of value `col` of inner list `row`.
  [[nodiscard]] std::string_view raw(size_t row, size_t col) const;
  [[nodiscard]] nlohmann::json value(size_t row, size_t col) const;
  //! Value (row, col) when it is a JSON integer within the signed 64-bit range.
  [[nodiscard]] std::optional<int64_t> int64_at(size_t row, size_t col) const;
  //! The whole table as one value tree (an array of arrays).
  [[nodiscard]] nlohmann::json to_json() const;
  bool operator==(const AnyTable&) const = default;

 private:
  friend struct detail::Access;
  [[nodiscard]] size_t row_begin(size_t row) const { return row == 0 ? 0 : row_ends_[row - 1]; }
  [[nodiscard]] size_t row_end(size_t row) const { return row_ends_[row]; }
  std::string text_;                // every value's text, joined by ','
  std::vector<uint32_t> ends_;      // end offset of each value in text_
  std::vector<uint32_t> row_ends_;  // number of values up to the end of each row
};

//! A map from text to V with unique keys. Keys live in one shared buffer and
//! the entries are sorted by key, so lookups are binary searches; when the
//! document named a key twice, the later value is the one kept.
template <typename V>
class TextMap {
 public:
  [[nodiscard]] size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  //! Key and value of entry `i` (entries are in ascending byte order of keys).
  [[nodiscard]] std::string_view key(size_t i) const {
    return {keys_.data() + entries_[i].key_offset, entries_[i].key_size};
  }
  [[nodiscard]] const V& value(size_t i) const { return entries_[i].value; }
  //! The value stored under `key`, or null.
  [[nodiscard]] const V* find(std::string_view key) const {
    size_t lo = 0, hi = entries_.size();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      std::string_view k = this->key(mid);
      if (k < key) lo = mid + 1;
      else if (key < k) hi = mid;
      else return &entries_[mid].value;
    }
    return nullptr;
  }
  [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }
  bool operator==(const TextMap& other) const {
    if (size() != other.size()) return false;
    for (size_t i = 0; i < size(); ++i)
      if (key(i) != other.key(i) || !(value(i) == other.value(i))) return false;
    return true;
  }

 private:
  friend struct detail::Access;
  struct Entry {
    uint32_t key_offset;
    uint32_t key_size;
    V value;
  };
  std::string keys_;
  std::vector<Entry> entries_;
};

}  // namespace brenk::ei_json
