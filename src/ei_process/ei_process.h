// src/ei_process/ei_process.h
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "ei_process/install.h"
#include "ei_process/outputs.h"
#include "ei_process/runner.h"
#include "support/result.h"

namespace brenk::app {
class App;
struct CommandSpec;
}  // namespace brenk::app

namespace brenk::ei_process {

//! Which parse configuration a run uses.
enum class EiConfigKind {
  Html,      //!< "ei-html.conf": manual processing, HTML always saved
  Json,      //!< "ei-json.conf": queue jobs, HTML saved when `keepHtml` is on
  HtmlJson,  //!< "ei-html-json.conf": `brenk parse`, HTML always saved
};

//! The file name of a parse configuration ("ei-json.conf").
std::string_view config_file_name(EiConfigKind kind);
//! The file name of an upload configuration: "ei-upload.conf",
//! "ei-wingman.conf", "ei-dps-report.conf" or "ei-wingman-dps-report.conf".
std::string_view upload_config_file_name(bool dps_report, bool wingman);

//! Writes the parse configuration of `kind` into the data folder from the
//! current settings (replacing the old file by an atomic rename, so a parser
//! starting meanwhile reads the old or the new file whole) and returns its
//! path. Fails with "Cannot resolve app data dir: {}", "Cannot create app
//! data dir: {}", the texts of get_log_data_cache_dir, "Cannot create EI
//! output dir: {}", the store's own text, "Cannot write EI config: {}", or
//! when the cache folder's name holds a line break or NUL. Blocking (one
//! small file); any thread.
Result<std::filesystem::path> write_ei_parse_config(app::App& app, EiConfigKind kind);

//! Writes the upload configuration for the two flags (mode 0600: it holds the
//! user's dps.report token) and returns its path. Failures as
//! write_ei_parse_config, with "Cannot write EI upload config: {}", and when
//! the token or the cache folder's name holds a line break or NUL; no text
//! ever contains the token. Blocking; any thread.
Result<std::filesystem::path> write_ei_upload_config(app::App& app, bool dps_report, bool wingman);

//! Deletes the parse and upload configurations kept in the data folder
//! (every deletion failure ignored; "ei-wingman-dps-report.conf" is left).
//! Fails only with "Cannot resolve app data dir: {}". Any thread.
Status reset_ei_config_files(app::App& app);

//! reset_ei_config_files (a runtime task).
std::vector<app::CommandSpec> ei_process_commands();

}  // namespace brenk::ei_process
