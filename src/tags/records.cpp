// src/tags/records.cpp
// The tag records as JSON, the readers of the tag inputs, the switch rule
// and the stored form of an activation's end.
#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "app/struct_args.h"
#include "tags/tags.h"

namespace brenk::tags {

// Turns tag records into JSON, reads the tag inputs back from JSON, derives the two switches and
// rewrites an end time as UTC text. The functions are independent of one another and touch no
// database. Most of the code serves normalize_ends_at: a Cursor reads the fields from left to
// right, the date becomes a count of days, the offset is taken off in seconds, and the count is
// turned back into a date for printing. The two day conversions must stay exact inverses, or
// stored ends would shift.
Json tag_record_to_json(const TagRecord& tag) {
  Json out = Json::object();
  out["tagId"] = tag.tag_id;
  out["name"] = tag.name;
  out["color"] = tag.color;
  out["icon"] = tag.icon;
  out["disableAutoUpload"] = tag.disable_auto_upload;
  out["disableAutoProcess"] = tag.disable_auto_process;
  out["createdAt"] = tag.created_at ? Json(*tag.created_at) : Json(nullptr);
  out["updatedAt"] = tag.updated_at ? Json(*tag.updated_at) : Json(nullptr);
  return out;
}

Json active_tag_to_json(const ActiveTag& tag) {
  // Json is the ordered variant, so members are written in the order assigned here.
  Json out = Json::object();
  out["tagId"] = tag.tag_id;
  out["name"] = tag.name;
  out["color"] = tag.color;
  out["icon"] = tag.icon;
  out["startedAt"] = tag.started_at;
  out["endsAt"] = tag.ends_at ? Json(*tag.ends_at) : Json(nullptr);
  return out;
}

Result<CreateTagInput> decode_create_tag_input(const nlohmann::json& value) {
  CreateTagInput input;
  BRENK_TRY(app::read_struct(value, "CreateTagInput",
                             {{"tagId", true, app::read_into(input.tag_id)},
                              {"name", true, app::read_into(input.name)},
                              {"color", true, app::read_into(input.color)},
                              {"icon", true, app::read_into(input.icon)},
                              {"disableAutoUpload", true, app::read_into(input.disable_auto_upload)},
                              {"disableAutoProcess", true, app::read_into(input.disable_auto_process)}}));
  return input;
}

// Only tagId is marked as required. The other members are optionals, so an absent name stays
// distinct from an empty one.
Result<UpdateTagInput> decode_update_tag_input(const nlohmann::json& value) {
  UpdateTagInput input;
  BRENK_TRY(app::read_struct(value, "UpdateTagInput",
                             {{"tagId", true, app::read_into(input.tag_id)},
                              {"name", false, app::read_into(input.name)},
                              {"color", false, app::read_into(input.color)},
                              {"icon", false, app::read_into(input.icon)},
                              {"disableAutoUpload", false, app::read_into(input.disable_auto_upload)},
                              {"disableAutoProcess", false, app::read_into(input.disable_auto_process)}}));
  return input;
}

// Both switches always get a value here: upload false with processing true is stored as true and
// true.
TagSwitches create_switches(const CreateTagInput& input) {
  return {input.disable_auto_upload || input.disable_auto_process, input.disable_auto_process};
}

TagSwitches update_switches(const UpdateTagInput& input) {
  // The stored values are not consulted: a request that blocks processing
  // blocks upload, otherwise upload follows its own member.
  std::optional<bool> upload = input.disable_auto_upload;
  // An absent value does not compare equal to true, so it leaves upload alone. Upload false with
  // processing true gives true and true; processing false with upload absent leaves upload unset.
  if (input.disable_auto_process == true) upload = true;
  return {upload, input.disable_auto_process};
}

// ---- RFC 3339 ----

namespace {

constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooLong = "trailing input";
constexpr std::string_view kOutOfRange = "input is out of range";

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // Rounds down for negative years too: January of year 0 becomes year -1, which falls in era -1
  // with yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // (153 * n + 2) / 5 is the number of days before the n-th month after March: 31 for April, 61
  // for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 2024-03-01, era 5 and doe 8766 give 730485 + 8766 - 719468 = 19783.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. Day 1460, the leap day that ends year 3,
  // becomes 1459 and so stays in year 3.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // Months 1 and 2 were counted with the previous March-based year, so they get one year back.
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; normalize_ends_at checks that before it
// calls.
unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// A cursor over the text that reads fixed-width fields the way the RFC 3339
// reader reports faults: the first fault met, left to right.
struct Cursor {
  std::string_view text;
  size_t at = 0;

  // On a fault the comma expression sets the error and yields false, so calls can be chained with
  // || and the first fault is the one returned.
  bool digits(size_t count, int64_t& value, Error& error) {
    value = 0;
    for (size_t i = 0; i < count; ++i) {
      if (at >= text.size()) return error = Error(std::string(kTooShort)), false;
      const char c = text[at];
      if (c < '0' || c > '9') return error = Error(std::string(kInvalid)), false;
      value = value * 10 + (c - '0');
      ++at;
    }
    return true;
  }
  // Reads one character, which may be any of those in any_of.
  bool expect(std::string_view any_of, Error& error) {
    if (at >= text.size()) return error = Error(std::string(kTooShort)), false;
    if (any_of.find(text[at]) == std::string_view::npos) return error = Error(std::string(kInvalid)), false;
    ++at;
    return true;
  }
};

}  // namespace

// Each field's range is checked as soon as it is read, but the day is held against its month only
// after the whole text has parsed. So "2024-02-30T00:00:00" reports a premature end, and the same
// text with "Z" is out of range.
Result<std::string> normalize_ends_at(std::string_view text) {
  Cursor c{text};
  Error error;
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  auto out_of_range = [] { return Error(std::string(kOutOfRange)); };
  if (!c.digits(4, year, error) || !c.expect("-", error)) return error;
  if (!c.digits(2, month, error)) return error;
  if (month < 1 || month > 12) return out_of_range();
  if (!c.expect("-", error) || !c.digits(2, day, error)) return error;
  if (day < 1 || day > 31) return out_of_range();
  if (!c.expect("Tt ", error) || !c.digits(2, hour, error)) return error;
  if (hour > 23) return out_of_range();
  if (!c.expect(":", error) || !c.digits(2, minute, error)) return error;
  if (minute > 59) return out_of_range();
  if (!c.expect(":", error) || !c.digits(2, second, error)) return error;
  if (second > 59) return out_of_range();
  int64_t nanos = 0;
  if (c.at < text.size() && text[c.at] == '.') {
    ++c.at;
    size_t read = 0;
    while (c.at < text.size() && text[c.at] >= '0' && text[c.at] <= '9') {
      // Digits after the ninth are read but dropped, which truncates the fraction and keeps nanos
      // below one second.
      if (read < 9) nanos = nanos * 10 + (text[c.at] - '0');
      ++read;
      ++c.at;
    }
    if (read == 0) return Error(std::string(c.at >= text.size() ? kTooShort : kInvalid));
    // Scales a short fraction up to nanoseconds: ".5" is read as 5 and becomes 500000000.
    for (size_t i = read; i < 9; ++i) nanos *= 10;
  }
  int64_t offset_seconds = 0;
  if (c.at >= text.size()) return Error(std::string(kTooShort));
  const char sign = text[c.at];
  if (sign == 'Z' || sign == 'z') {
    ++c.at;
  } else if (sign == '+' || sign == '-') {
    ++c.at;
    int64_t oh = 0, om = 0;
    if (!c.digits(2, oh, error) || !c.expect(":", error) || !c.digits(2, om, error)) return error;
    if (oh > 23 || om > 59) return out_of_range();
    offset_seconds = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
  } else {
    return Error(std::string(kInvalid));
  }
  if (c.at < text.size()) return Error(std::string(kTooLong));
  if (day > static_cast<int64_t>(days_in_month(year, static_cast<unsigned>(month)))) return out_of_range();

  // A zone ahead of UTC has a positive offset, so it is subtracted. "2024-03-01T00:30:00+02:00"
  // goes back 5400 seconds from midnight and prints as 2024-02-29T22:30:00+00:00.
  int64_t total = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                  hour * 3600 + minute * 60 + second - offset_seconds;
  // Rounds down so that rest is never negative: a total of -1 gives day -1 and rest 86399, the
  // last second of 1969.
  int64_t days = total >= 0 ? total / 86400 : (total - 86399) / 86400;
  int64_t rest = total - days * 86400;
  int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days, y, m, d);
  std::string fraction;
  if (nanos != 0) {
    // Picks the shortest of the three widths that loses nothing: 500000000 gives ".500", 250000
    // gives ".000250" and 1500 gives ".000001500".
    if (nanos % 1000000 == 0) fraction = fmt::format(".{:03}", nanos / 1000000);
    else if (nanos % 1000 == 0) fraction = fmt::format(".{:06}", nanos / 1000);
    else fraction = fmt::format(".{:09}", nanos);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", y, m, d, rest / 3600, rest % 3600 / 60, rest % 60,
                     fraction);
}

}  // namespace brenk::tags
