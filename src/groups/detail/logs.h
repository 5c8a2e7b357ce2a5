// src/groups/detail/logs.h
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

app::CommandSpec group_logs_command();

namespace detail {
//! The group condition as first written (the rule per log, the group id
//! bound once) and the form used (the group id bound three times).
std::string group_logs_clause_literal();
std::string_view group_logs_clause();
}  // namespace detail

}  // namespace brenk::groups
