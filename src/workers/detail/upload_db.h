// src/workers/detail/upload_db.h
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace brenk::sqlite {
class Connection;
}

namespace brenk::workers::detail {

//! The newest 'upload_queued' log (by start time, logs without one last).
//! Blocking.
Result<std::optional<std::string>> next_upload(sqlite::Connection& db);

}  // namespace brenk::workers::detail
