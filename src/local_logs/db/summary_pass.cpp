// src/local_logs/db/summary_pass.cpp
// The summary pass: the filtered logs, their player rows and the guild rows
// read once, grouped here as the written statements group them.
#include <sqlite3.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>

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

// Distinct logs per profession of one account (in all logs or in one
// boss's), in order of first sight.
using ProfessionLogs = std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>>;

void add_profession_log(ProfessionLogs& logs, std::optional<std::int64_t> profession) {
  for (auto& [id, count] : logs) {
    if (id == profession) {
      ++count;
      return;
    }
  }
  logs.emplace_back(profession, 1);
}

// Most logs first, then ascending id with no id first.
std::vector<LocalSummaryProfessionCount> profession_list(ProfessionLogs logs) {
  std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  std::vector<LocalSummaryProfessionCount> out;
  out.reserve(logs.size());
  for (const auto& [id, count] : logs) out.push_back({id, count});
  return out;
}

struct BossPlayerTotals {
  LocalBossDetailPlayer player;
  ProfessionLogs professions;
};

struct AccountTotals {
  LocalPlayerSummary summary;
  ProfessionLogs professions;
  std::vector<std::uint32_t> guilds;                           // guilds seen with the account
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bosses;  // boss index, its BossPlayerTotals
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

constexpr std::uint32_t kNone = ~std::uint32_t{0};

// One player row, its texts as small ids.
struct PlayerRow {
  std::uint32_t account = kNone;
  std::uint32_t character = kNone;  // kNone: no name
  std::uint32_t guild = kNone;      // kNone: no guild
  std::optional<std::int64_t> profession;
  bool dps = false, boondps = false, support = false, quickness = false, alacrity = false;
  double reals[5] = {};
  std::int64_t counters[7] = {};
};

// What makes a row distinct per log: its account, guild and profession.
struct RowKey {
  std::uint32_t account = kNone;
  std::uint32_t guild = kNone;
  std::optional<std::int64_t> profession;
};

class Pass {
 public:
  Status add_logs(sqlite::Connection& db, std::string_view where, const std::vector<SqlParam>& binds);
  Status add_players(sqlite::Connection& db, std::string_view where, const std::vector<SqlParam>& binds,
                           PassRead read);
  Status add_guild_rows(sqlite::Connection& db);
  SummaryPass finish();

 private:
  PlayerRow read_row(const sqlite::Stmt& row);
  //! Adds one log's rows; `prior` holds the keys of its rows added before.
  void add_log_rows(std::uint32_t log, const std::vector<PlayerRow>& rows, const std::vector<RowKey>& prior);
  BossPlayerTotals& boss_player(AccountTotals& account, std::uint32_t account_id, std::uint32_t boss);

  std::vector<FilteredLog> logs_;    // hashed logs, by index
  std::vector<std::uint32_t> boss_;  // each hashed log's boss index, or kNone
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> log_of_hash_;
  std::vector<FilteredLog> unhashed_;
  std::vector<BossTotals> bosses_;  // in log id order

  Interner accounts_;
  std::vector<AccountTotals> players_;
  std::vector<std::pair<std::uint32_t, BossPlayerTotals>> boss_players_;  // (boss, totals)

  Interner guild_ids_;
  Interner characters_;
  std::vector<std::vector<std::uint32_t>> character_guilds_;  // guilds seen with each character
  std::vector<GuildTotals> guilds_;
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
  for (const auto& log : logs_) boss_.push_back(log.log_id ? index[*log.log_id] : kNone);
  return {};
}

PlayerRow Pass::read_row(const sqlite::Stmt& row) {
  PlayerRow out;
  out.account = accounts_.id(text_of(row, 1));
  if (out.account == players_.size()) {
    players_.emplace_back();
    players_.back().summary.account = accounts_.text(out.account);
  }
  if (!row.is_null(2)) {
    out.character = characters_.id(text_of(row, 2));
    if (out.character == character_guilds_.size()) character_guilds_.emplace_back();
  }
  out.profession = row.column_opt_int64(3);
  if (!row.is_null(4)) {
    out.guild = guild_ids_.id(text_of(row, 4));
    if (out.guild == guilds_.size()) guilds_.emplace_back();
  }
  out.dps = row.column_int64(5) == 1;
  out.boondps = row.column_int64(6) == 1;
  out.support = row.column_int64(7) == 1;
  const std::optional<std::int64_t> boon = row.column_opt_int64(8);
  out.quickness = boon == 1187;
  out.alacrity = boon == 30328;
  for (int i = 0; i < 5; ++i) out.reals[i] = row.column_double(9 + i);
  for (int i = 0; i < 7; ++i) out.counters[i] = row.column_int64(14 + i);
  return out;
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
  // Rows come log by log when read by log, and mostly so in table order
  // (the writer stores a log's players together): what is distinct per log
  // is judged within its rows and, for a log met again, the keys of its
  // earlier rows, which table order keeps for that reason.
  const bool keep = !by_log;
  std::vector<bool> done(logs_.size());
  std::vector<RowKey> arena;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> first(keep ? logs_.size() : 0);
  std::unordered_map<std::uint32_t, std::vector<RowKey>> later;
  std::vector<RowKey> prior;
  std::vector<PlayerRow> batch;
  std::string hash;
  std::uint32_t log = kNone;
  auto flush = [&] {
    if (log == kNone) return;
    prior.clear();
    if (done[log] && keep) {
      const auto [start, count] = first[log];
      prior.assign(arena.begin() + start, arena.begin() + start + count);
      const auto& more = later[log];
      prior.insert(prior.end(), more.begin(), more.end());
    }
    add_log_rows(log, batch, prior);
    if (keep) {
      auto& keys = done[log] ? later[log] : arena;
      if (!done[log]) first[log] = {static_cast<std::uint32_t>(arena.size()), static_cast<std::uint32_t>(batch.size())};
      for (const auto& r : batch) keys.push_back({r.account, r.guild, r.profession});
    }
    done[log] = true;
  };
  bool started = false;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    const std::string_view row_hash = text_of(*stmt, 0);
    if (!started || row_hash != hash) {
      started = true;
      flush();
      batch.clear();
      hash.assign(row_hash);
      auto found = log_of_hash_.find(row_hash);
      log = found == log_of_hash_.end() ? kNone : found->second;
    }
    if (log != kNone) batch.push_back(read_row(*stmt));
  }
  flush();
  return {};
}

BossPlayerTotals& Pass::boss_player(AccountTotals& account, std::uint32_t account_id, std::uint32_t boss) {
  for (const auto& [index, slot] : account.bosses) {
    if (index == boss) return boss_players_[slot].second;
  }
  account.bosses.emplace_back(boss, static_cast<std::uint32_t>(boss_players_.size()));
  boss_players_.emplace_back(boss, BossPlayerTotals{});
  boss_players_.back().second.player.account = accounts_.text(account_id);
  return boss_players_.back().second;
}

void Pass::add_log_rows(std::uint32_t log, const std::vector<PlayerRow>& rows, const std::vector<RowKey>& prior) {
  const FilteredLog& filtered = logs_[log];
  const std::uint32_t boss = boss_[log];
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PlayerRow& r = rows[i];
    bool new_account = true, new_profession = true, new_guild = r.guild != kNone;
    auto compare = [&](std::uint32_t account, std::uint32_t guild, const std::optional<std::int64_t>& profession) {
      if (account == r.account) {
        new_account = false;
        if (profession == r.profession) new_profession = false;
      }
      if (guild == r.guild) new_guild = false;
    };
    for (const auto& k : prior) compare(k.account, k.guild, k.profession);
    for (std::size_t j = 0; j < i; ++j) compare(rows[j].account, rows[j].guild, rows[j].profession);
    AccountTotals& account = players_[r.account];
    auto& s = account.summary;
    s.evtc_count += new_account;
    s.dps_count += r.dps;
    s.boondps_count += r.boondps;
    s.support_count += r.support;
    s.quickness_count += r.quickness;
    s.alacrity_count += r.alacrity;
    s.power_damage += r.reals[0];
    s.condi_damage += r.reals[1];
    s.breakbar_damage += r.reals[2];
    s.damage_taken += r.reals[3];
    s.barrier_damage_taken += r.reals[4];
    s.evaded_count += r.counters[0];
    s.dodge_count += r.counters[1];
    s.blocked_count += r.counters[2];
    s.down_count += r.counters[3];
    s.dead_count += r.counters[4];
    s.condition_cleanses_count += r.counters[5];
    s.resurrect_count += r.counters[6];
    if (new_profession) add_profession_log(account.professions, r.profession);

    if (boss != kNone) {
      BossPlayerTotals& totals = boss_player(account, r.account, boss);
      auto& p = totals.player;
      p.evtc_count += new_account;
      p.success_count += filtered.success == 1;
      p.fail_count += filtered.success == 0;
      p.dps_count += r.dps;
      p.boondps_count += r.boondps;
      p.support_count += r.support;
      p.quickness_count += r.quickness;
      p.alacrity_count += r.alacrity;
      if (new_profession) add_profession_log(totals.professions, r.profession);
    }

    if (r.guild == kNone) continue;
    GuildTotals& g = guilds_[r.guild];
    g.evtc_count += new_guild;
    if (std::find(account.guilds.begin(), account.guilds.end(), r.guild) == account.guilds.end()) {
      account.guilds.push_back(r.guild);
      ++g.player_count;
    }
    if (r.character != kNone) {
      auto& seen = character_guilds_[r.character];
      if (std::find(seen.begin(), seen.end(), r.guild) == seen.end()) {
        seen.push_back(r.guild);
        ++g.character_count;
      }
    }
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
    player.summary.profession_counts = profession_list(std::move(player.professions));
    out.players.push_back(std::move(player.summary));
  }
  for (std::uint32_t i = 0; i < guilds_.size(); ++i) {
    auto& g = guild_rows_[i];
    g.evtc_count = guilds_[i].evtc_count;
    g.player_count = guilds_[i].player_count;
    g.character_count = guilds_[i].character_count;
    out.guilds.push_back(std::move(g));
  }
  for (auto& [boss, totals] : boss_players_) {
    auto& summary = bosses_[boss].summary;
    ++summary.unique_players;
    totals.player.appearance_pct = share(totals.player.evtc_count, summary.evtc_count);
    totals.player.profession_counts = profession_list(std::move(totals.professions));
    out.boss_players[summary.log_id].push_back(std::move(totals.player));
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

}  // namespace

std::string summary_pass_players_sql(std::string_view where, PassRead read) {
  if (read == PassRead::kAllRows) return fmt::format("SELECT {} FROM evtc_players ep", kPlayerColumns);
  return fmt::format("SELECT {} FROM evtcs e CROSS JOIN evtc_players ep ON ep.evtc_hash = e.hash {}", kPlayerColumns,
                     where);
}

Result<SummaryPass> run_summary_pass(sqlite::Connection& db, std::string_view where,
                                     const std::vector<SqlParam>& binds, PassRead read) {
  // One read transaction: the logs, their players and the guild rows of one
  // state of the database.
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return std::move(tx).error();
  auto pass = std::make_unique<Pass>();
  BRENK_TRY(pass->add_logs(db, where, binds));
  BRENK_TRY(pass->add_players(db, where, binds, read));
  BRENK_TRY(pass->add_guild_rows(db));
  BRENK_TRY(tx->commit());
  return pass->finish();
}

}  // namespace brenk::local_logs
