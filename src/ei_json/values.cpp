// src/ei_json/values.cpp
#include "ei_json/values.h"

#include <charconv>
#include <limits>

namespace brenk::ei_json {

namespace {

std::string_view element(const std::string& text, const std::vector<uint32_t>& ends, size_t i) {
  size_t begin = i == 0 ? 0 : ends[i - 1] + 1;  // skip the joining ','
  return std::string_view(text).substr(begin, ends[i] - begin);
}

// A JSON integer text (no fraction, no exponent, not -0) within int64.
std::optional<int64_t> parse_int64(std::string_view text) {
  if (text.empty() || text == "-0") return std::nullopt;
  for (size_t i = text[0] == '-' ? 1 : 0; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view AnyList::raw(size_t i) const { return element(text_, ends_, i); }

nlohmann::json AnyList::value(size_t i) const { return nlohmann::json::parse(raw(i)); }

std::optional<int64_t> AnyList::int64_at(size_t i) const { return parse_int64(raw(i)); }

nlohmann::json AnyList::to_json() const {
  return nlohmann::json::parse("[" + text_ + "]");
}

std::vector<std::vector<double>> NumberTable::to_vectors() const {
  std::vector<std::vector<double>> rows;
  rows.reserve(size());
  for (size_t i = 0; i < size(); ++i) {
    auto r = row(i);
    rows.emplace_back(r.begin(), r.end());
  }
  return rows;
}

std::string_view AnyTable::raw(size_t row, size_t col) const {
  return element(text_, ends_, row_begin(row) + col);
}

nlohmann::json AnyTable::value(size_t row, size_t col) const { return nlohmann::json::parse(raw(row, col)); }

std::optional<int64_t> AnyTable::int64_at(size_t row, size_t col) const { return parse_int64(raw(row, col)); }

nlohmann::json AnyTable::to_json() const {
  nlohmann::json table = nlohmann::json::array();
  for (size_t row = 0; row < size(); ++row) {
    nlohmann::json inner = nlohmann::json::array();
    for (size_t col = 0; col < row_size(row); ++col) inner.push_back(value(row, col));
    table.push_back(std::move(inner));
  }
  return table;
}

}  // namespace brenk::ei_json
