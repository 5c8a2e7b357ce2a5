// src/app/struct_args.cpp
#include "app/struct_args.h"

namespace brenk::app {

// Decodes a JSON array or object into a record by passing each value to its field's reader.
// Readers run one by one, so targets set before a failure stay changed.
Status read_struct(const nlohmann::json& value, std::string_view name, const std::vector<StructField>& fields) {
  if (value.is_array()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      // With three fields and two elements, fields 0 and 1 are read before i = 2 reports "invalid
      // length 2".
      if (i >= value.size()) {
        return fail("invalid length {}, expected struct {} with {} elements", i, name, fields.size());
      }
      BRENK_TRY(fields[i].read(value[i]));
    }
    if (value.size() > fields.size()) return fail("invalid length {}, expected fewer elements in array", value.size());
    return {};
  }
  if (!value.is_object()) return fail(Error(invalid_type(value, fmt::format("struct {}", name))));
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, member] : value.items()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      seen[i] = true;
      BRENK_TRY(fields[i].read(member));
      break;
    }
  }
  // Runs after the reading, so a bad value is reported before a missing field.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && fields[i].required) return fail("missing field `{}`", fields[i].key);
  }
  return {};
}

}  // namespace brenk::app
