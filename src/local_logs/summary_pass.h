// src/local_logs/summary_pass.h
// One pass over the filtered logs and their player rows that gives every
// summary list at once: the players, guilds and bosses, and each boss's
// players. The written statements each group the player rows again inside
// the database; the pass reads them once and groups them here, and a kept
// pass answers further pages, sorts and counts of the same filter while the
// database has not changed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "local_logs/data_version.h"
#include "local_logs/log_filter.h"
#include "local_logs/summaries.h"
#include "local_logs/summary_lists.h"
#include "support/result.h"
#include "support/sqlite.h"

namespace brenk::app {
class App;
}

namespace brenk::local_logs {

//! Every summary of one filter over one state of the database. The lists
//! hold what the written statements return without paging; players and
//! guilds are in no particular order, bosses in theirs.
struct SummaryPass {
  std::int64_t total_evtcs = 0;
  std::vector<LocalPlayerSummary> players;
  std::vector<LocalGuildSummary> guilds;
  std::vector<LocalBossSummary> bosses;
  //! Per boss, its detail's players in no particular order.
  std::map<std::int64_t, std::vector<LocalBossDetailPlayer>> boss_players;

  LocalSummaryCounts counts() const;
  //! The detail of one boss, players in their order; none without the boss.
  std::optional<LocalBossDetail> boss_detail(std::int64_t log_id) const;
};

//! How the pass reads the player rows: from the filtered logs on the hash
//! index, or every player row in table order with the filtered hashes
//! looked up here (cheaper once most logs pass).
enum class PassRead { kByLog, kAllRows, kChoose };

//! The statement that reads the player rows: one log's (kByLog, by its
//! hash) or a range of rowids in table order.
std::string summary_pass_players_sql(PassRead read);

//! Connections that read player rows beside the pass's own, one thread
//! each. They take part only when `data_version` (read on a connection
//! outside any transaction) is the same before and after their read
//! transactions opened: then no commit came between, and every connection
//! reads the same state of the database. Otherwise the pass reads on its
//! own connection alone.
struct PassReaders {
  std::vector<sqlite::Connection*> connections;
  std::function<Result<DataVersion>()> data_version;
  //! Work is handed out in pieces of this many logs or rowids.
  std::int64_t logs_per_piece = 1024;
  std::int64_t rowids_per_piece = 16384;
};

//! Runs the pass inside one read transaction on `db` (and on `readers`):
//! the logs that pass `where` (over `e`, values in `binds`), then their
//! player rows and the guild rows. Blocking; `db` and the readers are used
//! by threads of the pass until it returns.
Result<SummaryPass> run_summary_pass(sqlite::Connection& db, std::string_view where,
                                     const std::vector<SqlParam>& binds, PassRead read = PassRead::kChoose,
                                     const PassReaders& readers = {});

//! Prepares, without running, the statement with which a pass of `where`
//! starts: a filter the database refuses ("too many SQL variables") fails
//! here with the text the pass would fail with.
Status check_summary_filter(sqlite::Connection& db, std::string_view where, const std::vector<SqlParam>& binds);

//! The player list in the order `sort_by`/`sort_desc` give (as the written
//! ORDER BY compares; rows equal under it by account bytes), then paged as
//! the database takes LIMIT and OFFSET: a negative limit is none, a
//! negative offset 0.
std::vector<LocalPlayerSummary> order_player_summaries(std::vector<LocalPlayerSummary> rows,
                                                       const LocalLogsQueryParams& params);
std::vector<LocalGuildSummary> order_guild_summaries(std::vector<LocalGuildSummary> rows,
                                                     const LocalLogsQueryParams& params);

//! The pass of `params`' filter for the database behind `app`'s pool: a kept
//! one while no commit has reached the database since it was taken, else a
//! fresh one (calls that ask for the same filter meanwhile wait for it).
//! Fails with the pool's or the database's text.
asio::awaitable<Result<std::shared_ptr<const SummaryPass>>> summary_pass_for(app::App& app,
                                                                             const LocalLogsQueryParams& params);

//! The detail of the boss `log_id` under `params`' filter: from the
//! filter's pass when one is kept or being taken, else from a pass over
//! that boss's filtered logs alone (all that its row and its players come
//! from). None without the boss. Fails as summary_pass_for.
asio::awaitable<Result<std::optional<LocalBossDetail>>> summary_boss_detail_for(app::App& app,
                                                                              const LocalLogsQueryParams& params,
                                                                              std::int64_t log_id);

}  // namespace brenk::local_logs
