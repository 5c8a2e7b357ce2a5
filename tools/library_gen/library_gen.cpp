// tools/library_gen/library_gen.cpp
#include "library_gen/library_gen.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app_db/app_db.h"
#include "support/sqlite.h"

namespace brenk::tools {
namespace {

// splitmix64: small, fast and the same everywhere.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

 private:
  uint64_t state_;
};

struct Boss {
  int64_t id;
  const char* folder;
};
constexpr std::array<Boss, 12> kBosses = {{{15438, "Vale Guardian"}, {15429, "Gorseval"}, {15375, "Sabetha"},
                                           {16123, "Slothasor"}, {17194, "Cairn"}, {17172, "Mursaat Overseer"},
                                           {17188, "Samarog"}, {17154, "Deimos"}, {19767, "Soulless Horror"},
                                           {17632, "Skorvald"}, {22154, "Icebrood Construct"}, {1, "WvW"}}};
constexpr std::array<const char*, 10> kWords = {"Storm", "Ash", "Vale", "Ember", "Frost",
                                                "Night", "Iron", "Sun", "Moss", "Raven"};

std::string hex(Rng& rng, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  while (static_cast<int>(out.size()) < digits) {
    uint64_t v = rng.next();
    for (int i = 0; i < 16 && static_cast<int>(out.size()) < digits; ++i, v >>= 4) out += kHex[v & 15];
  }
  return out;
}

std::string stamp(int64_t unix_seconds) {
  int64_t days = unix_seconds / 86400;
  const int64_t secs = unix_seconds % 86400;
  // civil_from_days (H. Hinnant)
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", y, m, d, secs / 3600, secs / 60 % 60, secs % 60);
}

// When the library's tags and groups were made: a fixed moment after its
// last log, never the clock's, so that two runs with the same seed give the
// same rows even when a second passes between them.
constexpr const char* kMadeAt = "2023-01-01 00:00:00";

// Fills the library; with `batch_logs` > 0 the logs are committed in
// transactions of that many, else everything is one transaction.
Result<LibraryStats> fill_library(sqlite::Connection& db, const LibraryOptions& o, std::size_t batch_logs) {
  Rng rng(o.seed);
  LibraryStats stats;
  std::optional<sqlite::Transaction> tx;
  auto begin = [&]() -> Status {
    auto begun = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Immediate);
    if (!begun) return std::move(begun).error();
    tx.emplace(std::move(*begun));
    return {};
  };
  BRENK_TRY(begin());

  std::vector<std::string> guild_ids;
  for (std::size_t g = 0; g < o.guilds; ++g) {
    std::string id = fmt::format("{}-{}-{}-{}-{}", hex(rng, 8), hex(rng, 4), hex(rng, 4), hex(rng, 4), hex(rng, 12));
    auto stmt = db.prepare("INSERT INTO guilds (guild_id, name, tag, status) VALUES (?, ?, ?, ?)");
    if (!stmt) return std::move(stmt).error();
    const bool fetched = rng.below(4) != 0;
    stmt->bind(1, id);
    if (fetched) {
      stmt->bind(2, fmt::format("{} {} {}", kWords[rng.below(10)], kWords[rng.below(10)], g));
      stmt->bind(3, fmt::format("G{}", g % 1000));
    } else {
      stmt->bind(2, nullptr).bind(3, nullptr);
    }
    stmt->bind(4, fetched ? "fetched" : "pending");
    BRENK_TRY(stmt->run());
    guild_ids.push_back(std::move(id));
  }

  struct Account {
    std::string name;
    std::string character;
    int64_t profession;
    std::string guild;
  };
  std::vector<Account> accounts;
  for (std::size_t a = 0; a < o.accounts; ++a) {
    accounts.push_back({fmt::format("{}{}.{:04}", kWords[rng.below(10)], a, rng.below(10000)),
                        fmt::format("{} {} {}", kWords[rng.below(10)], kWords[rng.below(10)], a),
                        static_cast<int64_t>(1 + rng.below(45)),
                        guild_ids.empty() ? std::string() : guild_ids[rng.below(guild_ids.size())]});
  }

  std::vector<std::string> tag_ids;
  for (std::size_t t = 0; t < o.tags; ++t) {
    tag_ids.push_back(fmt::format("tag-{}", hex(rng, 12)));
    auto stmt = db.prepare("INSERT INTO tags (tag_id, name, no_auto_upload, no_auto_process) VALUES (?, ?, ?, ?)");
    if (!stmt) return std::move(stmt).error();
    stmt->bind_all(tag_ids.back(), fmt::format("{} tag {}", kWords[t % 10], t), t == 1 ? 1 : 0, t == 2 ? 1 : 0);
    BRENK_TRY(stmt->run());
  }
  if (!tag_ids.empty()) {
    auto stmt = db.prepare("INSERT INTO active_tags (tag_id, started_at) VALUES (?, ?)");
    if (!stmt) return std::move(stmt).error();
    stmt->bind_all(tag_ids.front(), kMadeAt);
    BRENK_TRY(stmt->run());
  }

  for (std::size_t g = 0; g < o.groups; ++g) {
    const bool guild_group = g % 2 == 1 && !guild_ids.empty();
    auto stmt = db.prepare(
        "INSERT INTO groups (group_id, name, min_players, guild_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)");
    if (!stmt) return std::move(stmt).error();
    stmt->bind_all(static_cast<int64_t>(g + 1), fmt::format("Group {}", g + 1), static_cast<int64_t>(1 + g % 5));
    stmt->bind(5, kMadeAt).bind(6, kMadeAt);
    if (guild_group) stmt->bind(4, guild_ids[g % guild_ids.size()]);
    else stmt->bind(4, nullptr);
    BRENK_TRY(stmt->run());
    if (guild_group) continue;
    for (std::size_t m = 0; m < 10 && m < accounts.size(); ++m) {
      auto member = db.prepare("INSERT OR IGNORE INTO group_members (group_id, account_name) VALUES (?, ?)");
      if (!member) return std::move(member).error();
      member->bind_all(static_cast<int64_t>(g + 1), accounts[(g * 10 + m) % accounts.size()].name);
      BRENK_TRY(member->run());
    }
  }

  static constexpr std::array<const char*, 6> kStatuses = {"parsed", "uploaded", "upload_queued",
                                                           "discovered", "failed", "processing"};
  // Mostly parsed or uploaded, as in a library that has been used for years.
  // A handful of rows are being processed, as at most `threads` jobs run.
  static constexpr std::array<int, 6> kWeights = {71, 18, 2, 6, 3, 0};
  const int64_t first_start = 1577836800;  // 2020-01-01
  const int64_t span = 3LL * 365 * 86400;
  for (std::size_t i = 0; i < o.logs; ++i) {
    if (batch_logs != 0 && i != 0 && i % batch_logs == 0) {
      BRENK_TRY(tx->commit());
      tx.reset();
      BRENK_TRY(begin());
    }
    const Boss& boss = kBosses[rng.below(kBosses.size())];
    const int64_t start = first_start + static_cast<int64_t>(rng.below(span));
    std::string path = fmt::format("{}/{}/{}_{}.zevtc", o.path_prefix, boss.folder, stamp(start), i);
    int pick = static_cast<int>(rng.below(100));
    std::size_t s = 0;
    while (pick >= kWeights[s]) pick -= kWeights[s++];
    if (i < 4 && o.logs > 100) s = 5;
    const std::string status = kStatuses[s];
    const bool has_report = status != "discovered" && status != "processing" && status != "failed";
    auto stmt = db.prepare(
        "INSERT INTO evtcs (path, hash, hash_lower_bound, hash_upper_bound, status, log_id, start_time_unix, "
        "end_time_unix, duration_ms, success, encounter_health_percent, player_count, difficulty_id, fractal_scale, "
        "present_fractal_instabilities, recorder_profession_id, recorder_dps, gw2_build, recorded_by, "
        "recorded_account_by, recorder_is_commander, elite_insights_version, arc_build, html_path, dps_report_url, "
        "last_error, claimed_at, file_size_bytes) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!stmt) return std::move(stmt).error();
    const std::size_t players =
        has_report ? (o.players_per_log > 1 ? o.players_per_log - 1 + rng.below(3) : o.players_per_log) : 0;
    const std::size_t first_account = rng.below(accounts.size());
    const int64_t duration = 20000 + static_cast<int64_t>(rng.below(600000));
    stmt->bind(1, path);
    std::string hash;
    if (has_report) {
      hash = hex(rng, 64);
      stmt->bind(2, hash).bind(3, hash.substr(0, 32)).bind(4, hash.substr(32));
      stmt->bind(6, boss.id).bind(8, start + duration / 1000).bind(9, duration);
      stmt->bind(10, rng.below(3) != 0).bind(11, rng.unit() * 100.0).bind(12, static_cast<int64_t>(players));
      stmt->bind(13, static_cast<int64_t>(rng.below(3))).bind(14, static_cast<int64_t>(rng.below(100)));
      stmt->bind(15, boss.id == 17632 ? "[54, 57]" : "[]");
      stmt->bind(16, accounts[first_account].profession).bind(17, rng.unit() * 40000.0);
      stmt->bind(18, static_cast<int64_t>(140000 + rng.below(20000)));
      stmt->bind(19, accounts[first_account].character).bind(20, accounts[first_account].name);
      stmt->bind(21, static_cast<int64_t>(rng.below(8) == 0));
      stmt->bind(22, "2.65.0.0").bind(23, "20240101");
      stmt->bind(24, fmt::format("/library/cache/{}.html", hash));
      stmt->bind(25, status == "uploaded" ? std::optional<std::string>(fmt::format("https://dps.report/{}", hash.substr(0, 8)))
                                          : std::nullopt);
    } else {
      stmt->bind(21, 0);
      if (status == "failed") stmt->bind(26, "EI exited with status 1");
      if (status == "processing") stmt->bind(27, start);
    }
    stmt->bind(5, status).bind(7, start).bind(28, static_cast<int64_t>(100000 + rng.below(4000000)));
    BRENK_TRY(stmt->run());
    ++stats.logs;

    for (std::size_t p = 0; p < players; ++p) {
      const Account& acc = accounts[(first_account + p * 7) % accounts.size()];
      auto player = db.prepare(
          "INSERT OR IGNORE INTO evtc_players (evtc_hash, account, character_name, profession_id, guild_id, subgroup, "
          "has_commander_tag, dps, power_damage, condi_damage, breakbar_damage, damage_taken, is_dps, is_support) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
      if (!player) return std::move(player).error();
      const double dps = rng.unit() * 40000.0;
      player->bind_all(hash, acc.name, acc.character, acc.profession);
      if (acc.guild.empty()) player->bind(5, nullptr);
      else player->bind(5, acc.guild);
      player->bind(6, static_cast<int64_t>(1 + p / 5)).bind(7, static_cast<int64_t>(p == 0 && rng.below(4) == 0));
      player->bind(8, dps).bind(9, dps * duration / 1000 * 0.6).bind(10, dps * duration / 1000 * 0.4);
      player->bind(11, rng.unit() * 2000).bind(12, rng.unit() * 500000);
      player->bind(13, static_cast<int64_t>(p % 5 != 4)).bind(14, static_cast<int64_t>(p % 5 == 4));
      BRENK_TRY(player->run());
      stats.players += static_cast<std::size_t>(db.changes());
    }

    if (!tag_ids.empty() && rng.below(10) == 0) {
      const std::size_t count = 1 + rng.below(2);
      for (std::size_t t = 0; t < count; ++t) {
        auto tag = db.prepare("INSERT OR IGNORE INTO evtc_tags (path, tag_id) VALUES (?, ?)");
        if (!tag) return std::move(tag).error();
        tag->bind_all(path, tag_ids[rng.below(tag_ids.size())]);
        BRENK_TRY(tag->run());
      }
      ++stats.tagged;
    }
  }
  BRENK_TRY(tx->commit());
  return stats;
}

// The players' key, PRIMARY KEY (evtc_hash, account, character_name), is
// the one index of the bulk tables that cannot simply be dropped and made
// again: it is the table's own (sqlite_autoindex_evtc_players_1). Kept up
// to date row by row it takes ten million inserts at random places of a
// gigabyte-sized tree, most of the fill of a million logs. So the fast fill
// makes the table without the key, builds the same unique index in one sort
// afterwards and gives it back to the table in the schema: an automatic
// index is its table's key columns and the rowid, in the same order and
// collation as this index, found by its name when the schema is read. The
// table's text is restored word for word.
struct PlayersKey {
  std::string table_sql;  // as the schema made it, with the key
  std::string index_sql;  // the same key as an index of its own
};

// The index's name while it is built, and the table's own for it.
constexpr std::string_view kPlayersKeyBuilt = "evtc_players_key_built_after";
constexpr std::string_view kPlayersKeyIndex = "sqlite_autoindex_evtc_players_1";

// Without the key an INSERT OR IGNORE keeps rows the key would have
// refused. A log's players are accounts 7 apart in the pool (at most
// players_per_log + 1 of them), each with its own character, and hashes
// are unique: with at least 7 accounts per player no log can name one twice.
bool players_are_distinct(const LibraryOptions& o) { return o.accounts >= 7 * (o.players_per_log + 1); }

Result<PlayersKey> drop_players_key(sqlite::Connection& db) {
  PlayersKey key;
  {
    auto stmt = db.prepare("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'evtc_players'");
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return make_error("no evtc_players table in the schema");
    key.table_sql = stmt->column_text(0);
  }  // a table cannot be dropped while a statement reads the schema
  const std::size_t clause = key.table_sql.rfind("PRIMARY KEY (");
  const std::size_t comma = clause == std::string::npos ? clause : key.table_sql.rfind(',', clause);
  const std::size_t open = clause == std::string::npos ? clause : clause + std::string_view("PRIMARY KEY (").size();
  const std::size_t close = clause == std::string::npos ? clause : key.table_sql.find(')', open);
  if (comma == std::string::npos || close == std::string::npos) {
    return make_error("no table key in the evtc_players text: {}", key.table_sql);
  }
  key.index_sql = fmt::format("CREATE UNIQUE INDEX \"{}\" ON evtc_players ({})", kPlayersKeyBuilt,
                              key.table_sql.substr(open, close - open));
  const std::string keyless = key.table_sql.substr(0, comma) + key.table_sql.substr(close + 1);
  BRENK_TRY(db.exec("DROP TABLE evtc_players"));
  BRENK_TRY(db.exec(keyless));
  return key;
}

// The last change to the file: the connection's own view of the schema no
// longer matches it afterwards.
Status give_back_players_key(sqlite::Connection& db, const PlayersKey& key) {
  BRENK_TRY(db.exec("PRAGMA writable_schema = ON"));
  auto table = db.execute("UPDATE sqlite_schema SET sql = ? WHERE type = 'table' AND name = 'evtc_players'",
                          key.table_sql);
  auto index = db.execute("UPDATE sqlite_schema SET name = ?, sql = NULL WHERE type = 'index' AND name = ?",
                          kPlayersKeyIndex, kPlayersKeyBuilt);
  BRENK_TRY(db.exec("PRAGMA writable_schema = OFF"));
  if (!table) return std::move(table).error();
  if (!index) return std::move(index).error();
  if (*table != 1 || *index != 1) return make_error("the players' key was not given back to its table");
  return {};
}

// Logs per transaction of the fast fill. Each commit writes every page it
// changed, and the keys' own indexes change at random places throughout, so
// commits that are too frequent write most of those indexes again each time.
constexpr std::size_t kCommitLogs = 250000;

// The indexes of the tables filled in bulk, by name with their own text.
// Built once after the rows are in, a sorted pass each, instead of being
// updated at random places for every row.
constexpr std::string_view kBulkIndexes =
    "SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL "
    "AND tbl_name IN ('evtcs', 'evtc_players', 'evtc_tags') ORDER BY name";

}  // namespace

Result<LibraryStats> generate_library(sqlite::Connection& db, const LibraryOptions& options) {
  return fill_library(db, options, 0);
}

Result<LibraryStats> generate_library_file(const std::filesystem::path& data_dir, const LibraryOptions& options) {
  std::error_code ignored;
  std::filesystem::create_directories(data_dir, ignored);
  std::filesystem::remove(data_dir / "brenk.db", ignored);
  std::filesystem::remove(data_dir / "brenk.db-wal", ignored);
  std::filesystem::remove(data_dir / "brenk.db-shm", ignored);
  // A file made from nothing needs no journal and no syncs: a failure
  // leaves a file to throw away, not a library to keep. The page cache holds
  // the indexes that are still updated row by row: the logs' keys (about
  // 140 MB at a million logs), and the players' when it is kept.
  sqlite::OpenOptions open;
  open.setup = {"PRAGMA journal_mode = OFF", "PRAGMA synchronous = OFF", "PRAGMA locking_mode = EXCLUSIVE",
                "PRAGMA cache_size = -524288", "PRAGMA temp_store = MEMORY", "PRAGMA threads = 4"};
  std::vector<std::pair<std::string, std::string>> indexes;
  LibraryStats stats;
  {
    auto db = sqlite::Connection::open(data_dir / "brenk.db", open);
    if (!db) return std::move(db).error();
    BRENK_TRY(app_db::apply_migrations(*db));
    {
      auto list = db->prepare(kBulkIndexes);
      if (!list) return std::move(list).error();
      for (;;) {
        auto row = list->step();
        if (!row) return std::move(row).error();
        if (!*row) break;
        indexes.emplace_back(list->column_text(0), list->column_text(1));
      }
    }
    for (const auto& [name, sql] : indexes) BRENK_TRY(db->exec(fmt::format("DROP INDEX \"{}\"", name)));
    std::optional<PlayersKey> players_key;
    if (players_are_distinct(options)) {
      auto key = drop_players_key(*db);
      if (!key) return std::move(key).error();
      players_key = std::move(*key);
    }
    auto filled = fill_library(*db, options, kCommitLogs);
    if (!filled) return std::move(filled).error();
    stats = *filled;
    // SQLite's sorter keeps every key of an index build in one list, sorted
    // on one thread, while temporary storage is in memory. With temporary
    // files it sorts runs the size of the page cache on its worker threads
    // (PRAGMA threads) and merges them: about three times faster for the
    // player indexes. The fill's cache was for the indexes kept up to date
    // row by row, which are complete by now.
    BRENK_TRY(db->exec("PRAGMA cache_size = -16384; PRAGMA temp_store = FILE"));
    if (players_key) BRENK_TRY(db->exec(players_key->index_sql));
    for (const auto& [name, sql] : indexes) BRENK_TRY(db->exec(sql));
    if (players_key) BRENK_TRY(give_back_players_key(*db, *players_key));
  }
  // The application's own journal, as a library it made itself would have.
  // Opening it anew also reads the schema as the application will.
  sqlite::OpenOptions reopen;
  reopen.setup = app_db::connection_pragmas();
  auto db = sqlite::Connection::open(data_dir / "brenk.db", reopen);
  if (!db) return std::move(db).error();
  return stats;
}

Result<bool> ensure_library_file(const std::filesystem::path& data_dir, const LibraryOptions& options) {
  std::error_code ignored;
  if (std::filesystem::exists(data_dir / "brenk.db", ignored)) return false;
  const auto start = std::chrono::steady_clock::now();
  auto stats = generate_library_file(data_dir, options);
  if (!stats) return std::move(stats).error();
  std::printf("generated %zu logs, %zu player rows in %.1f s\n", stats->logs, stats->players,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return true;
}

}  // namespace brenk::tools
