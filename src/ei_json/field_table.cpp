// src/ei_json/field_table.cpp
#include "ei_json/detail/field_table.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace brenk::ei_json::detail {

// Builds the key index of a record description and looks keys up in it. Field positions are sorted
// by key length, and length_begin marks where each length starts, so find compares a key only with
// fields of equal length.
RecordDesc build_record(std::string_view name, std::initializer_list<FieldDesc> fields,
                        uint32_t positional_count, RecordOps ops) {
  RecordDesc desc;
  desc.name = name;
  desc.expecting = "struct " + std::string(name);
  desc.fields.assign(fields.begin(), fields.end());
  desc.positional_count = positional_count;
  desc.ops = ops;
  // The duplicate check keeps one bit per field in two 64-bit words.
  assert(desc.fields.size() <= 128);

  std::vector<uint16_t> order(desc.fields.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint16_t>(i);
  std::stable_sort(order.begin(), order.end(), [&](uint16_t a, uint16_t b) {
    return desc.fields[a].key.size() < desc.fields[b].key.size();
  });
  desc.by_length = order;
  size_t at = 0;
  // Key lengths 4, 2, 4 give by_length 1, 0, 2 with length_begin[4] = 1 and length_begin[5] = 3.
  // The loop goes one past kMaxKeyLength because find reads the entry after the key's own length.
  for (size_t length = 0; length <= RecordDesc::kMaxKeyLength + 1; ++length) {
    while (at < order.size() && desc.fields[order[at]].key.size() < length) ++at;
    desc.length_begin[length] = static_cast<uint16_t>(at);
  }
#ifndef NDEBUG
  for (const FieldDesc& field : desc.fields) assert(field.key.size() <= RecordDesc::kMaxKeyLength);
#endif
  return desc;
}

int RecordDesc::find(std::string_view key) const {
  // Keeps both length_begin lookups below inside the array.
  if (key.size() > kMaxKeyLength) return -1;
  for (uint16_t i = length_begin[key.size()]; i < length_begin[key.size() + 1]; ++i) {
    const FieldDesc& field = fields[by_length[i]];
    if (std::memcmp(field.key.data(), key.data(), key.size()) == 0) return by_length[i];
  }
  return -1;
}

}  // namespace brenk::ei_json::detail
