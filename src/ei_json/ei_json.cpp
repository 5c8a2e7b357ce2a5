// src/ei_json/ei_json.cpp
#include "ei_json/ei_json.h"

#include <cstring>
#include <limits>

#include "ei_json/detail/field_table.h"
#include "ei_json/detail/reader.h"
#include "ei_json/detail/text.h"

namespace brenk::ei_json {

namespace {

// Checks made before reading: the size cap, and NUL bytes, which the JSON
// grammar never allows outside strings and which would end a string-based
// scan early.
Status check_document(std::string_view json, size_t max_bytes) {
  // Offsets inside the model are 32-bit.
  size_t cap = std::min<size_t>(max_bytes, std::numeric_limits<uint32_t>::max());
  if (json.size() > cap)
    return fail("JSON document too large ({} bytes, limit {} bytes)", json.size(), cap);
  if (const void* nul = std::memchr(json.data(), '\0', json.size())) {
    auto offset = static_cast<size_t>(static_cast<const char*>(nul) - json.data());
    detail::Position at = detail::position_of(json, offset + 1);
    return fail("NUL byte in JSON document at line {} column {}", at.line, at.column);
  }
  return {};
}

}  // namespace

template <typename T>
Result<T> parse_record(std::string_view json, size_t max_bytes) {
  BRENK_TRY(check_document(json, max_bytes));
  T record{};
  detail::Reader reader(json);
  BRENK_TRY(reader.read(detail::desc_of<T>(), &record));
  return record;
}

Result<JsonLog> parse_json_log(std::string_view json, size_t max_bytes) {
  return parse_record<JsonLog>(json, max_bytes);
}

#define BRENK_EI_JSON_INSTANTIATE(T) template Result<T> parse_record<T>(std::string_view, size_t);
BRENK_EI_JSON_RECORD_TYPES(BRENK_EI_JSON_INSTANTIATE)
#undef BRENK_EI_JSON_INSTANTIATE

}  // namespace brenk::ei_json
