// src/local_logs/download/download.h
// Fetching a log's file back from the product's download server, and the
// commands around a log's source file: presence, download, parse-now.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "support/result.h"

namespace brenk::app {
class App;
struct CommandSpec;
}  // namespace brenk::app
namespace brenk::sqlite {
class Connection;
}

namespace brenk::local_logs {

//! A log hash as stored: exactly 64 lower-case hexadecimal digits.
bool is_log_hash(std::string_view text);

//! Downloads "{cdn_url}/evtc/{hash}.zevtc" into "downloaded-zevtc" of the
//! first scan directory, relinks the log with that hash (path, status
//! 'uploaded', tags) and emits "local_logs:refresh_requested". Gives the new
//! path, or the error text; a failed download leaves no file behind.
asio::awaitable<Result<std::string>> download_evtc(app::App& app, std::string hash, std::string cdn_url);

//! In one IMMEDIATE transaction: the row with `hash` takes `new_path` and
//! status 'uploaded', and the tags of its old path follow it. No row with
//! the hash is no failure. Fails with the database's text (rolled back).
Status relink_downloaded_log(sqlite::Connection& db, std::string_view hash, std::string_view new_path);

//! local_logs_download_evtc, local_logs_source_exists, local_logs_parse_now.
std::vector<app::CommandSpec> source_commands();

}  // namespace brenk::local_logs
