// src/support/files.h
#pragma once

#include <filesystem>

#include "support/result.h"

namespace brenk {

//! Creates `dir` and its missing ancestors; `dir` itself (when it has to be
//! created) gets mode 0700 since it holds the user's data. Existing folders
//! are left as they are. Any thread.
Status create_private_dir(const std::filesystem::path& dir);

}  // namespace brenk
