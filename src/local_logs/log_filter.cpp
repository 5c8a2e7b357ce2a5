// src/local_logs/log_filter.cpp
// The log filter as one WHERE clause over `evtcs e` with its bound values,
// the reading of filter dates, and the placeholder check.
#include <time.h>
#include <wctype.h>

#include <algorithm>
#include <charconv>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "local_logs/log_filter.h"
#include "support/sqlite.h"
#include "support/unicode.h"

namespace brenk::local_logs {
namespace {

constexpr std::int64_t kLastSecondOfDay = 86'399;

bool blank(std::string_view text) { return trim_unicode(text).empty(); }

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  return fmt::format("{}", fmt::join(parts, separator));
}

// One term of the free-text query: the log's own words, a player, a tag or
// a group label, each a LIKE against the same '%term%' pattern.
constexpr std::string_view kTermCondition =
    "(LOWER(COALESCE(e.recorded_by, '') || ' ' || COALESCE(e.recorded_account_by, '') || ' ' || "
    "COALESCE(e.path, '') || ' ' || COALESCE(e.status, '') || ' ' || "
    "CASE WHEN e.success THEN 'success kill' ELSE 'fail wipe' END) LIKE ? "
    "OR EXISTS (SELECT 1 FROM evtc_players ep WHERE ep.evtc_hash = e.hash "
    "AND LOWER(COALESCE(ep.account, '') || ' ' || COALESCE(ep.character_name, '')) LIKE ?) "
    "OR EXISTS (SELECT 1 FROM evtc_tags et INNER JOIN tags t ON t.tag_id = et.tag_id WHERE et.path = e.path "
    "AND LOWER(COALESCE(t.name, '')) LIKE ?) "
    "OR EXISTS (SELECT 1 FROM evtc_group_matches egm WHERE egm.path = e.path "
    "AND LOWER(COALESCE(egm.label, '')) LIKE ?))";

// A log's era: the newest patch its game build reaches (disabled ones
// included); only when no patch qualifies by build, the enabled era whose
// dates hold the start time.
constexpr std::string_view kPatchCondition =
    "EXISTS (SELECT 1 FROM patches selected_patch WHERE selected_patch.patch_id = ? AND ("
    "(e.gw2_build IS NOT NULL AND e.gw2_build > 0 AND selected_patch.patch_id = ("
    "SELECT p.patch_id FROM patches p WHERE p.min_game_build > 0 AND p.min_game_build <= e.gw2_build "
    "ORDER BY p.min_game_build DESC, p.from_date DESC, p.patch_id DESC LIMIT 1)) "
    "OR ((e.gw2_build IS NULL OR e.gw2_build <= 0 OR NOT EXISTS ("
    "SELECT 1 FROM patches p WHERE p.min_game_build > 0 AND p.min_game_build <= e.gw2_build)) "
    "AND e.start_time_unix IS NOT NULL "
    "AND selected_patch.disabled = 0 "
    "AND selected_patch.from_date <= e.start_time_unix "
    "AND selected_patch.until_date > e.start_time_unix)))";

// The query condition as written: alternatives of terms, each term its
// four-source test with the pattern bound four times.
std::string written_query_condition(const std::vector<std::vector<std::string>>& alternatives,
                                    std::vector<SqlParam>& binds) {
  std::vector<std::string> parts;
  for (const auto& terms : alternatives) {
    std::vector<std::string> each;
    for (const auto& term : terms) {
      each.emplace_back(kTermCondition);
      const std::string pattern = fmt::format("%{}%", term);
      for (int i = 0; i < 4; ++i) binds.emplace_back(pattern);
    }
    parts.push_back(fmt::format("({})", joined(each, " AND ")));
  }
  return fmt::format("({})", joined(parts, " OR "));
}

// ---- the free-text test, faster -------------------------------------
// Each source is searched once per statement: an uncorrelated IN list is
// built in one pass over its table and then probed per log, where EXISTS
// would search the player rows of every log. A NULL hash or text gives NULL
// instead of false, which a WHERE drops all the same (the clause has no NOT).
//
// Two rewrites keep the written test's rows while sparing most of its work:
// - LOWER goes: SQLite's LIKE already folds ASCII letters on both sides and
//   compares every other character exactly, and LOWER (without ICU) changes
//   ASCII letters only, so LOWER(x) LIKE p and x LIKE p agree for every x.
// - The joined text (parts with a space between) is built and searched only
//   for the rows where one part holds the term's longest run without a
//   space or wildcard: that run matches literal characters none of which is
//   a space, so it lies inside a single part. A term that is such a run
//   itself matches the joined text exactly when it matches a part, and the
//   joined text is not built at all.

constexpr std::string_view kOwnWordParts[] = {
    "COALESCE(e.recorded_by, '')", "COALESCE(e.recorded_account_by, '')", "COALESCE(e.path, '')",
    "COALESCE(e.status, '')", "CASE WHEN e.success THEN 'success kill' ELSE 'fail wipe' END"};
constexpr std::string_view kPlayerParts[] = {"COALESCE(ep.account, '')", "COALESCE(ep.character_name, '')"};

// The longest run of `term` without a space, `%` or `_` (whole UTF-8
// characters: those bytes never occur inside one).
std::string_view literal_run(std::string_view term) {
  std::string_view best;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= term.size(); ++i) {
    if (i == term.size() || term[i] == ' ' || term[i] == '%' || term[i] == '_') {
      if (i - start > best.size()) best = term.substr(start, i - start);
      start = i + 1;
    }
  }
  return best;
}

// `pattern` LIKE-tested against the text of `parts` joined by spaces.
std::string joined_like(std::span<const std::string_view> parts, const std::string& term,
                        std::vector<SqlParam>& binds) {
  const std::string pattern = fmt::format("%{}%", term);
  const std::string_view run = literal_run(term);
  std::string whole;
  if (run.size() != term.size()) {
    whole = fmt::format("({}) LIKE ?", joined(std::vector<std::string>(parts.begin(), parts.end()), " || ' ' || "));
    if (run.empty()) {
      binds.emplace_back(pattern);
      return whole;
    }
  }
  const std::string run_pattern = fmt::format("%{}%", run);
  std::vector<std::string> each;
  for (const auto part : parts) {
    each.push_back(fmt::format("{} LIKE ?", part));
    binds.emplace_back(run_pattern);
  }
  std::string out = fmt::format("({})", joined(each, " OR "));
  if (!whole.empty()) {
    out = fmt::format("({} AND {})", out, whole);
    binds.emplace_back(pattern);
  }
  return out;
}

// The free-text test of `terms` all at once: a log passes when any source
// holds any of them. The player rows are searched in one pass for all.
std::string any_term_condition(const std::vector<std::string>& terms, std::vector<SqlParam>& binds) {
  std::vector<std::string> own, players, tags, groups;
  for (const auto& term : terms) own.push_back(joined_like(kOwnWordParts, term, binds));
  for (const auto& term : terms) players.push_back(joined_like(kPlayerParts, term, binds));
  for (const auto& term : terms) {
    tags.emplace_back("COALESCE(t.name, '') LIKE ?");
    binds.emplace_back(fmt::format("%{}%", term));
  }
  for (const auto& term : terms) {
    groups.emplace_back("COALESCE(egm.label, '') LIKE ?");
    binds.emplace_back(fmt::format("%{}%", term));
  }
  return fmt::format(
      "({} OR e.hash IN (SELECT DISTINCT ep.evtc_hash FROM evtc_players ep WHERE {}) "
      "OR e.path IN (SELECT et.path FROM evtc_tags et INNER JOIN tags t ON t.tag_id = et.tag_id WHERE {}) "
      "OR e.path IN (SELECT egm.path FROM evtc_group_matches egm WHERE {}))",
      joined(own, " OR "), joined(players, " OR "), joined(tags, " OR "), joined(groups, " OR "));
}

// The written query condition's logs: alternatives of one term are tested
// together (one pass over the player rows for all of them), the others
// term by term.
std::string fast_query_condition(const std::vector<std::vector<std::string>>& alternatives,
                                 std::vector<SqlParam>& binds) {
  std::vector<std::string> single_terms;
  for (const auto& terms : alternatives) {
    if (terms.size() == 1) single_terms.push_back(terms.front());
  }
  std::vector<std::string> parts;
  if (!single_terms.empty()) parts.push_back(any_term_condition(single_terms, binds));
  for (const auto& terms : alternatives) {
    if (terms.size() == 1) continue;
    std::vector<std::string> each;
    for (const auto& term : terms) each.push_back(any_term_condition({term}, binds));
    parts.push_back(fmt::format("({})", joined(each, " AND ")));
  }
  return fmt::format("({})", joined(parts, " OR "));
}

// The era rule with the selected patch's bounds worked out once: a log is in
// a build era when its build reaches the era's build and not the next
// higher one, and the era ranks first among patches of its build; it is in
// a date era only when no patch's build is reached. Five placeholders, each
// the patch id.
constexpr std::string_view kFastPatchCondition =
    "((e.gw2_build > 0"
    " AND e.gw2_build >= (SELECT s.min_game_build FROM patches s WHERE s.patch_id = ? AND s.min_game_build > 0"
    " AND s.patch_id = (SELECT p.patch_id FROM patches p WHERE p.min_game_build = s.min_game_build"
    " ORDER BY p.from_date DESC, p.patch_id DESC LIMIT 1))"
    " AND (e.gw2_build < (SELECT MIN(p.min_game_build) FROM patches p WHERE p.min_game_build >"
    " (SELECT s.min_game_build FROM patches s WHERE s.patch_id = ?))"
    " OR (SELECT MIN(p.min_game_build) FROM patches p WHERE p.min_game_build >"
    " (SELECT s.min_game_build FROM patches s WHERE s.patch_id = ?)) IS NULL))"
    " OR ((e.gw2_build IS NULL OR e.gw2_build <= 0"
    " OR NOT e.gw2_build >= COALESCE((SELECT MIN(p.min_game_build) FROM patches p WHERE p.min_game_build > 0), e.gw2_build + 1))"
    " AND e.start_time_unix >= (SELECT s.from_date FROM patches s WHERE s.patch_id = ? AND s.disabled = 0)"
    " AND e.start_time_unix < (SELECT s.until_date FROM patches s WHERE s.patch_id = ? AND s.disabled = 0)))";
constexpr int kFastPatchPlaceholders = 5;

std::optional<std::string_view> mode_condition(std::string_view code) {
  if (code.size() != 2) return std::nullopt;
  std::string lower;
  const bool all_lower = std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  const bool all_upper = std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (!all_lower && !all_upper) return std::nullopt;
  for (char c : code) lower.push_back(static_cast<char>(all_upper ? c - 'A' + 'a' : c));
  if (lower == "nm") return "(e.difficulty_id = 0 OR e.difficulty_id IS NULL)";
  if (lower == "cm") return "e.difficulty_id = 1";
  if (lower == "lm") return "e.difficulty_id = 2";
  if (lower == "qp") return "e.difficulty_id = 4";
  if (lower == "em") return "e.difficulty_id IN (3, 11, 12, 13, 14, 15)";
  return std::nullopt;
}

// ---- full Unicode lower case -------------------------------------------
// to_lower_unicode maps code point by code point. Full lower-casing adds the
// two context rules that change a search term: İ (U+0130) becomes "i" and a
// combining dot above, and a capital sigma at the end of a word becomes ς.

std::size_t utf8_length(unsigned char lead) {
  return lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 1;
}

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = std::min(utf8_length(lead), text.size() - pos);
    char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1f) : length == 3 ? (lead & 0x0f) : (lead & 0x07);
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3f);
    out.push_back(value);
    pos += length;
  }
  return out;
}

locale_t utf8_locale() {
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

bool is_cased(char32_t c) {
  return iswupper_l(static_cast<wint_t>(c), utf8_locale()) || iswlower_l(static_cast<wint_t>(c), utf8_locale());
}
bool is_case_ignorable(char32_t c) {
  return c == '\'' || c == '.' || c == ':' || c == '^' || c == '`' || c == 0xAD || c == 0x2019 ||
         (c >= 0x300 && c <= 0x36F);
}

// A capital sigma is final when a cased letter precedes it and none follows
// it (case-ignorable characters skipped on both sides).
bool final_sigma(const std::vector<char32_t>& cps, std::size_t at) {
  std::size_t i = at;
  bool before = false;
  while (i > 0) {
    char32_t c = cps[--i];
    if (is_case_ignorable(c)) continue;
    before = is_cased(c);
    break;
  }
  if (!before) return false;
  for (std::size_t j = at + 1; j < cps.size(); ++j) {
    if (is_case_ignorable(cps[j])) continue;
    return !is_cased(cps[j]);
  }
  return true;
}

std::string lower_full(std::string_view text) {
  if (text.find("\xC4\xB0") == std::string_view::npos && text.find("\xCE\xA3") == std::string_view::npos) {
    return to_lower_unicode(text);
  }
  const auto cps = code_points(text);
  std::string out;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const std::size_t length = std::min(utf8_length(static_cast<unsigned char>(text[pos])), text.size() - pos);
    if (cps[i] == 0x130) out += "i\xCC\x87";
    else if (cps[i] == 0x3A3) out += final_sigma(cps, i) ? "\xCF\x82" : "\xCF\x83";
    else out += to_lower_unicode(text.substr(pos, length));
    pos += length;
  }
  return out;
}

// ---- dates ---------------------------------------------------------------

// Whole-text "%Y-%m-%d": up to four digits of year, one or two of month
// and day.
std::optional<std::array<int, 3>> parse_ymd(std::string_view text) {
  std::array<int, 3> parts{};
  const std::array<std::size_t, 3> max_digits = {4, 2, 2};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '-') return std::nullopt;
      ++pos;
    }
    std::size_t start = pos;
    while (pos < text.size() && pos - start < max_digits[i] && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
    std::from_chars(text.data() + start, text.data() + pos, parts[i]);
  }
  if (pos != text.size()) return std::nullopt;
  return parts;
}

bool valid_day(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace

std::string lower_full_unicode(std::string_view text) { return lower_full(text); }

std::string sql_placeholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

std::vector<std::vector<std::string>> split_filter_terms(std::string_view query) {
  std::vector<std::vector<std::string>> alternatives;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t bar = query.find('|', start);
    std::string_view alternative = query.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    std::vector<std::string> terms;
    std::size_t term_start = 0;
    while (term_start <= alternative.size()) {
      std::size_t amp = alternative.find('&', term_start);
      std::string_view term = trim_unicode(
          alternative.substr(term_start, amp == std::string_view::npos ? std::string_view::npos : amp - term_start));
      if (!term.empty()) terms.push_back(lower_full(term));
      if (amp == std::string_view::npos) break;
      term_start = amp + 1;
    }
    if (!terms.empty()) alternatives.push_back(std::move(terms));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return alternatives;
}

std::optional<std::int64_t> parse_filter_date(std::string_view text) {
  auto ymd = parse_ymd(text);
  if (!ymd || !valid_day((*ymd)[0], (*ymd)[1], (*ymd)[2])) return std::nullopt;
  struct tm wall {};
  wall.tm_year = (*ymd)[0] - 1900;
  wall.tm_mon = (*ymd)[1] - 1;
  wall.tm_mday = (*ymd)[2];
  const std::int64_t naive = timegm(&wall);  // the wall time read as UTC
  tzset();
  // Every instant whose local time is that midnight is `naive` minus the
  // offset in force at that instant; offsets a day or two around cover both
  // sides of any clock change near it.
  std::vector<std::int64_t> found;
  for (int day = -2; day <= 2; ++day) {
    const time_t probe = static_cast<time_t>(naive + day * 86'400);
    struct tm local {};
    if (localtime_r(&probe, &local) == nullptr) continue;
    const time_t candidate = static_cast<time_t>(naive - local.tm_gmtoff);
    struct tm check {};
    if (localtime_r(&candidate, &check) == nullptr) continue;
    if (check.tm_year == wall.tm_year && check.tm_mon == wall.tm_mon && check.tm_mday == wall.tm_mday &&
        check.tm_hour == 0 && check.tm_min == 0 && check.tm_sec == 0 &&
        std::find(found.begin(), found.end(), candidate) == found.end()) {
      found.push_back(candidate);
    }
  }
  if (found.size() != 1) return std::nullopt;
  return found.front();
}

namespace {

std::string build_clause(const LocalLogsQueryParams& p, std::vector<SqlParam>& binds, bool fast) {
  std::vector<std::string> conditions;

  if (p.query && !blank(*p.query)) {
    const auto split = split_filter_terms(*p.query);
    if (!split.empty()) {
      conditions.push_back(fast ? fast_query_condition(split, binds) : written_query_condition(split, binds));
    }
  }
  if (p.tag && !blank(*p.tag)) {
    conditions.emplace_back("EXISTS (SELECT 1 FROM evtc_tags et WHERE et.path = e.path AND et.tag_id = ?)");
    binds.emplace_back(*p.tag);
  }
  if (p.profession_id) {
    conditions.emplace_back("e.recorder_profession_id = ?");
    binds.emplace_back(*p.profession_id);
  }
  if (p.patch_id) {
    conditions.emplace_back(fast ? kFastPatchCondition : kPatchCondition);
    for (int i = 0; i < (fast ? kFastPatchPlaceholders : 1); ++i) binds.emplace_back(*p.patch_id);
  }
  auto day_start = [](const std::optional<std::string>& text) -> std::optional<std::int64_t> {
    if (!text || blank(*text)) return std::nullopt;
    return parse_filter_date(*text);
  };
  if (auto from = day_start(p.date_from)) {
    conditions.emplace_back("e.start_time_unix >= ?");
    binds.emplace_back(*from);
  }
  if (auto to = day_start(p.date_to)) {
    conditions.emplace_back("e.start_time_unix <= ?");
    binds.emplace_back(*to + kLastSecondOfDay);
  }
  if (p.dates && !p.dates->empty()) {
    std::vector<std::string> days;
    for (const auto& entry : *p.dates) {
      auto start = day_start(entry);
      if (!start) continue;
      days.emplace_back("(e.start_time_unix >= ? AND e.start_time_unix <= ?)");
      binds.emplace_back(*start);
      binds.emplace_back(*start + kLastSecondOfDay);
    }
    if (!days.empty()) conditions.push_back(fmt::format("({})", joined(days, " OR ")));
  }
  if (p.modes && !p.modes->empty()) {
    std::vector<std::string> modes;
    for (const auto& code : *p.modes) {
      if (auto condition = mode_condition(code)) modes.emplace_back(*condition);
    }
    if (!modes.empty()) conditions.push_back(fmt::format("({})", joined(modes, " OR ")));
  }
  if (p.result && !p.result->empty()) {
    std::vector<std::string> results;
    for (const auto& word : *p.result) {
      if (word == "success") results.emplace_back("e.success = TRUE");
      else if (word == "fail") results.emplace_back("e.success = FALSE");
    }
    if (!results.empty()) conditions.push_back(fmt::format("({})", joined(results, " OR ")));
  }
  if (p.status && !blank(*p.status)) {
    conditions.emplace_back("e.status = ?");
    binds.emplace_back(*p.status);
  }
  if (p.bosses && !p.bosses->empty()) {
    conditions.push_back(fmt::format("e.log_id IN ({})", sql_placeholders(p.bosses->size())));
    for (auto boss : *p.bosses) binds.emplace_back(boss);
  }
  if (p.groups && !p.groups->empty()) {
    conditions.push_back(fmt::format(
        "EXISTS (SELECT 1 FROM evtc_group_matches egm WHERE egm.path = e.path AND egm.group_id IN ({}))",
        sql_placeholders(p.groups->size())));
    for (auto group : *p.groups) binds.emplace_back(group);
  }

  if (conditions.empty()) return {};
  return "WHERE " + joined(conditions, " AND ");
}

}  // namespace

std::string build_log_filter_clause(const LocalLogsQueryParams& params, std::vector<SqlParam>& binds) {
  return build_clause(params, binds, /*fast=*/false);
}

std::string build_fast_log_filter_clause(const LocalLogsQueryParams& params, std::vector<SqlParam>& binds) {
  return build_clause(params, binds, /*fast=*/true);
}

Status check_placeholder_count(std::string_view sql, const std::vector<SqlParam>& binds) {
  const auto count = static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?'));
  if (count != binds.size()) {
    return make_error("SQL placeholder count ({}) did not match parameter count ({})", count, binds.size());
  }
  return {};
}

Result<sqlite::Stmt> prepare_with_binds(sqlite::Connection& db, std::string_view sql,
                                        const std::vector<SqlParam>& binds) {
  BRENK_TRY(check_placeholder_count(sql, binds));
  auto stmt = db.prepare_uncached(sql);
  if (!stmt) return std::move(stmt).error();
  int index = 0;
  for (const auto& value : binds) {
    ++index;
    if (const auto* text = std::get_if<std::string>(&value)) stmt->bind(index, std::string_view(*text));
    else stmt->bind(index, std::get<std::int64_t>(value));
  }
  return stmt;
}

}  // namespace brenk::local_logs
