// src/groups/detail/logs.h
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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
  std::unordered_map<int64_t, std::shared_ptr<const std::string>> rowids_;
  std::uint64_t builds_ = 0;
};

app::CommandSpec group_logs_command();

namespace detail {
//! The group condition as first written (the rule per log, the group id
//! bound once) and the form used (the group id bound three times).
std::string group_logs_clause_literal();
std::string_view group_logs_clause();
}  // namespace detail

}  // namespace brenk::groups
