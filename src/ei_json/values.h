// src/ei_json/values.h
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brenk::ei_json {

namespace detail {
struct Access;
}

//! A list of arbitrary JSON values in a compact tagged byte form: numbers
//! as short varints, texts decoded, arrays and objects as begin and end
//! marks. The parser writes long per-second series and damage
//! distributions into such lists; this form costs a fraction of their text,
//! where a value tree would cost several times more. Elements are found by
//! walking from the start, so reading element i costs O(i).
class AnyList {
 public:
  [[nodiscard]] size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }
  //! Element `i` as a value tree.
  [[nodiscard]] nlohmann::json value(size_t i) const;
  //! Element `i` as compact JSON text.
  [[nodiscard]] std::string text(size_t i) const { return value(i).dump(); }
  //! Element `i` when it is a JSON integer (no fraction or exponent, not -0)
  //! within the signed 64-bit range.
  [[nodiscard]] std::optional<int64_t> int64_at(size_t i) const;
  //! The whole list as one value tree (a JSON array).
  [[nodiscard]] nlohmann::json to_json() const;
  bool operator==(const AnyList&) const = default;

 private:
  friend struct detail::Access;
  std::string bytes_;
  uint32_t count_ = 0;
};

//! A list of lists of arbitrary JSON values (see AnyList): each inner list
//! is kept as one array in the same byte form.
class AnyTable {
 public:
  [[nodiscard]] size_t size() const { return rows_; }
  [[nodiscard]] bool empty() const { return rows_ == 0; }
  //! Inner list `row` as a value tree (a JSON array).
  [[nodiscard]] nlohmann::json row(size_t row) const;
  [[nodiscard]] size_t row_size(size_t row) const { return this->row(row).size(); }
  //! Value `col` of inner list `row`.
  [[nodiscard]] nlohmann::json value(size_t row, size_t col) const { return this->row(row).at(col); }
  //! Value (row, col) when it is a JSON integer within the signed 64-bit range.
  [[nodiscard]] std::optional<int64_t> int64_at(size_t row, size_t col) const;
  //! The whole table as one value tree (an array of arrays).
  [[nodiscard]] nlohmann::json to_json() const;
  bool operator==(const AnyTable&) const = default;

 private:
  friend struct detail::Access;
  std::string bytes_;
  uint32_t rows_ = 0;
};

//! A long list of 64-bit floats (replay orientations), packed: most values
//! take 1 to 4 bytes and read back exactly.
class NumberList {
 public:
  [[nodiscard]] size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }
  [[nodiscard]] std::vector<double> values() const;
  bool operator==(const NumberList&) const = default;

 private:
  friend struct detail::Access;
  std::string bytes_;
  uint32_t count_ = 0;
};

//! A list of lists of 64-bit floats (per-second series, state changes,
//! positions), packed like NumberList with a mark at the end of each inner
//! list. Inner lists are found by walking from the start.
class NumberTable {
 public:
  [[nodiscard]] size_t size() const { return rows_; }
  [[nodiscard]] bool empty() const { return rows_ == 0; }
  //! Inner list `i`.
  [[nodiscard]] std::vector<double> row(size_t i) const;
  //! Every inner list, in order.
  [[nodiscard]] std::vector<std::vector<double>> to_vectors() const;
  bool operator==(const NumberTable&) const = default;

 private:
  friend struct detail::Access;
  std::string bytes_;
  uint32_t rows_ = 0;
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
