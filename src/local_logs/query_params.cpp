// src/local_logs/query_params.cpp
// LocalLogsQueryParams: reading it from JSON (the command argument and the
// saved filter) and writing it back as the saved-filter object.
#include <array>
#include <bitset>

#include "app/args.h"
#include "local_logs/log_filter.h"

namespace brenk::local_logs {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Converts the log filters between JSON and LocalLogsQueryParams by field number, which is a key's
// index in kKeys. The aliases, decode_field and the writers all repeat these numbers, so adding or
// moving a field means changing each of them, and the sizes of 16, together. Reading takes an
// object, whose keys are resolved to numbers one by one, or an array holding the values in kKeys
// order. Writing uses the names in kKeys alone and gives every key, with null for an absent value.
constexpr std::array<std::string_view, 16> kKeys = {
    "query", "tag",   "professionId", "patchId", "dateFrom", "dateTo", "dates",    "modes",
    "result", "status", "bosses",       "groups",  "sortBy",   "sortDesc", "limit", "offset"};

// A second spelling accepted when reading and not used when writing.
struct Alias {
  std::string_view key;
  QueryParamsField field;
};
// The numbers are indexes into kKeys: date_from is 4, the place of dateFrom. Nothing checks this
// at compile time, so a key inserted before them would silently send the values to the wrong
// field.
constexpr std::array<Alias, 6> kAliases = {
    {{"profession_id", 2}, {"patch_id", 3}, {"date_from", 4}, {"date_to", 5}, {"sort_by", 12}, {"sort_desc", 13}}};

// The type of the target field selects the decoder. The value is decoded into a temporary first,
// so a failure leaves `out` as it was.
template <class T>
Status decode_into(std::optional<T>& out, const nlohmann::json& value) {
  auto decoded = app::ArgDecoder<std::optional<T>>::decode(value);
  if (!decoded) return std::move(decoded).error();
  out = std::move(*decoded);
  return {};
}

Status decode_field(LocalLogsQueryParams& p, QueryParamsField field, const nlohmann::json& value) {
  switch (field) {
    case 0: return decode_into(p.query, value);
    case 1: return decode_into(p.tag, value);
    case 2: return decode_into(p.profession_id, value);
    case 3: return decode_into(p.patch_id, value);
    case 4: return decode_into(p.date_from, value);
    case 5: return decode_into(p.date_to, value);
    case 6: return decode_into(p.dates, value);
    case 7: return decode_into(p.modes, value);
    case 8: return decode_into(p.result, value);
    case 9: return decode_into(p.status, value);
    case 10: return decode_into(p.bosses, value);
    case 11: return decode_into(p.groups, value);
    case 12: return decode_into(p.sort_by, value);
    case 13: return decode_into(p.sort_desc, value);
    case 14: return decode_into(p.limit, value);
    // Takes 15 and anything above it. The callers here pass only loop indexes below 16 or numbers
    // found by local_logs_query_params_field.
    default: return decode_into(p.offset, value);
  }
}

// Only an absent value becomes null; an empty string or list is a value and is written as such.
template <class T>
void put(OrderedJson& out, std::string_view key, const std::optional<T>& value) {
  if (value) out[std::string(key)] = *value;
  else out[std::string(key)] = nullptr;
}

}  // namespace

// Compares exactly, capitals included, first with the written names and then with the aliases:
// "sortBy" and "sort_by" both give 12, "SortBy" gives nothing.
std::optional<QueryParamsField> local_logs_query_params_field(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return static_cast<QueryParamsField>(i);
  }
  for (const auto& alias : kAliases) {
    if (alias.key == key) return alias.field;
  }
  return std::nullopt;
}

// Gives the written name, not an alias. A number of 16 or more makes at() throw std::out_of_range.
std::string_view local_logs_query_params_key(QueryParamsField field) { return kKeys.at(field); }

Result<LocalLogsQueryParams> deserialize_local_logs_query_params(const nlohmann::json& value) {
  LocalLogsQueryParams params;
  if (value.is_array()) {
    // Values without keys are told apart by position alone, so a shorter or longer array is
    // refused rather than partly read.
    if (value.size() != kKeys.size()) {
      return make_error("invalid length {}, expected struct LocalLogsQueryParams with 16 elements", value.size());
    }
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      BRENK_TRY(decode_field(params, static_cast<QueryParamsField>(i), value[i]));
    }
    return params;
  }
  if (!value.is_object()) return Error(app::invalid_type(value, "struct LocalLogsQueryParams"));
  // One bit per field, not per key, which catches a field given under both spellings: with
  // "sortBy" and "sort_by" in one object, the second finds bit 12 set and the error names
  // `sortBy`.
  std::bitset<16> seen;
  for (const auto& [key, member] : value.items()) {
    auto field = local_logs_query_params_field(key);
    // Unknown keys are skipped, so an object with extra members still loads.
    if (!field) continue;
    if (seen.test(*field)) return make_error("duplicate field `{}`", kKeys[*field]);
    seen.set(*field);
    BRENK_TRY(decode_field(params, *field, member));
  }
  return params;
}

LocalLogsQueryParams default_query_params() { return {}; }

// Each writer pairs an index with a member, and the pair has to match decode_field: 12 is sort_by
// in both. If they differed, a saved filter would come back in another field.
void write_query_field(OrderedJson& out, const LocalLogsQueryParams& p) { put(out, kKeys[0], p.query); }
void write_tag_field(OrderedJson& out, const LocalLogsQueryParams& p) { put(out, kKeys[1], p.tag); }
void write_profession_id_field(OrderedJson& out, const LocalLogsQueryParams& p) { put(out, kKeys[2], p.profession_id); }
void write_patch_id_field(OrderedJson& out, const LocalLogsQueryParams& p) { put(out, kKeys[3], p.patch_id); }
void write_date_from_field(OrderedJson& out, const LocalLogsQueryParams& p) { put(out, kKeys[4], p.date_from); }
void write_date_to_field(OrderedJson& out, const LocalLogsQueryParams& p) { put(out, kKeys[5], p.date_to); }
void write_dates_field(OrderedJson& out, const LocalLogsQueryParams& p) { put(out, kKeys[6], p.dates); }
void write_modes_field(OrderedJson& out, const LocalLogsQueryParams& p) { put(out, kKeys[7], p.modes); }
void write_result_field(OrderedJson& out, const LocalLogsQueryParams& p) { put(out, kKeys[8], p.result); }
void write_status_field(OrderedJson& out, const LocalLogsQueryParams& p) { put(out, kKeys[9], p.status); }
void write_bosses_field(OrderedJson& out, const LocalLogsQueryParams& p) { put(out, kKeys[10], p.bosses); }
void write_groups_field(OrderedJson& out, const LocalLogsQueryParams& p) { put(out, kKeys[11], p.groups); }
void write_sort_by_field(OrderedJson& out, const LocalLogsQueryParams& p) { put(out, kKeys[12], p.sort_by); }
void write_sort_desc_field(OrderedJson& out, const LocalLogsQueryParams& p) { put(out, kKeys[13], p.sort_desc); }
void write_limit_field(OrderedJson& out, const LocalLogsQueryParams& p) { put(out, kKeys[14], p.limit); }
void write_offset_field(OrderedJson& out, const LocalLogsQueryParams& p) { put(out, kKeys[15], p.offset); }

OrderedJson serialize_local_logs_query_params(const LocalLogsQueryParams& params) {
  using Writer = void (*)(OrderedJson&, const LocalLogsQueryParams&);
  // The order here is the order of the keys in the output, since ordered_json keeps insertion
  // order. An entry left out would still compile and leave a null pointer at the end, which the
  // loop below would call.
  static constexpr std::array<Writer, 16> kWriters = {
      write_query_field,     write_tag_field,       write_profession_id_field, write_patch_id_field,
      write_date_from_field, write_date_to_field,   write_dates_field,         write_modes_field,
      write_result_field,    write_status_field,    write_bosses_field,        write_groups_field,
      write_sort_by_field,   write_sort_desc_field, write_limit_field,         write_offset_field};
  OrderedJson out = OrderedJson::object();
  for (Writer write : kWriters) write(out, params);
  return out;
}

}  // namespace brenk::local_logs
