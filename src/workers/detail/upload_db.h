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
//! 'upload_queued' back to 'parsed'. Blocking.
Status return_to_parsed(sqlite::Connection& db, std::string_view path);
//! The row back to 'upload_queued' whatever its status (after a rate limit).
//! Blocking.
Status requeue_upload(sqlite::Connection& db, std::string_view path);
//! 'uploaded', last_error cleared, the link stored when there is one.
//! Blocking.
Status mark_uploaded(sqlite::Connection& db, std::string_view path, const std::optional<std::string>& link);

}  // namespace brenk::workers::detail
