// src/support/files.h
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/result.h"

namespace brenk {

//! Creates `dir` and its missing ancestors; `dir` itself (when it has to be
//! created) gets mode 0700 since it holds the user's data. Existing folders
//! are left as they are. Any thread.
Status create_private_dir(const std::filesystem::path& dir);

//! The file's length following symbolic links; none when it cannot be read.
//! Any thread.
std::optional<int64_t> file_size_of(const std::string& path);

//! Faults in the whole pages of [data, data + size) with one call instead of
//! a trap per page, which for a fresh buffer of megabytes costs about as
//! much as filling it. A kernel that refuses the call leaves the pages to
//! fault in as they are written.
void prefault_pages(void* data, std::size_t size);

}  // namespace brenk
