// src/engine/detail/file_hash.h
#pragma once

#include <filesystem>
#include <string>

#include "support/result.h"

namespace brenk::engine {

//! BLAKE3 digest of a whole regular file as 64 lower-case hex digits.
//! Blocking, any thread (callers run it on the blocking pool). Reads in
//! fixed-size chunks, so memory use does not grow with the file; anything
//! but a regular file (a FIFO, a device, a directory) is refused before a
//! byte is read. Fails with "Cannot read file for hashing: {}".
Result<std::string> hash_file_blake3(const std::filesystem::path& path);

}  // namespace brenk::engine
