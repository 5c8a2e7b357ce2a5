// src/workers/workers.h
// The pipeline's background workers: the scanner that keeps `evtcs` in step
// with the scan directories, the full scan, and the rules that say what a
// log file is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenk::workers {

//! True when the file name's extension is "evtc" or "zevtc" in any case; only
//! the name is looked at. Any thread.
bool is_log_file(std::string_view path);

//! Start time that an arcdps file name gives (its first 15 bytes read as
//! YYYYMMDD-HHMMSS, taken as UTC), in Unix seconds; none when the name does
//! not follow that pattern or names no real date and time. Any thread.
std::optional<int64_t> start_time_from_file_name(std::string_view path);

//! The file's length following symbolic links; none when it cannot be read.
//! Any thread.
std::optional<int64_t> file_size_of(const std::string& path);

}  // namespace brenk::workers
