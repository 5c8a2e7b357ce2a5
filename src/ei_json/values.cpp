// src/ei_json/values.cpp
#include "ei_json/values.h"

#include <cstring>
#include <limits>

#include "ei_json/detail/packed.h"

namespace brenk::ei_json {

using namespace detail::packed;

namespace {

// Decodes the packed byte strings behind the list and table classes. The Any classes rebuild JSON
// trees through decode, where a varint head holds a tag in its low four bits and a number or
// length above them; the number classes run one SeriesReader from the first byte. Nothing is
// cached, so each element access walks the bytes again.
constexpr double kPowers[] = {1.0, 10.0, 100.0, 1000.0};

// Decodes one any-JSON value. Nesting is bounded by the reader's limit, so
// the recursion is too.
nlohmann::json decode(Cursor& cursor) {
  uint64_t head = cursor.varint();
  switch (head & 15) {
    case kAnyInteger: return unzigzag(head >> 4);
    case 1:
    case 2:
    // The tag is the count of decimal places: tag 2 with an unzigzagged payload of 125 gives 125 /
    // 100.0 = 1.25.
    case 3: return static_cast<double>(unzigzag(head >> 4)) / kPowers[head & 15];
    // The cast keeps 5.0 a float, so int64_at refuses it.
    case kAnyWholeFloat: return static_cast<double>(unzigzag(head >> 4));
    case kAnyRawDouble: {
      uint64_t raw = cursor.raw();
      double value;
      std::memcpy(&value, &raw, 8);
      return value;
    }
    case kAnyNull: return nullptr;
    case kAnyFalse: return false;
    case kAnyTrue: return true;
    case kAnyBigInteger: return cursor.raw();
    case kAnyString: return std::string(cursor.bytes(head >> 4));
    case kAnyArrayBegin: {
      nlohmann::json array = nlohmann::json::array();
      Cursor probe = cursor;
      while (!cursor.done()) {
        // Peeks on a copy: only an end mark moves the real cursor, because otherwise decode must
        // see the head again.
        probe = cursor;
        if ((probe.varint() & 15) == kAnyArrayEnd) {
          cursor = probe;
          break;
        }
        array.push_back(decode(cursor));
      }
      return array;
    }
    case kAnyObjectBegin: {
      nlohmann::json object = nlohmann::json::object();
      while (!cursor.done()) {
        Cursor probe = cursor;
        uint64_t key = probe.varint();
        if ((key & 15) == kAnyObjectEnd) {
          cursor = probe;
          break;
        }
        // Here the head is consumed either way, since key already holds the name's length.
        cursor = probe;
        std::string name(cursor.bytes(key >> 4));
        // A repeated name overwrites the earlier value.
        object[name] = decode(cursor);
      }
      return object;
    }
    default: return nullptr;
  }
}

// The whole stream as an array of its top-level values.
nlohmann::json decode_all(const std::string& bytes) {
  nlohmann::json array = nlohmann::json::array();
  Cursor cursor(bytes);
  while (!cursor.done()) array.push_back(decode(cursor));
  return array;
}

std::optional<int64_t> as_int64(const nlohmann::json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  // Values above 2^63 - 1 have no signed form and give nullopt.
  if (value.is_number_unsigned() && value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return static_cast<int64_t>(value.get<uint64_t>());
  return std::nullopt;
}

}  // namespace

nlohmann::json AnyList::value(size_t i) const { return to_json().at(i); }

std::optional<int64_t> AnyList::int64_at(size_t i) const { return as_int64(value(i)); }

nlohmann::json AnyList::to_json() const { return decode_all(bytes_); }

nlohmann::json AnyTable::row(size_t row) const { return to_json().at(row); }

std::optional<int64_t> AnyTable::int64_at(size_t row, size_t col) const {
  nlohmann::json inner = this->row(row);
  // A column past the end gives nullopt, whereas a row past the end throws from at().
  if (col >= inner.size()) return std::nullopt;
  return as_int64(inner[col]);
}

nlohmann::json AnyTable::to_json() const { return decode_all(bytes_); }

std::vector<double> NumberList::values() const {
  std::vector<double> out;
  out.reserve(count_);
  Cursor cursor(bytes_);
  SeriesReader series;
  double value;
  while (!cursor.done())
    if (series.next(cursor.varint(), cursor, value)) out.push_back(value);
  return out;
}

std::vector<std::vector<double>> NumberTable::to_vectors() const {
  // One row is open from the start and each end mark opens the next, so two marks leave three
  // vectors, of which the last is dropped.
  std::vector<std::vector<double>> rows(1);
  rows.reserve(rows_ + 1);
  Cursor cursor(bytes_);
  SeriesReader series;
  double value;
  while (!cursor.done()) {
    if (series.next(cursor.varint(), cursor, value)) rows.back().push_back(value);
    else rows.emplace_back();
  }
  rows.pop_back();
  return rows;
}

std::vector<double> NumberTable::row(size_t i) const {
  std::vector<double> out;
  size_t at = 0;
  Cursor cursor(bytes_);
  SeriesReader series;
  double value;
  // Earlier rows are still fed through series, and the loop ends at row i's mark. A row past the
  // end gives an empty vector.
  while (!cursor.done() && at <= i) {
    if (!series.next(cursor.varint(), cursor, value)) ++at;
    else if (at == i) out.push_back(value);
  }
  return out;
}

}  // namespace brenk::ei_json
