// src/local_logs/db/summary_pass.cpp
// The summary pass: the filtered logs, their player rows and the guild rows
// read once, grouped here as the written statements group them.
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <span>
#include <unordered_map>

#include <fmt/format.h>

#include "local_logs/db/summary_read.h"
#include "local_logs/summary_pass.h"
#include "support/sqlite_sum.h"

namespace brenk::local_logs {
namespace {

using pass_read::Interner;
using pass_read::kNone;
using pass_read::PlayerRow;

// A filtered log as `filtered_evtcs` holds it.
struct FilteredLog {
  // NULL columns stay empty here, because a NULL differs from 0 below: a log with NULL success is
  // neither won nor lost.
  std::optional<std::int64_t> log_id;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> success;
  // Two empty fields compare equal, so logs without a hash whose columns hold the same NULLs are
  // merged.
  bool operator==(const FilteredLog&) const = default;
};

// The averages need their own counts, since a log without a duration is counted as a success or
// failure but has no part in the average, as AVG skips NULL. Two wins of 100000 and 200000 ms and
// one untimed win give success_count 3 and an average of 150000.
struct BossTotals {
  LocalBossSummary summary;
  std::int64_t success_sum = 0;  // durations, for the averages
  std::int64_t success_timed = 0;
  std::int64_t fail_sum = 0;
  std::int64_t fail_timed = 0;
};

// Adds one log to its boss. A success value other than 0 or 1, or none, raises evtc_count and
// time_spent_ms but neither the won nor the lost figures.
void add_log(BossTotals& boss, const FilteredLog& log) {
  auto& s = boss.summary;
  ++s.evtc_count;
  const bool won = log.success == 1;
  const bool lost = log.success == 0;
  s.success_count += won ? 1 : 0;
  s.fail_count += lost ? 1 : 0;
  // The counts above take in untimed logs; everything below needs a duration.
  if (!log.duration_ms) return;
  const std::int64_t d = *log.duration_ms;
  s.time_spent_ms += d;
  if (won) {
    s.time_spent_success_ms += d;
    // An empty optional means no timed win yet, so the first duration is taken as it is and 0 is
    // not mistaken for the fastest.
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

// The caller has to call this once per log and profession, as nothing here tells logs apart. A
// missing profession is an entry of its own.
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
  // An empty optional compares less than any value, which gives SQL's NULL-first order. Profession
  // 3 with 5 logs, none with 2 and 7 with 2 come out as 3, none, 7.
  std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  std::vector<LocalSummaryProfessionCount> out;
  out.reserve(logs.size());
  for (const auto& [id, count] : logs) out.push_back({id, count});
  return out;
}

// One account's totals within one boss's logs. The professions stay in this countable form until
// finish() turns them into the sorted list.
struct BossPlayerTotals {
  LocalBossDetailPlayer player;
  ProfessionLogs professions;
};

struct AccountTotals {
  LocalPlayerSummary summary;
  // The damage, added as the running SQLite's SUM() adds it (its five
  // fields in `summary` are set from these at the end).
  sqlite::RealSum damage[5];
  ProfessionLogs professions;
  // Holds each guild once, so that an account met with the same guild in many logs raises that
  // guild's player_count once.
  std::vector<std::uint32_t> guilds;  // guilds seen with the account
};

// Totals at the index that guild_ids_ gives the guild. The logs are told apart per log as rows
// come in; accounts and characters are told apart over the whole pass.
struct GuildTotals {
  std::int64_t evtc_count = 0;
  std::int64_t player_count = 0;
  std::int64_t character_count = 0;
};

// The flag, not the number, tells a NULL profession, so a stored 0 remains a real id.
std::optional<std::int64_t> profession_of(const PlayerRow& row) {
  return row.has_profession ? std::optional<std::int64_t>(row.profession) : std::nullopt;
}

// What makes a row distinct per log: its account, guild and profession.
struct RowKey {
  std::uint32_t account = kNone;
  std::uint32_t guild = kNone;
  std::optional<std::int64_t> profession;
};

// A reader's ids mapped to the pass's own.
struct IdMaps {
  // The position is the reader's id and the value the pass's id. If reader 1 reports "x" as its
  // first account and the pass already knows it as 5, then accounts[0] is 5 in that reader's maps.
  std::vector<std::uint32_t> accounts, characters, guilds;
};

// Runs a statement for a single number. No row at all gives 0, so callers cannot tell that from a
// stored 0.
Result<std::int64_t> one_integer(sqlite::Connection& db, std::string_view sql, int column = 0) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  return *row ? stmt->column_int64(column) : 0;
}

// The calls go in one order, once each: add_logs fixes the logs and bosses, add_players adds up
// their rows, add_guild_rows names the guilds met, and finish moves the results out. Ids from the
// interners serve as indexes into the vectors beside them, so an interner and its vector must grow
// together.
class Pass {
 public:
  Status add_logs(sqlite::Connection& db, std::string_view where, const std::vector<SqlParam>& binds);
  Status add_players(sqlite::Connection& db, const std::vector<sqlite::Connection*>& readers, PassRead read,
                     const PassReaders& options);
  Status add_guild_rows(sqlite::Connection& db);
  SummaryPass finish();

 private:
  void take(pass_read::Piece& piece);
  //! Adds one run of a log's rows, with the keys of its rows added before.
  void add_run(std::uint32_t log, std::span<const PlayerRow> rows);
  void add_log_rows(std::uint32_t log, std::span<const PlayerRow> rows, const std::vector<RowKey>& prior);
  BossPlayerTotals& boss_player(std::uint32_t account, std::uint32_t boss);

  std::vector<FilteredLog> logs_;    // hashed logs, by index
  Interner hashes_;                  // their hashes, each log's id its index
  std::vector<std::uint32_t> boss_;  // each hashed log's boss index, or kNone
  // These count towards the total and their bosses, but no player row can refer to them, so they
  // need no index.
  std::vector<FilteredLog> unhashed_;
  // The size must not change once players are being added, because it is the row width of
  // boss_player_slot_.
  std::vector<BossTotals> bosses_;  // in log id order

  Interner accounts_;
  std::vector<AccountTotals> players_;
  // Each account's totals per boss: slot account * bosses + boss.
  std::vector<std::uint32_t> boss_player_slot_;
  std::vector<std::pair<std::uint32_t, BossPlayerTotals>> boss_players_;  // (boss, totals)

  Interner guild_ids_;
  Interner characters_;
  std::vector<std::vector<std::uint32_t>> character_guilds_;  // guilds seen with each character
  std::vector<GuildTotals> guilds_;
  std::vector<LocalGuildSummary> guild_rows_;

  std::vector<IdMaps> maps_;  // per reader
  // In table order a log's rows may come in several runs: what is distinct
  // per log is judged with the keys of its earlier runs (the first run's
  // in `arena_`, later ones in `later_`).
  bool keep_keys_ = false;
  std::vector<bool> seen_;
  std::vector<RowKey> arena_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> first_;
  std::unordered_map<std::uint32_t, std::vector<RowKey>> later_;
  // Scratch space reused from run to run. It stays empty while keep_keys_ is false.
  std::vector<RowKey> prior_;
};

// add_logs reads these columns by position, and the filter text refers to the table as `e`; both
// have to stay as they are.
std::string filtered_logs_sql(std::string_view where) {
  return fmt::format("SELECT e.hash, e.log_id, e.duration_ms, e.success FROM evtcs e {}", where);
}

// Reads the filtered logs in one go, then groups them by boss. The grouping waits until the rows
// are in, because a boss's index follows log id order and is not known before that.
Status Pass::add_logs(sqlite::Connection& db, std::string_view where, const std::vector<SqlParam>& binds) {
  auto stmt = prepare_with_binds(db, filtered_logs_sql(where), binds);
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
    const auto* hash = sqlite3_column_text(stmt->handle(), 0);
    // The byte count is asked for after the text, as it describes the UTF-8 form the text call
    // produced. The view points into SQLite's buffer and is good only until the next step.
    const std::string_view text(reinterpret_cast<const char*>(hash),
                                static_cast<std::size_t>(sqlite3_column_bytes(stmt->handle(), 0)));
    // A new hash gets the next free id, which equals logs_.size(), so the push below lands at that
    // index.
    if (hashes_.id(text) < logs_.size()) continue;  // hashes are unique: never met twice
    logs_.push_back(log);
  }
  // The map yields ascending log ids. That becomes the order of bosses_, and the final sort in
  // finish() depends on it for ties.
  std::map<std::int64_t, BossTotals> bosses;
  for (const auto* list : {&logs_, &unhashed_}) {
    for (const auto& log : *list) {
      // A log without an id belongs to no boss but still counts in the total.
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
  // Only hashed logs get an entry, since player rows reach a log through its hash.
  for (const auto& log : logs_) boss_.push_back(log.log_id ? index[*log.log_id] : kNone);
  return {};
}

// Decides how the player rows are read, prepares the state that way needs and hands each piece
// read to take(). Reading by log relies on a log's rows arriving in one run; reading the whole
// table does not.
Status Pass::add_players(sqlite::Connection& db, const std::vector<sqlite::Connection*>& readers, PassRead read,
                         const PassReaders& options) {
  // Player rows join on the hash, so without hashed logs there is nothing to read and the player
  // and guild lists stay empty.
  if (logs_.empty()) return {};
  if (read == PassRead::kChoose) {
    // Seeking each log's rows costs several times reading a row in order.
    // The largest rowid stands for the number of logs: one seek, where a
    // count would read the whole hash index.
    auto logs = one_integer(db, "SELECT MAX(rowid) FROM evtcs");
    if (!logs) return std::move(logs).error();
    // The whole table is read when more than a quarter of the logs are wanted: of 1000, 300 give
    // 1200 > 1000 and all rows are read, while 250 give 1000 > 1000, which is false, and the logs
    // are sought one by one.
    read = static_cast<std::int64_t>(logs_.size()) * 4 > *logs ? PassRead::kAllRows : PassRead::kByLog;
  }
  pass_read::Source source;
  source.by_log = read == PassRead::kByLog;
  source.logs_per_piece = options.logs_per_piece;
  source.rowids_per_piece = options.rowids_per_piece;
  source.logs = &hashes_;
  if (!source.by_log) {
    // MIN and MAX stand in separate subselects because SQLite answers a lone MIN or MAX of the
    // rowid with a seek, while both in one SELECT would scan the table.
    constexpr std::string_view kRange =
        "SELECT (SELECT MIN(rowid) FROM evtc_players), (SELECT MAX(rowid) FROM evtc_players)";
    auto first = one_integer(db, kRange, 0);
    if (!first) return std::move(first).error();
    auto last = one_integer(db, kRange, 1);
    if (!last) return std::move(last).error();
    source.first_rowid = *first;
    source.last_rowid = *last;
    // Must be set before reading starts, together with the two per-log tables that add_run
    // indexes.
    keep_keys_ = true;
    seen_.assign(logs_.size(), false);
    first_.resize(logs_.size());
  }
  // One map per reader, in place before the first piece, because take() indexes it by the piece's
  // reader number.
  maps_.resize(readers.size());
  return pass_read::read_pieces(readers, source, [this](pass_read::Piece& piece) { take(piece); });
}

// Translates a piece from its reader's ids to the pass's ids, then adds its runs. A reader's new
// texts are appended in the order reported, so its pieces have to arrive in the order it made
// them. The totals are changed without a lock, so pieces must come one at a time.
void Pass::take(pass_read::Piece& piece) {
  IdMaps& maps = maps_[piece.reader];
  for (const auto& text : piece.new_accounts) {
    const std::uint32_t id = accounts_.id(text);
    // An id equal to the size is a text not met before, so its totals are created now and the
    // index stays equal to the id.
    if (id == players_.size()) {
      players_.emplace_back().summary.account = text;
      // Adds one row of empty slots, one per boss. With 3 bosses, account 2 owns slots 6 to 8.
      boss_player_slot_.resize(boss_player_slot_.size() + bosses_.size(), kNone);
    }
    maps.accounts.push_back(id);
  }
  for (const auto& text : piece.new_characters) {
    const std::uint32_t id = characters_.id(text);
    if (id == character_guilds_.size()) character_guilds_.emplace_back();
    maps.characters.push_back(id);
  }
  for (const auto& text : piece.new_guilds) {
    const std::uint32_t id = guild_ids_.id(text);
    if (id == guilds_.size()) guilds_.emplace_back();
    maps.guilds.push_back(id);
  }
  PlayerRow* at = piece.rows.data();
  for (const auto& run : piece.runs) {
    std::span<PlayerRow> rows(at, run.rows);
    // The rows of a piece lie end to end in run order, so each run starts where the last one
    // stopped.
    at += run.rows;
    for (auto& r : rows) {
      r.account = maps.accounts[r.account];
      // kNone marks a missing character or guild and is not an index, so it must not be looked up.
      // The account is looked up without this test and has to be present.
      if (r.character != kNone) r.character = maps.characters[r.character];
      if (r.guild != kNone) r.guild = maps.guilds[r.guild];
    }
    add_run(run.log, rows);
  }
}

// When rows come in table order, gathers the keys of the log's earlier runs so that add_log_rows
// can tell what is new to the log. After runs of 4 and 2 rows, 4 keys lie in arena_ and 2 in
// later_, and a third run is compared with all 6.
void Pass::add_run(std::uint32_t log, std::span<const PlayerRow> rows) {
  if (!keep_keys_) {
    add_log_rows(log, rows, prior_);
    return;
  }
  prior_.clear();
  if (seen_[log]) {
    const auto [start, count] = first_[log];
    prior_.assign(arena_.begin() + start, arena_.begin() + start + count);
    const auto& more = later_[log];
    prior_.insert(prior_.end(), more.begin(), more.end());
  }
  add_log_rows(log, rows, prior_);
  auto& keys = seen_[log] ? later_[log] : arena_;
  // The start has to be taken before the keys are pushed. One log's first run stays contiguous in
  // arena_, so a start and a count are enough to find it.
  if (!seen_[log]) first_[log] = {static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(rows.size())};
  for (const auto& r : rows) keys.push_back({r.account, r.guild, profession_of(r)});
  // Set last, because the two lines above still ask whether this was the first run.
  seen_[log] = true;
}

// Finds or creates the totals of one account at one boss: with 5 bosses, account 2 at boss 3 uses
// slot 2 * 5 + 3 = 13. A later call may grow boss_players_ and move its elements, so the returned
// reference must not be kept across calls.
BossPlayerTotals& Pass::boss_player(std::uint32_t account, std::uint32_t boss) {
  std::uint32_t& slot = boss_player_slot_[static_cast<std::size_t>(account) * bosses_.size() + boss];
  if (slot == kNone) {
    slot = static_cast<std::uint32_t>(boss_players_.size());
    boss_players_.emplace_back(boss, BossPlayerTotals{});
    boss_players_.back().second.player.account = accounts_.text(account);
  }
  return boss_players_[slot].second;
}

// Adds a run's rows to the account, boss and guild totals. Roles, damage and counters are added
// for each row, but log counts only for the first row with that key in the log. An account with
// two rows under professions 1 and 2 gains one log, one for each profession, and up to two in
// dps_count.
void Pass::add_log_rows(std::uint32_t log, std::span<const PlayerRow> rows, const std::vector<RowKey>& prior) {
  const FilteredLog& filtered = logs_[log];
  const std::uint32_t boss = boss_[log];
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PlayerRow& r = rows[i];
    const std::optional<std::int64_t> profession = profession_of(r);
    bool new_account = true, new_profession = true, new_guild = r.guild != kNone;
    auto compare = [&](std::uint32_t account, std::uint32_t guild, const std::optional<std::int64_t>& other) {
      // Professions are compared only within the same account; another player with the same
      // profession does not make this one old.
      if (account == r.account) {
        new_account = false;
        if (other == profession) new_profession = false;
      }
      if (guild == r.guild) new_guild = false;
    };
    for (const auto& k : prior) compare(k.account, k.guild, k.profession);
    // Only the rows before this one are compared, so the first of several equal rows is the one
    // counted.
    for (std::size_t j = 0; j < i; ++j) compare(rows[j].account, rows[j].guild, profession_of(rows[j]));
    const bool dps = (r.roles & pass_read::kDps) != 0;
    const bool boondps = (r.roles & pass_read::kBoonDps) != 0;
    const bool support = (r.roles & pass_read::kSupport) != 0;
    const bool quickness = (r.roles & pass_read::kQuickness) != 0;
    const bool alacrity = (r.roles & pass_read::kAlacrity) != 0;
    AccountTotals& account = players_[r.account];
    auto& s = account.summary;
    s.evtc_count += new_account;
    s.dps_count += dps;
    s.boondps_count += boondps;
    s.support_count += support;
    s.quickness_count += quickness;
    s.alacrity_count += alacrity;
    // The position in `reals` is also the position in `damage`, and finish() gives each position
    // its field; the three have to agree.
    for (int k = 0; k < 5; ++k) account.damage[k].add(r.reals[k]);
    s.evaded_count += r.counters[0];
    s.dodge_count += r.counters[1];
    s.blocked_count += r.counters[2];
    s.down_count += r.counters[3];
    s.dead_count += r.counters[4];
    s.condition_cleanses_count += r.counters[5];
    s.resurrect_count += r.counters[6];
    if (new_profession) add_profession_log(account.professions, profession);

    if (boss != kNone) {
      BossPlayerTotals& totals = boss_player(r.account, boss);
      auto& p = totals.player;
      p.evtc_count += new_account;
      // Counted for each row and not only for a new account, since the boss statement also adds
      // these up over the joined rows.
      p.success_count += filtered.success == 1;
      p.fail_count += filtered.success == 0;
      p.dps_count += dps;
      p.boondps_count += boondps;
      p.support_count += support;
      p.quickness_count += quickness;
      p.alacrity_count += alacrity;
      if (new_profession) add_profession_log(totals.professions, profession);
    }

    // Rows without a guild end here, so anything meant for all rows belongs above this line.
    if (r.guild == kNone) continue;
    GuildTotals& g = guilds_[r.guild];
    // Counts a log once per guild, while the two tests below count an account or a character name
    // once per guild over the whole pass.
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

// Must run after add_players, when the guilds met are known. Each of them gets a row with its id
// first, so a guild absent from the table still appears, with no tag, name or emblem.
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
    const auto* bytes = sqlite3_column_text(stmt->handle(), 0);
    if (bytes == nullptr) continue;
    auto id = guild_ids_.find({reinterpret_cast<const char*>(bytes),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt->handle(), 0))});
    // The table may hold guilds that no filtered player row names; find() does not add them, so
    // the ids stay in step with guild_rows_.
    if (!id) continue;
    auto& g = guild_rows_[*id];
    g.guild_tag = stmt->column_opt_text(1);
    g.guild_name = stmt->column_opt_text(2);
    g.emblem_json = stmt->column_opt_text(3);
  }
}

// Multiplies before dividing, in the same order as the SQL expression, so that both round alike: 3
// of 8 gives 300.0 / 8 = 37.5. A zero total gives 0.0.
double share(std::int64_t count, std::int64_t total) { return total > 0 ? (count * 100.0) / total : 0.0; }

// Turns the running totals into the result. It moves texts and lists out of the pass, so it can be
// called only once, and add_guild_rows must already have sized guild_rows_.
SummaryPass Pass::finish() {
  SummaryPass out;
  out.total_evtcs = static_cast<std::int64_t>(logs_.size() + unhashed_.size());
  out.players.reserve(players_.size());
  for (auto& player : players_) {
    player.summary.appearance_pct = share(player.summary.evtc_count, out.total_evtcs);
    double* damage[] = {&player.summary.power_damage, &player.summary.condi_damage, &player.summary.breakbar_damage,
                        &player.summary.damage_taken, &player.summary.barrier_damage_taken};
    for (int k = 0; k < 5; ++k) *damage[k] = player.damage[k].value();
    player.summary.profession_counts = profession_list(std::move(player.professions));
    out.players.push_back(std::move(player.summary));
  }
  out.guilds.reserve(guilds_.size());
  for (std::uint32_t i = 0; i < guilds_.size(); ++i) {
    auto& g = guild_rows_[i];
    g.evtc_count = guilds_[i].evtc_count;
    g.player_count = guilds_[i].player_count;
    g.character_count = guilds_[i].character_count;
    out.guilds.push_back(std::move(g));
  }
  // There is one entry per account and boss, so counting the entries of a boss counts its distinct
  // accounts. `boss` is an index into bosses_, so this has to come before any reordering of the
  // bosses.
  for (auto& [boss, totals] : boss_players_) {
    auto& summary = bosses_[boss].summary;
    ++summary.unique_players;
    // The divisor was completed in add_logs and includes the boss's logs without a hash.
    totals.player.appearance_pct = share(totals.player.evtc_count, summary.evtc_count);
    totals.player.profession_counts = profession_list(std::move(totals.professions));
    out.boss_players[summary.log_id].push_back(std::move(totals.player));
  }
  for (auto& boss : bosses_) {
    auto& s = boss.summary;
    // With no timed win the average stays unset, as AVG gives NULL over no values.
    if (boss.success_timed > 0) s.avg_success_duration_ms = static_cast<double>(boss.success_sum) / boss.success_timed;
    if (boss.fail_timed > 0) s.avg_fail_duration_ms = static_cast<double>(boss.fail_sum) / boss.fail_timed;
    out.bosses.push_back(s);
  }
  // Stable, so bosses with equally many logs keep the ascending log id order they came in,
  // matching "evtc_count DESC, log_id ASC".
  std::stable_sort(out.bosses.begin(), out.bosses.end(),
                   [](const auto& a, const auto& b) { return a.evtc_count > b.evtc_count; });
  return out;
}

// Any read starts a connection's read transaction, which then sees one
// state of the database until it ends.
constexpr std::string_view kFirstRead = "SELECT MAX(rowid) FROM evtc_players";

// The value is thrown away; only the read itself matters, as it fixes the state the connection
// sees.
Status first_read(sqlite::Connection& db) {
  auto row = one_integer(db, kFirstRead);
  if (!row) return std::move(row).error();
  return {};
}

// The read transactions of a pass: its own connection's, and those of the
// readers that see the same state.
struct Reads {
  std::optional<sqlite::Transaction> own;
  std::vector<sqlite::Transaction> others;
  // Begins with the pass's own connection, so there is at least one reader even when no other can
  // be used.
  std::vector<sqlite::Connection*> readers;

  Status begin(sqlite::Connection& db, const PassReaders& options) {
    // A commit between two reads of the data version shows; a reader whose
    // transaction began between them would otherwise see another state.
    constexpr int kTries = 3;
    for (int attempt = 0; attempt < kTries; ++attempt) {
      // A failed attempt leaves transactions open, and they must end before new ones begin on the
      // same connections.
      others.clear();
      own.reset();
      auto tx = sqlite::Transaction::begin(db);
      if (!tx) return std::move(tx).error();
      own.emplace(std::move(*tx));
      readers.assign({&db});
      // A single transaction already sees one state, so without other connections, or without a
      // way to compare versions, nothing more is needed.
      if (options.connections.empty() || !options.data_version) return {};
      auto before = options.data_version();
      BRENK_TRY(first_read(db));
      for (auto* other : options.connections) {
        auto other_tx = sqlite::Transaction::begin(*other);
        // A connection that cannot begin or read is left out and not treated as a failure; the
        // pass just has one reader fewer.
        if (!other_tx) continue;
        if (!first_read(*other)) continue;
        others.push_back(std::move(*other_tx));
        readers.push_back(other);
      }
      auto after = options.data_version();
      // Equal versions mean no commit fell between the first reads, so the readers agree. A
      // version of 7 before and 8 after starts another attempt, and a missing version counts as a
      // difference.
      if (before && after && *before == *after) return {};
    }
    // Commits keep coming: the pass reads on its own connection alone.
    others.clear();
    // The transaction in `own` from the last attempt stays open and still gives one consistent
    // state.
    readers.assign({&db});
    return {};
  }

  Status commit() {
    for (auto& tx : others) BRENK_TRY(tx.commit());
    return own->commit();
  }
};

}  // namespace

// Only kByLog selects the per-log text; kChoose, which is settled during a run, gives the same
// text as kAllRows.
std::string summary_pass_players_sql(PassRead read) { return pass_read::player_rows_sql(read == PassRead::kByLog); }

// Tests whether the filter compiles and its values bind, by preparing the same statement add_logs
// uses. It is not stepped, so no rows are read and errors that arise only while reading do not
// show here.
Status check_summary_filter(sqlite::Connection& db, std::string_view where, const std::vector<SqlParam>& binds) {
  auto stmt = prepare_with_binds(db, filtered_logs_sql(where), binds);
  if (!stmt) return std::move(stmt).error();
  return {};
}

Result<SummaryPass> run_summary_pass(sqlite::Connection& db, std::string_view where,
                                     const std::vector<SqlParam>& binds, PassRead read, const PassReaders& options) {
  // One state of the database for the logs, their players and the guild
  // rows, on every connection that reads.
  Reads reads;
  BRENK_TRY(reads.begin(db, options));
  auto pass = std::make_unique<Pass>();
  BRENK_TRY(pass->add_logs(db, where, binds));
  BRENK_TRY(pass->add_players(db, reads.readers, read, options));
  BRENK_TRY(pass->add_guild_rows(db));
  // The transactions end before finish(), which works on memory alone, so they are not held open
  // during the final sorting. A failed commit is returned as an error and no result is built.
  BRENK_TRY(reads.commit());
  return pass->finish();
}

}  // namespace brenk::local_logs
