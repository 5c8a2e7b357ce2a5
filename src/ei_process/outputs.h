// src/ei_process/outputs.h
// Vetting the parser's outputs: which reported files are ours to read, keep
// or delete, and which runs would write files of the same names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ei_process/processed_output.h"

namespace brenk::app {
class App;
}

namespace brenk::ei_process {

//! True when `reported` (a path the parser named as its output) may be read,
//! kept or deleted: its real path (symbolic links resolved, as far as it
//! exists) lies below the real path of `output_dir` and its file name ends
//! in ".html", ".json" or ".json.gz" (ASCII case ignored). Anything else is
//! no output of ours, whatever the parser says. Blocking (file-system
//! look-ups); any thread.
bool is_own_output_file(const std::filesystem::path& reported, const std::filesystem::path& output_dir);

//! The part of a log's path that names the parser's outputs: the file name
//! up to its first dot, ASCII case ignored. The parser names its outputs
//! after the log's file name without the extension, in one folder for all
//! logs, so two runs whose logs share this key may write, read and delete
//! the same files. Logs of the same name in two folders, or with two
//! extensions, share it. Any thread.
std::string output_name_key(std::string_view log_path);

//! Where the outputs of one run go, decided after the parser has run.
struct OutputPlan {
  bool keep_html = false;
  bool keep_json = false;
  //! The parser's JSON output (the cache-folder copy when the reported path
  //! holds nothing); none when it is no output of ours.
  std::optional<std::filesystem::path> json_path;
  std::string json_text;
  //! The reported HTML output when it is ours.
  std::optional<std::filesystem::path> html_path;
  //! The HTML path to record: ours and present on disk.
  std::optional<std::string> html_text;
};

//! Resolves the JSON output of `run` (which must name one) for the log at
//! `log_path`, reads the keep settings (`keep_outputs` keeps both), and
//! accepts only outputs inside the log data cache folder (the parser's
//! configured output location) with an output's name. Any other path the
//! parser names is left alone and logged: deleting or recording it could
//! touch a file the user owns. Blocking; any thread.
OutputPlan plan_outputs(app::App& app, const std::string& log_path, const EiRunOutput& run, bool keep_outputs);

//! The output paths to record after dispose_outputs.
struct KeptPaths {
  std::optional<std::string> html;
  std::optional<std::string> json;
};

//! Deletes the planned outputs that are not kept (a failed deletion leaves
//! the file) and returns the kept ones; `plan` must hold a JSON output.
//! Blocking; any thread.
KeptPaths dispose_outputs(const OutputPlan& plan);

}  // namespace brenk::ei_process
