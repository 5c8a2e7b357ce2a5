// src/ei_json/read_output.h
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "ei_json/ei_json.h"
#include "support/result.h"

namespace brenk::ei_json {

//! The most JSON text that is ever held in memory for one report: the
//! file size of a plain output and the inflated size of a gzip one.
inline constexpr std::uint64_t kEiJsonLimitBytes = 268'435'456;

//! The parser's fresh JSON output as text: gzip when the path ends in
//! ".json.gz" (case-sensitive), else plain. Blocking, any thread. A plain
//! file over `limit` is refused from its size before it is opened, and
//! inflating stops as soon as more than `limit` bytes come out.
//! Fails with the "Failed to stat/open/read/decompress EI JSON" texts and
//! the two size-limit texts.
Result<std::string> read_ei_json_text(const std::filesystem::path& path,
                                      std::uint64_t limit = kEiJsonLimitBytes);

//! True for the size-limit texts of read_ei_json_text: the same report can
//! only fail the same way again, so it is not worth another attempt.
bool is_size_limit_error(std::string_view error);

//! The parser's fresh JSON output read into the report model, under the
//! size limits of read_ei_json_text. Blocking: callers run it on the
//! blocking pool. Fails with the reader's texts or "Failed to parse EI JSON
//! '{}' into JsonLog: {}".
Result<JsonLog> read_ei_json(const std::filesystem::path& path);

//! A stored JSON output as text, gunzipped when the extension is "gz" in
//! any case. The pipeline never keeps an output over kEiJsonLimitBytes, so
//! a bigger one (plain size or inflated size; a gzip file can inflate
//! without end) is refused with "Failed to parse EI JSON cache '{}': larger
//! than 256 MiB". Blocking, any thread. Fails with "Failed to open EI JSON
//! cache '{}': {}" or "Failed to parse EI JSON cache '{}': {}".
Result<std::string> read_ei_json_cache_text(const std::filesystem::path& path,
                                            std::uint64_t limit = kEiJsonLimitBytes);

//! A stored JSON output as an untyped document (object members in key
//! order): read_ei_json_cache_text, then parsed. Blocking, any thread.
Result<nlohmann::json> read_ei_json_cache(const std::filesystem::path& path);

//! Parses one JSON value (nesting up to 128 levels, only white space after
//! it) into an untyped document; the error is the parser's message.
Result<nlohmann::json> parse_untyped_json(std::string_view text);

}  // namespace brenk::ei_json
