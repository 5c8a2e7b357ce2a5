// src/local_logs/summary_pass.h
// One pass over the filtered logs and their player rows that gives every
// summary list at once: the players, guilds and bosses, and each boss's
// players. The written statements each group the player rows again inside
// the database; the pass reads them once and groups them here, and a kept
// pass answers further pages, sorts and counts of the same filter while the
// database has not changed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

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

//! The statement that reads the player rows (`where` is needed by kByLog).
std::string summary_pass_players_sql(std::string_view where, PassRead read);

//! Runs the pass inside one read transaction on `db`: the logs that pass
//! `where` (over `e`, values in `binds`), then their player rows and the
//! guild rows. Blocking.
Result<SummaryPass> run_summary_pass(sqlite::Connection& db, std::string_view where,
                                     const std::vector<SqlParam>& binds, PassRead read = PassRead::kChoose);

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

}  // namespace brenk::local_logs
