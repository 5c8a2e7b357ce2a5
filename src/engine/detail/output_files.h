// src/engine/detail/output_files.h
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace brenk::engine {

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

}  // namespace brenk::engine
