// src/patches/default_patches.cpp
#include <cstdlib>
#include <set>

#include "support/logging.h"
#include "patches/patches.h"

namespace brenk::patches {

namespace {

using json = nlohmann::json;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Counting years from March puts the leap day last, so January and February belong to the year
  // before: 2024-02-29 becomes year 2023 with day_of_year 365.
  year -= month <= 2;
  // An era is 400 years. Integer division truncates toward zero, so the 399 makes it round down
  // for negative years: -1 gives era -1 and year_of_era 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  // March becomes month 0 and February month 11; (153 * m + 2) / 5 is then the number of days
  // before month m: 0, 31, 61, 92 and so on. The unsigned sum with -3 wraps round to the right
  // value.
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For 1970-01-01
  // the era is 4 and day_of_era 135080, so the result is 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Reads "YYYY-MM-DD"; the reason texts name what is wrong with the input.
Result<std::int64_t> parse_date(std::string_view text) {
  std::size_t pos = 0;
  // Takes one to max_digits digits from the shared position, so "2024-1-5" reads like
  // "2024-01-05". A digit beyond the limit stays in the text for the next step to refuse, and four
  // digits at most cannot overflow `out`.
  auto number = [&](std::size_t max_digits, std::int64_t& out) -> Status {
    if (pos >= text.size()) return Error("premature end of input");
    std::size_t start = pos;
    out = 0;
    while (pos < text.size() && pos - start < max_digits && text[pos] >= '0' && text[pos] <= '9') {
      out = out * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start) return Error("input contains invalid characters");
    return {};
  };
  auto dash = [&]() -> Status {
    if (pos >= text.size()) return Error("premature end of input");
    if (text[pos] != '-') return Error("input contains invalid characters");
    ++pos;
    return {};
  };
  std::int64_t year = 0, month = 0, day = 0;
  BRENK_TRY(number(4, year));
  BRENK_TRY(dash());
  BRENK_TRY(number(2, month));
  BRENK_TRY(dash());
  BRENK_TRY(number(2, day));
  // The day takes at most two digits, so "2024-01-015" leaves the "5" over and fails here.
  if (pos != text.size()) return Error("trailing input");
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Must come before the table lookup: month 0 or 13 would index outside kDays.
  if (year < 1 || month < 1 || month > 12 || day < 1) return Error("input is out of range");
  int last = kDays[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
  if (day > last) return Error("input is out of range");
  return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400;
}

// Refuses a key that occurs twice in one object, which nlohmann would
// otherwise resolve silently (last one wins).
struct DuplicateKey {
  std::string key;
};

// nlohmann calls the callback while it parses, which is the one moment a repeated key is still
// visible. Syntax errors and repeated keys both leave as an Error, not as an exception.
Result<json> parse_strict(std::string_view text) {
  // One key set per object still open, the innermost last. {"a":{"a":1}} passes because the two
  // keys land in different sets; {"a":1,"a":2} fails.
  std::vector<std::set<std::string>> open_objects;
  auto callback = [&](int, json::parse_event_t event, json& parsed) -> bool {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second) {
          // Returning false would only drop this value and let the parse go on, so an exception is
          // what stops it.
          throw DuplicateKey{parsed.get<std::string>()};
        }
        break;
      case json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), callback);
  } catch (const DuplicateKey& duplicate) {
    return make_error("duplicate field `{}`", duplicate.key);
  } catch (const json::exception& e) {
    std::string_view message = e.what();
    // nlohmann starts its messages with a bracketed exception name; only the text after "] " is
    // kept.
    if (auto at = message.find("] "); at != std::string_view::npos) message.remove_prefix(at + 2);
    return Error(std::string(message));
  }
}

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string:
      // dump() adds the quotes and escapes itself, hence no backticks here.
      return fmt::format("string {}", value.dump());
    case json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

Error wrong_type(const json& value, std::string_view expected) {
  return make_error("invalid type: {}, expected {}", describe(value), expected);
}

// Null does not count as missing: the key is found, and the error is "invalid type: null, expected
// a string".
Result<std::string> read_text(const json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) return make_error("missing field `{}`", key);
  if (!it->is_string()) return wrong_type(*it, "a string");
  return it->get<std::string>();
}

// One record as the format defines it, before dates are converted.
struct WingmanRecord {
  std::string id, name, from, until;
  std::int64_t min_game_build = 0;
  std::optional<std::string> patchnotes;
  bool disabled = false;
};

// Fields are checked in a fixed order and the first bad one decides the error text. Keys not
// looked up here are ignored.
Result<WingmanRecord> read_record(const json& record) {
  if (!record.is_object()) return wrong_type(record, "struct WingmanPatchRecord");
  WingmanRecord out;
  auto id = read_text(record, "id");
  if (!id) return std::move(id).error();
  auto name = read_text(record, "name");
  if (!name) return std::move(name).error();
  auto from = read_text(record, "from");
  if (!from) return std::move(from).error();
  auto until = read_text(record, "until");
  if (!until) return std::move(until).error();
  auto build = record.find("minGameBuild");
  if (build == record.end()) return Error("missing field `minGameBuild`");
  // nlohmann stores non-negative literals as unsigned and reports those as integers too, so this
  // branch takes negative numbers only.
  if (build->is_number_integer() && !build->is_number_unsigned()) {
    out.min_game_build = build->get<std::int64_t>();
  } else if (build->is_number_unsigned() &&
             build->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    out.min_game_build = static_cast<std::int64_t>(build->get<std::uint64_t>());
  } else if (build->is_number_unsigned()) {
    // Reached only above INT64_MAX, for example 9223372036854775808, where the cast to a signed
    // value would change the number.
    return make_error("invalid value: integer `{}`, expected i64", build->dump());
  } else {
    // Floating-point numbers end here as well, so 5.0 is refused although its value is whole.
    return wrong_type(*build, "i64");
  }
  // Absent and null both mean no notes; any other type than a string is an error.
  if (auto notes = record.find("patchnotes"); notes != record.end() && !notes->is_null()) {
    if (!notes->is_string()) return wrong_type(*notes, "a string");
    out.patchnotes = notes->get<std::string>();
  }
  if (auto disabled = record.find("disabled"); disabled != record.end() && !disabled->is_null()) {
    if (!disabled->is_boolean()) return wrong_type(*disabled, "a boolean");
    out.disabled = disabled->get<bool>();
  }
  out.id = std::move(*id);
  out.name = std::move(*name);
  out.from = std::move(*from);
  out.until = std::move(*until);
  return out;
}

// All or nothing: the first bad record fails the whole document, so callers never see a partial
// list.
Result<std::vector<WingmanRecord>> read_snapshot(std::string_view text) {
  auto document = parse_strict(text);
  if (!document) return std::move(document).error();
  if (!document->is_object()) return wrong_type(*document, "struct WingmanPatchSnapshot");
  auto patches = document->find("patches");
  if (patches == document->end()) return Error("missing field `patches`");
  if (!patches->is_array()) return wrong_type(*patches, "a sequence");
  std::vector<WingmanRecord> records;
  records.reserve(patches->size());
  for (const auto& element : *patches) {
    auto record = read_record(element);
    if (!record) return std::move(record).error();
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace

Result<std::int64_t> patch_midnight_timestamp(std::string_view date) {
  auto seconds = parse_date(date);
  if (!seconds) return make_error("invalid shipped patch date '{}': {}", date, seconds.error().message);
  return seconds;
}

Result<std::vector<NewPatchRow>> parse_wingman_patches(std::string_view json_text) {
  auto records = read_snapshot(json_text);
  if (!records) return records.error().prefixed("Cannot parse Wingman patch snapshot");
  std::vector<NewPatchRow> rows;
  rows.reserve(records->size());
  for (auto& record : *records) {
    // Skipped before its dates are converted, so they may hold any string. Its fields have already
    // passed read_record, though, and a missing one still fails the list.
    if (record.id == "all") continue;
    auto from = patch_midnight_timestamp(record.from);
    if (!from) return std::move(from).error();
    auto until = patch_midnight_timestamp(record.until);
    if (!until) return std::move(until).error();
    NewPatchRow row;
    // Set on every row returned; seed_default_patches and store_rows dereference it without a
    // check.
    row.wingman_id = std::move(record.id);
    row.name = std::move(record.name);
    row.notes_url = std::move(record.patchnotes);
    row.from_date = *from;
    row.until_date = *until;
    row.min_game_build = record.min_game_build;
    row.disabled = record.disabled;
    rows.push_back(std::move(row));
  }
  return rows;
}

Status seed_default_patches(app_db::AppDbPool& pool) {
  auto rows = parse_wingman_patches(shipped_patch_snapshot());
  if (!rows) {
    // The list is part of the program; reaching this is a build defect.
    logger("app_lib::patches").error("invalid shipped Wingman patch snapshot: {}", rows.error().message);
    std::abort();
  }
  // Stops at the first database error and leaves the rows inserted so far. Calling it again is
  // harmless, because the lookup passes over those ids.
  for (const auto& row : *rows) {
    auto found = find_patch_by_wingman_id(pool, *row.wingman_id);
    if (!found) return std::move(found).error();
    if (*found) continue;
    auto inserted = insert_patch(pool, row);
    if (!inserted) return std::move(inserted).error();
  }
  return {};
}

}  // namespace brenk::patches
