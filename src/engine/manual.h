// src/engine/manual.h
// Processing one log file by hand, outside the scan directories' flow:
// putting it back into the queue, or parsing (and uploading) it at once.
#pragma once

#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "support/result.h"
#include "workers/workers.h"

namespace brenk::app {
class App;
}
namespace brenk::sqlite {
class Connection;
}

namespace brenk::engine {

//! `manualUploadDpsReport` / `manualUploadToWingman`: true only when stored
//! as JSON true (an unreadable store reads as false). Blocking (settings).
bool manual_upload_dps_report_enabled(app::App& app);
bool manual_upload_wingman_enabled(app::App& app);

//! Inserts the log as 'discovered' with its size, or moves a known row:
//! 'parsed' to 'upload_queued' when `upload`, 'parsed' and 'failed' to
//! 'discovered' otherwise, any other status unchanged; a NULL size takes
//! the new one. Then wakes the queue loop (and the upload worker when
//! `upload`). Fails with the database's text.
asio::awaitable<Status> upsert_discovered_evtc(app::App& app, std::string path, bool upload);

//! 'parsed' to 'upload_queued' (no other status changes; no row is no
//! failure). Wakes nothing, emits nothing. Blocking. Fails with the
//! database's text.
Status mark_upload_queued(sqlite::Connection& db, std::string_view path);

//! upsert_discovered_evtc, then the row event. Fails with the database's text.
asio::awaitable<Status> enqueue_log_file(app::App& app, std::string path, bool upload);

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

}  // namespace brenk::engine
