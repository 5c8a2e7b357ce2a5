// src/groups/detail/logs.h
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_logs/local_logs.h"
#include "support/result.h"

namespace brenk::app {
struct CommandSpec;
}

namespace brenk::groups {

//! The input of get_logs_for_group: an object, or an array of the two.
struct GroupLogsQueryInput {
  int64_t group_id = 0;
  local_logs::LocalLogsQueryParams filters;
};
Result<GroupLogsQueryInput> decode_group_logs_query_input(const nlohmann::json& value);

//! One page of the logs that pass the filters and match the group by its
//! rule now: the log list's filter, order and page (25 by default). Blocking.
Result<local_logs::LocalLogsPage> select_group_logs(sqlite::Connection& db, const GroupLogsQueryInput& input);

//! The logs a group matches: their rowids in ascending order, and the same
//! rowids as a JSON list for statements that take them as one value.
struct GroupLogRowids {
  std::vector<int64_t> rowids;
  std::string json;
};

//! The logs each group matches, kept as lists of their rowids while the
//! database's data version (any commit, by any connection) stays the same,
//! so that the next page of a group, or the same group sorted or filtered
//! otherwise, does not read the group's player rows again. The pages are
//! select_group_logs's. Any thread; the lists are shared.
class GroupLogsCache {
 public:
  //! select_group_logs's page, from the group's kept list when the data
  //! version is the one it was built at. On `db` outside a transaction
  //! (inside one it is select_group_logs). Blocking.
  Result<local_logs::LocalLogsPage> page(sqlite::Connection& db, const GroupLogsQueryInput& input);
  //! Lists built and kept; for tests and benchmarks.
  std::uint64_t builds() const;

 private:
  static constexpr size_t kMaxGroupsKept = 64;
  mutable std::mutex mutex_;
  local_logs::DataVersionWatcher watcher_;
  std::optional<local_logs::DataVersion> version_;
  std::unordered_map<int64_t, std::shared_ptr<const GroupLogRowids>> rowids_;
  std::uint64_t builds_ = 0;
};

app::CommandSpec group_logs_command();

namespace detail {
//! The group condition as first written (the rule per log, the group id
//! bound once) and the form used (the group id bound three times).
std::string group_logs_clause_literal();
std::string_view group_logs_clause();
//! The rowids of the logs `group_id` matches now: the hashes of the group's
//! own player rows (group_player_hashes_sql) counted in memory and their logs
//! looked up (logs_of_hashes_sql), or group_logs_clause where a threshold or
//! a hash is not plain. Blocking.
Result<GroupLogRowids> matching_log_rowids(sqlite::Connection& db, int64_t group_id);
std::string_view group_player_hashes_sql();
std::string_view logs_of_hashes_sql();
//! The rowids of the page of `listed` (every log of the group) in `order`,
//! a time order (start time, then path), from `offset` on, at most `limit`:
//! the time index walked from its start until the page is complete. Empty
//! when `order` is not a time order or more than `max_rows` index entries
//! would be stepped (listed logs looked up then cost less), or when a
//! listed log is not found. Blocking.
Result<std::optional<std::vector<int64_t>>> time_ordered_page_rowids(sqlite::Connection& db,
                                                                      const GroupLogRowids& listed,
                                                                      std::string_view order, int64_t limit,
                                                                      int64_t offset, size_t max_rows);
}  // namespace detail

}  // namespace brenk::groups
