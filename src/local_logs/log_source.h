// src/local_logs/log_source.h
// A stored log as the views that open its files resolve it: its path, its
// hash and where the parser's JSON output of it is stored. Included through
// local_logs/local_logs.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "support/result.h"

namespace brenk::app {
class App;
}
namespace brenk::sqlite {
class Connection;
}

namespace brenk::local_logs {

//! One `evtcs` row: `path`, `hash` (empty when the log was never hashed)
//! and `json_path` (absent when NULL).
struct LogSource {
  std::string path;
  std::string hash;
  std::optional<std::string> ei_json_path;
  bool operator==(const LogSource&) const = default;
};

//! The row whose `hash` equals `hash` exactly. Every failure, no row
//! included, is "Log not found: {}" with the database's text. Blocking.
Result<LogSource> select_log_source_by_hash(sqlite::Connection& db, std::string_view hash);
//! The same by `path`.
Result<LogSource> select_log_source_by_path(sqlite::Connection& db, std::string_view path);

//! A command's `id` argument resolved: trimmed (Unicode white space), a
//! blank one refused with "Log ID is required" before the database is
//! touched, then the pool's texts and select_log_source_by_hash. Any
//! runtime thread; the lookup runs on the blocking pool.
asio::awaitable<Result<LogSource>> resolve_log_source_by_id(app::App& app, std::string id);
//! The same for a `path` argument ("Log path is required", by path).
asio::awaitable<Result<LogSource>> resolve_log_source_by_path(app::App& app, std::string path);

}  // namespace brenk::local_logs
