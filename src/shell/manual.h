// src/shell/manual.h
// Processing one log file by hand, outside the scan directories' flow:
// putting it back into the queue, or parsing (and uploading) it at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "support/result.h"
#include "workers/workers.h"

namespace brenk::app {
class App;
}
namespace brenk::sqlite {
class Connection;
}

namespace brenk::app {
struct CommandSpec;
}

namespace brenk::shell {

//! 'parsed' to 'upload_queued' (no other status changes; no row is no
//! failure). Wakes nothing, emits nothing. Blocking. Fails with the
//! database's text.
Status mark_upload_queued(sqlite::Connection& db, std::string_view path);

//! Parses the log at once in the caller's task with the HTML configuration
//! (outputs kept), whether or not the engine runs, then uploads it when
//! asked or when the processing queued it for upload; a log already parsed
//! or queued for upload is only uploaded. Fails with "Manual uploads are
//! disabled for DPS.Report and GW2 Wingman", "Elite Insights is not
//! installed. Please install it from Settings.", the database's text, or the
//! text of the configuration writer, the processing or the upload.
asio::awaitable<Status> process_file_now(app::App& app, std::string path, bool upload,
                                         workers::UploaderOptions upload_options = {});

//! The absolute path of an existing regular file (links followed) that a
//! manual command was given; fails with "File not found: '{}'" or "Not a
//! regular file: '{}'". A relative name is taken from the working folder,
//! so that the parser never reads a name starting with "-" as an option.
Result<std::string> checked_log_file_argument(std::string_view path);

//! engine_queue_file, engine_process_file.
std::vector<app::CommandSpec> manual_commands();

}  // namespace brenk::shell
