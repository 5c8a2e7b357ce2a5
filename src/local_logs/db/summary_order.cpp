// src/local_logs/db/summary_order.cpp
// The kept lists in the orders the written ORDER BY clauses give, paged as
// the database pages them.
#include <algorithm>

#include "local_logs/summary_pass.h"

namespace brenk::local_logs {
namespace {

// SQLite's NOCASE: bytes compared with ASCII capitals folded, the shorter
// text first on a common prefix.
int compare_nocase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto fold = [](char c) {
      auto u = static_cast<unsigned char>(c);
      // Bytes are compared as unsigned, so those from 0x80 up sort after ASCII. Only A to Z are
      // folded: 'B' (66) becomes 98, equal to 'b'.
      return u >= 'A' && u <= 'Z' ? u + 32 : u;
    };
    // For "Bob" and "bab" the first bytes fold to the same value and the second give 'o' - 'a' =
    // 14, so "Bob" comes later.
    const int d = fold(a[i]) - fold(b[i]);
    if (d != 0) return d;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Three-way comparison that needs only `<`. It also takes bools, where false comes before true;
// the guild tag order uses this to place missing tags.
template <class T>
int compare_values(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// The database's LIMIT and OFFSET on an ordered list.
template <class T>
std::vector<T> page(std::vector<T> rows, const LocalLogsQueryParams& params) {
  const auto size = static_cast<std::int64_t>(rows.size());
  // A negative offset counts as 0 and one past the end as the size, which gives an empty page. The
  // clamp must come first, so that `size - offset` below cannot be negative.
  const std::int64_t offset = std::clamp<std::int64_t>(params.offset.value_or(0), 0, size);
  // A missing or negative limit means the rest of the list. With 10 rows, offset 8 and limit 5,
  // this is min(5, 2) = 2, so rows 8 and 9 are returned.
  const std::int64_t limit = params.limit && *params.limit >= 0 ? std::min(*params.limit, size - offset) : size - offset;
  if (offset == 0 && limit == size) return rows;
  return std::vector<T>(std::make_move_iterator(rows.begin() + offset),
                        std::make_move_iterator(rows.begin() + offset + limit));
}


}  // namespace

// The sizes of the whole lists, before paging. They match the counts statement because the pass
// keeps one entry per account, per non-NULL guild id and per non-NULL log id.
LocalSummaryCounts SummaryPass::counts() const {
  return {static_cast<std::int64_t>(players.size()), static_cast<std::int64_t>(guilds.size()),
          static_cast<std::int64_t>(bosses.size())};
}

// Works from copies, so the pass can be asked again for other bosses. A boss that is not in the
// list gives no value; one whose logs have no player rows gives a detail with an empty player
// list.
std::optional<LocalBossDetail> SummaryPass::boss_detail(std::int64_t log_id) const {
  auto boss = std::find_if(bosses.begin(), bosses.end(), [&](const auto& b) { return b.log_id == log_id; });
  if (boss == bosses.end()) return std::nullopt;
  LocalBossDetail out{*boss, {}};
  if (auto it = boss_players.find(log_id); it != boss_players.end()) out.players = it->second;
  std::sort(out.players.begin(), out.players.end(), [](const auto& a, const auto& b) {
    // The arguments are swapped to sort descending: with 5 successes in `a` and 3 in `b` the
    // comparison is of 3 with 5, gives -1, and puts `a` first.
    if (int c = compare_values(b.success_count, a.success_count)) return c < 0;
    if (int c = compare_values(b.fail_count, a.fail_count)) return c < 0;
    if (int c = compare_values(b.evtc_count, a.evtc_count)) return c < 0;
    if (int c = compare_nocase(a.account, b.account)) return c < 0;
    // "Ann" and "ann" are equal under NOCASE. std::sort does not keep the order of equal elements,
    // so the byte comparison fixes their place.
    return a.account < b.account;
  });
  return out;
}

std::vector<LocalPlayerSummary> order_player_summaries(std::vector<LocalPlayerSummary> rows,
                                                       const LocalLogsQueryParams& params) {
  using Key = double (*)(const LocalPlayerSummary&);
  // The keys are read as double so that the percentage and the counts share one function type.
  static const std::pair<std::string_view, Key> kKeys[] = {
      {"evtcCount", [](const LocalPlayerSummary& p) { return static_cast<double>(p.evtc_count); }},
      {"appearancePct", [](const LocalPlayerSummary& p) { return p.appearance_pct; }},
      {"dpsCount", [](const LocalPlayerSummary& p) { return static_cast<double>(p.dps_count); }},
      {"supportCount", [](const LocalPlayerSummary& p) { return static_cast<double>(p.support_count); }},
      {"quicknessCount", [](const LocalPlayerSummary& p) { return static_cast<double>(p.quickness_count); }},
      {"alacrityCount", [](const LocalPlayerSummary& p) { return static_cast<double>(p.alacrity_count); }},
  };
  bool desc = params.sort_desc.value_or(false);
  // An empty optional equals no string, so an unset sort_by matches neither this test nor the
  // table and falls to the default.
  const bool by_account = params.sort_by == "account";
  Key key = nullptr;
  for (const auto& [name, read] : kKeys) {
    if (params.sort_by == name) key = read;
  }
  if (!by_account && key == nullptr) {  // the default: most logs first
    key = kKeys[0].second;
    // Overrides the direction asked for, just as the SQL fallback ignores it.
    desc = true;
  }
  std::sort(rows.begin(), rows.end(), [&](const LocalPlayerSummary& a, const LocalPlayerSummary& b) {
    if (by_account) {
      if (int c = compare_nocase(a.account, b.account)) return desc ? c > 0 : c < 0;
    } else {
      // The direction applies to the key alone; accounts within a tie stay ascending either way.
      if (int k = compare_values(key(a), key(b))) return desc ? k > 0 : k < 0;
      if (int c = compare_nocase(a.account, b.account)) return c < 0;
    }
    return a.account < b.account;  // equal under the order: pages stay apart
  });
  return page(std::move(rows), params);
}

// Takes the same steps as the player list, with two text orders instead of one. Equal tags, names
// or counts end at the guild id, so consecutive pages do not repeat or skip a guild.
std::vector<LocalGuildSummary> order_guild_summaries(std::vector<LocalGuildSummary> rows,
                                                     const LocalLogsQueryParams& params) {
  using Key = std::int64_t (*)(const LocalGuildSummary&);
  static const std::pair<std::string_view, Key> kKeys[] = {
      {"evtcCount", [](const LocalGuildSummary& g) { return g.evtc_count; }},
      {"playerCount", [](const LocalGuildSummary& g) { return g.player_count; }},
      {"characterCount", [](const LocalGuildSummary& g) { return g.character_count; }},
  };
  bool desc = params.sort_desc.value_or(false);
  const bool by_tag = params.sort_by == "guildTag";
  const bool by_name = params.sort_by == "guildName";
  Key key = nullptr;
  for (const auto& [name, read] : kKeys) {
    if (params.sort_by == name) key = read;
  }
  if (!by_tag && !by_name && key == nullptr) {
    key = kKeys[0].second;
    desc = true;
  }
  // The id stands in for a missing name, like COALESCE(g.name, ep.guild_id) in the statement.
  auto name = [](const LocalGuildSummary& g) -> std::string_view { return g.guild_name ? *g.guild_name : g.guild_id; };
  std::sort(rows.begin(), rows.end(), [&](const LocalGuildSummary& a, const LocalGuildSummary& b) {
    if (by_tag) {
      // NULL before any text going up, after going down.
      int c = a.guild_tag && b.guild_tag ? compare_nocase(*a.guild_tag, *b.guild_tag)
                                         : compare_values(a.guild_tag.has_value(), b.guild_tag.has_value());
      // One missing tag gives -1 or 1 from the has_value comparison; two missing tags give 0 and
      // go on to the id.
      if (c != 0) return desc ? c > 0 : c < 0;
    } else if (by_name) {
      if (int c = compare_nocase(name(a), name(b))) return desc ? c > 0 : c < 0;
    } else {
      if (int k = compare_values(key(a), key(b))) return desc ? k > 0 : k < 0;
      if (int c = compare_nocase(name(a), name(b))) return c < 0;
    }
    return a.guild_id < b.guild_id;
  });
  return page(std::move(rows), params);
}

}  // namespace brenk::local_logs
