// src/engine/detail/output_files.h
#pragma once

#include <filesystem>
#include <string_view>

namespace brenk::engine {

//! True when `reported` (a path the parser named as its output) may be read,
//! kept or deleted: its real path (symbolic links resolved, as far as it
//! exists) lies below the real path of `output_dir` and its file name ends
//! in ".html", ".json" or ".json.gz" (ASCII case ignored). Anything else is
//! no output of ours, whatever the parser says. Blocking (file-system
//! look-ups); any thread.
bool is_own_output_file(const std::filesystem::path& reported, const std::filesystem::path& output_dir);

}  // namespace brenk::engine
