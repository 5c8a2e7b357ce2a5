// src/local_logs/db/summary_pass.cpp
// The summary pass: the filtered logs, their player rows and the guild rows
// read once, grouped here as the written statements group them.
#include <sqlite3.h>

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "local_logs/summary_pass.h"

namespace brenk::local_logs {
namespace {

// Text of a column without a copy; valid until the next step.
std::string_view text_of(const sqlite::Stmt& row, int column) {
  const auto* bytes = sqlite3_column_text(row.handle(), column);
  if (bytes == nullptr) return {};
  return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(row.handle(), column))};
}

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Small ids for repeated texts, in order of first sight.
class Interner {
 public:
  std::uint32_t id(std::string_view text) {
    auto it = ids_.find(text);
    if (it != ids_.end()) return it->second;
    const auto next = static_cast<std::uint32_t>(texts_.size());
    texts_.emplace_back(text);
    ids_.emplace(texts_.back(), next);
    return next;
  }
  std::optional<std::uint32_t> find(std::string_view text) const {
    auto it = ids_.find(text);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }
  const std::string& text(std::uint32_t id) const { return texts_[id]; }
  std::size_t size() const { return texts_.size(); }

 private:
  std::deque<std::string> texts_;
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> ids_;
};

struct PairHash {
  std::size_t operator()(std::uint64_t key) const { return std::hash<std::uint64_t>{}(key * 0x9E3779B97F4A7C15ull); }
};
using PairSet = std::unordered_set<std::uint64_t, PairHash>;
std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }

// A filtered log as `filtered_evtcs` holds it.
struct FilteredLog {
  std::optional<std::int64_t> log_id;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> success;
  bool operator==(const FilteredLog&) const = default;
};

struct BossTotals {
  LocalBossSummary summary;
  std::int64_t success_sum = 0;  // durations, for the averages
  std::int64_t success_timed = 0;
  std::int64_t fail_sum = 0;
  std::int64_t fail_timed = 0;
};

void add_log(BossTotals& boss, const FilteredLog& log) {
  auto& s = boss.summary;
  ++s.evtc_count;
  const bool won = log.success == 1;
  const bool lost = log.success == 0;
  s.success_count += won ? 1 : 0;
  s.fail_count += lost ? 1 : 0;
  if (!log.duration_ms) return;
  const std::int64_t d = *log.duration_ms;
  s.time_spent_ms += d;
  if (won) {
    s.time_spent_success_ms += d;
    s.fastest_success_ms = s.fastest_success_ms ? std::min(*s.fastest_success_ms, d) : d;
    s.slowest_success_ms = s.slowest_success_ms ? std::max(*s.slowest_success_ms, d) : d;
    boss.success_sum += d;
    ++boss.success_timed;
  }
  if (lost) {
    s.time_spent_fail_ms += d;
    boss.fail_sum += d;
    ++boss.fail_timed;
  }
}

// Distinct logs per profession of one account (in all logs or in one boss's).
using ProfessionLogs = std::map<std::optional<std::int64_t>, std::int64_t>;

std::vector<LocalSummaryProfessionCount> profession_list(const ProfessionLogs& logs) {
  std::vector<LocalSummaryProfessionCount> out;
  for (const auto& [id, count] : logs) out.push_back({id, count});
  // The map is in id order with no id first; a stable sort by count keeps it.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
  return out;
}

struct PlayerTotals {
  LocalPlayerSummary summary;
  ProfessionLogs professions;
};

struct BossPlayerTotals {
  LocalBossDetailPlayer player;
  ProfessionLogs professions;
};

struct GuildTotals {
  std::int64_t evtc_count = 0;
  std::int64_t player_count = 0;
  std::int64_t character_count = 0;
};

// The player row columns the pass reads, `ep` being the player row.
constexpr std::string_view kPlayerColumns =
    "ep.evtc_hash, ep.account, ep.character_name, ep.profession_id, ep.guild_id, ep.is_dps, ep.is_boondps, "
    "ep.is_support, ep.boon_type, ep.power_damage, ep.condi_damage, ep.breakbar_damage, ep.damage_taken, "
    "ep.barrier_damage_taken, ep.evaded_count, ep.dodge_count, ep.blocked_count, ep.down_count, ep.dead_count, "
    "ep.condition_cleanses_count, ep.resurrect_count";

constexpr std::uint32_t kNoBoss = ~std::uint32_t{0};

class Pass {
 public:
  Status add_logs(sqlite::Connection& db, std::string_view where, const std::vector<SqlParam>& binds);
  Status add_players(sqlite::Connection& db, std::string_view where, const std::vector<SqlParam>& binds,
                     PassRead read);
  Status add_guild_rows(sqlite::Connection& db);
  SummaryPass finish();

 private:
  void add_player_row(const sqlite::Stmt& row, std::uint32_t log);

  std::vector<FilteredLog> logs_;     // hashed logs, by index
  std::vector<std::uint32_t> boss_;   // each hashed log's boss index, or kNoBoss
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> log_of_hash_;
  std::vector<FilteredLog> unhashed_;
  std::vector<BossTotals> bosses_;    // in log id order

  Interner accounts_;
  std::vector<PlayerTotals> players_;
  // The professions an account played in a log: one entry per (account,
  // log), which makes the distinct-log counts exact.
  std::unordered_map<std::uint64_t, std::vector<std::optional<std::int64_t>>, PairHash> account_logs_;
  std::unordered_map<std::uint64_t, BossPlayerTotals, PairHash> boss_players_;  // (boss, account)

  Interner guild_ids_;
  Interner characters_;
  std::vector<GuildTotals> guilds_;
  PairSet guild_logs_, guild_accounts_, guild_characters_;
  std::vector<LocalGuildSummary> guild_rows_;
};

Status Pass::add_logs(sqlite::Connection& db, std::string_view where, const std::vector<SqlParam>& binds) {
  auto stmt = prepare_with_binds(
      db, fmt::format("SELECT e.hash, e.log_id, e.duration_ms, e.success FROM evtcs e {}", where), binds);
  if (!stmt) return std::move(stmt).error();
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    FilteredLog log{stmt->column_opt_int64(1), stmt->column_opt_int64(2), stmt->column_opt_int64(3)};
    if (stmt->is_null(0)) {
      // Logs without a hash are one filtered row per distinct value set.
      if (std::find(unhashed_.begin(), unhashed_.end(), log) == unhashed_.end()) unhashed_.push_back(log);
      continue;
    }
    log_of_hash_.emplace(std::string(text_of(*stmt, 0)), static_cast<std::uint32_t>(logs_.size()));
    logs_.push_back(log);
  }
  std::map<std::int64_t, BossTotals> bosses;
  for (const auto* list : {&logs_, &unhashed_}) {
    for (const auto& log : *list) {
      if (!log.log_id) continue;
      auto& boss = bosses[*log.log_id];
      boss.summary.log_id = *log.log_id;
      add_log(boss, log);
    }
  }
  std::map<std::int64_t, std::uint32_t> index;
  for (auto& [id, boss] : bosses) {
    index[id] = static_cast<std::uint32_t>(bosses_.size());
    bosses_.push_back(std::move(boss));
  }
  boss_.reserve(logs_.size());
  for (const auto& log : logs_) boss_.push_back(log.log_id ? index[*log.log_id] : kNoBoss);
  return {};
}

Status Pass::add_players(sqlite::Connection& db, std::string_view where, const std::vector<SqlParam>& binds,
                         PassRead read) {
  if (logs_.empty()) return {};
  if (read == PassRead::kChoose) {
    auto all = db.prepare("SELECT COUNT(*) FROM evtcs WHERE hash IS NOT NULL");
    if (!all) return std::move(all).error();
    auto row = all->step();
    if (!row) return std::move(row).error();
    // Seeking each log's rows costs several times reading a row in order.
    const auto hashed = *row ? all->column_int64(0) : 0;
    read = static_cast<std::int64_t>(logs_.size()) * 4 > hashed ? PassRead::kAllRows : PassRead::kByLog;
  }
  const bool by_log = read == PassRead::kByLog;
  auto stmt = prepare_with_binds(db, summary_pass_players_sql(where, read), by_log ? binds : std::vector<SqlParam>{});
  if (!stmt) return std::move(stmt).error();
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return {};
    auto log = log_of_hash_.find(text_of(*stmt, 0));
    if (log == log_of_hash_.end()) continue;  // a log the filter left out, or none at all
    add_player_row(*stmt, log->second);
  }
}

void Pass::add_player_row(const sqlite::Stmt& row, std::uint32_t log) {
  const std::uint32_t account = accounts_.id(text_of(row, 1));
  if (account == players_.size()) {
    players_.emplace_back();
    players_.back().summary.account = accounts_.text(account);
  }
  auto& player = players_[account];
  auto& s = player.summary;
  const std::optional<std::int64_t> profession = row.column_opt_int64(3);

  auto [seen, new_log] = account_logs_.try_emplace(pair_key(account, log));
  const bool new_profession = std::find(seen->second.begin(), seen->second.end(), profession) == seen->second.end();
  if (new_profession) seen->second.push_back(profession);

  const bool dps = row.column_int64(5) == 1, boondps = row.column_int64(6) == 1, support = row.column_int64(7) == 1;
  const std::optional<std::int64_t> boon = row.column_opt_int64(8);
  const bool quickness = boon == 1187, alacrity = boon == 30328;

  s.evtc_count += new_log;
  s.dps_count += dps;
  s.boondps_count += boondps;
  s.support_count += support;
  s.quickness_count += quickness;
  s.alacrity_count += alacrity;
  s.power_damage += row.column_double(9);
  s.condi_damage += row.column_double(10);
  s.breakbar_damage += row.column_double(11);
  s.damage_taken += row.column_double(12);
  s.barrier_damage_taken += row.column_double(13);
  s.evaded_count += row.column_int64(14);
  s.dodge_count += row.column_int64(15);
  s.blocked_count += row.column_int64(16);
  s.down_count += row.column_int64(17);
  s.dead_count += row.column_int64(18);
  s.condition_cleanses_count += row.column_int64(19);
  s.resurrect_count += row.column_int64(20);
  if (new_profession) ++player.professions[profession];

  if (boss_[log] != kNoBoss) {
    const FilteredLog& filtered = logs_[log];
    auto& boss = boss_players_[pair_key(boss_[log], account)];
    auto& p = boss.player;
    p.evtc_count += new_log;
    p.success_count += filtered.success == 1;
    p.fail_count += filtered.success == 0;
    p.dps_count += dps;
    p.boondps_count += boondps;
    p.support_count += support;
    p.quickness_count += quickness;
    p.alacrity_count += alacrity;
    if (new_profession) ++boss.professions[profession];
  }

  if (row.is_null(4)) return;
  const std::uint32_t guild = guild_ids_.id(text_of(row, 4));
  if (guild == guilds_.size()) guilds_.emplace_back();
  auto& g = guilds_[guild];
  g.evtc_count += guild_logs_.insert(pair_key(guild, log)).second;
  g.player_count += guild_accounts_.insert(pair_key(guild, account)).second;
  if (!row.is_null(2)) {
    g.character_count += guild_characters_.insert(pair_key(guild, characters_.id(text_of(row, 2)))).second;
  }
}

Status Pass::add_guild_rows(sqlite::Connection& db) {
  guild_rows_.resize(guilds_.size());
  for (std::uint32_t i = 0; i < guilds_.size(); ++i) guild_rows_[i].guild_id = guild_ids_.text(i);
  if (guilds_.empty()) return {};
  auto stmt = db.prepare("SELECT guild_id, tag, name, emblem_json FROM guilds");
  if (!stmt) return std::move(stmt).error();
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return {};
    auto id = guild_ids_.find(text_of(*stmt, 0));
    if (!id) continue;
    auto& g = guild_rows_[*id];
    g.guild_tag = stmt->column_opt_text(1);
    g.guild_name = stmt->column_opt_text(2);
    g.emblem_json = stmt->column_opt_text(3);
  }
}

double share(std::int64_t count, std::int64_t total) { return total > 0 ? (count * 100.0) / total : 0.0; }

SummaryPass Pass::finish() {
  SummaryPass out;
  out.total_evtcs = static_cast<std::int64_t>(logs_.size() + unhashed_.size());
  out.players.reserve(players_.size());
  for (auto& player : players_) {
    player.summary.appearance_pct = share(player.summary.evtc_count, out.total_evtcs);
    player.summary.profession_counts = profession_list(player.professions);
    out.players.push_back(std::move(player.summary));
  }
  for (std::uint32_t i = 0; i < guilds_.size(); ++i) {
    auto& g = guild_rows_[i];
    g.evtc_count = guilds_[i].evtc_count;
    g.player_count = guilds_[i].player_count;
    g.character_count = guilds_[i].character_count;
    out.guilds.push_back(std::move(g));
  }
  for (auto& [key, boss] : boss_players_) {
    auto& totals = bosses_[key >> 32];
    ++totals.summary.unique_players;
    boss.player.account = accounts_.text(static_cast<std::uint32_t>(key));
    boss.player.appearance_pct = share(boss.player.evtc_count, totals.summary.evtc_count);
    boss.player.profession_counts = profession_list(boss.professions);
    out.boss_players[totals.summary.log_id].push_back(std::move(boss.player));
  }
  for (auto& boss : bosses_) {
    auto& s = boss.summary;
    if (boss.success_timed > 0) s.avg_success_duration_ms = static_cast<double>(boss.success_sum) / boss.success_timed;
    if (boss.fail_timed > 0) s.avg_fail_duration_ms = static_cast<double>(boss.fail_sum) / boss.fail_timed;
    out.bosses.push_back(s);
  }
  std::stable_sort(out.bosses.begin(), out.bosses.end(),
                   [](const auto& a, const auto& b) { return a.evtc_count > b.evtc_count; });
  return out;
}

// SQLite's NOCASE: bytes compared with ASCII capitals folded, the shorter
// text first on a common prefix.
int compare_nocase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto fold = [](char c) {
      auto u = static_cast<unsigned char>(c);
      return u >= 'A' && u <= 'Z' ? u + 32 : u;
    };
    const int d = fold(a[i]) - fold(b[i]);
    if (d != 0) return d;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

template <class T>
int compare_values(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// The database's LIMIT and OFFSET on an ordered list.
template <class T>
std::vector<T> page(std::vector<T> rows, const LocalLogsQueryParams& params) {
  const auto size = static_cast<std::int64_t>(rows.size());
  const std::int64_t offset = std::clamp<std::int64_t>(params.offset.value_or(0), 0, size);
  const std::int64_t limit = params.limit && *params.limit >= 0 ? std::min(*params.limit, size - offset) : size - offset;
  if (offset == 0 && limit == size) return rows;
  return std::vector<T>(std::make_move_iterator(rows.begin() + offset),
                        std::make_move_iterator(rows.begin() + offset + limit));
}

}  // namespace

std::string summary_pass_players_sql(std::string_view where, PassRead read) {
  if (read == PassRead::kAllRows) return fmt::format("SELECT {} FROM evtc_players ep", kPlayerColumns);
  return fmt::format("SELECT {} FROM evtcs e CROSS JOIN evtc_players ep ON ep.evtc_hash = e.hash {}", kPlayerColumns,
                     where);
}

LocalSummaryCounts SummaryPass::counts() const {
  return {static_cast<std::int64_t>(players.size()), static_cast<std::int64_t>(guilds.size()),
          static_cast<std::int64_t>(bosses.size())};
}

std::optional<LocalBossDetail> SummaryPass::boss_detail(std::int64_t log_id) const {
  auto boss = std::find_if(bosses.begin(), bosses.end(), [&](const auto& b) { return b.log_id == log_id; });
  if (boss == bosses.end()) return std::nullopt;
  LocalBossDetail out{*boss, {}};
  if (auto it = boss_players.find(log_id); it != boss_players.end()) out.players = it->second;
  std::sort(out.players.begin(), out.players.end(), [](const auto& a, const auto& b) {
    if (int c = compare_values(b.success_count, a.success_count)) return c < 0;
    if (int c = compare_values(b.fail_count, a.fail_count)) return c < 0;
    if (int c = compare_values(b.evtc_count, a.evtc_count)) return c < 0;
    if (int c = compare_nocase(a.account, b.account)) return c < 0;
    return a.account < b.account;
  });
  return out;
}

std::vector<LocalPlayerSummary> order_player_summaries(std::vector<LocalPlayerSummary> rows,
                                                       const LocalLogsQueryParams& params) {
  using Key = double (*)(const LocalPlayerSummary&);
  static const std::pair<std::string_view, Key> kKeys[] = {
      {"evtcCount", [](const LocalPlayerSummary& p) { return static_cast<double>(p.evtc_count); }},
      {"appearancePct", [](const LocalPlayerSummary& p) { return p.appearance_pct; }},
      {"dpsCount", [](const LocalPlayerSummary& p) { return static_cast<double>(p.dps_count); }},
      {"supportCount", [](const LocalPlayerSummary& p) { return static_cast<double>(p.support_count); }},
      {"quicknessCount", [](const LocalPlayerSummary& p) { return static_cast<double>(p.quickness_count); }},
      {"alacrityCount", [](const LocalPlayerSummary& p) { return static_cast<double>(p.alacrity_count); }},
  };
  bool desc = params.sort_desc.value_or(false);
  const bool by_account = params.sort_by == "account";
  Key key = nullptr;
  for (const auto& [name, read] : kKeys) {
    if (params.sort_by == name) key = read;
  }
  if (!by_account && key == nullptr) {  // the default: most logs first
    key = kKeys[0].second;
    desc = true;
  }
  std::sort(rows.begin(), rows.end(), [&](const LocalPlayerSummary& a, const LocalPlayerSummary& b) {
    if (by_account) {
      if (int c = compare_nocase(a.account, b.account)) return desc ? c > 0 : c < 0;
    } else {
      if (int k = compare_values(key(a), key(b))) return desc ? k > 0 : k < 0;
      if (int c = compare_nocase(a.account, b.account)) return c < 0;
    }
    return a.account < b.account;  // equal under the order: pages stay apart
  });
  return page(std::move(rows), params);
}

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
  auto name = [](const LocalGuildSummary& g) -> std::string_view { return g.guild_name ? *g.guild_name : g.guild_id; };
  std::sort(rows.begin(), rows.end(), [&](const LocalGuildSummary& a, const LocalGuildSummary& b) {
    if (by_tag) {
      // NULL before any text going up, after going down.
      int c = a.guild_tag && b.guild_tag ? compare_nocase(*a.guild_tag, *b.guild_tag)
                                         : compare_values(a.guild_tag.has_value(), b.guild_tag.has_value());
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

Result<SummaryPass> run_summary_pass(sqlite::Connection& db, std::string_view where,
                                     const std::vector<SqlParam>& binds, PassRead read) {
  // One read transaction: the logs, their players and the guild rows of one
  // state of the database.
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return std::move(tx).error();
  Pass pass;
  BRENK_TRY(pass.add_logs(db, where, binds));
  BRENK_TRY(pass.add_players(db, where, binds, read));
  BRENK_TRY(pass.add_guild_rows(db));
  BRENK_TRY(tx->commit());
  return pass.finish();
}

}  // namespace brenk::local_logs
