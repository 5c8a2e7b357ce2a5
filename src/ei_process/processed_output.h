// src/ei_process/processed_output.h
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace brenk::ei_process {

//! The parser's report of one processed file, printed after "Processed -".
struct ProcessedOutput {
  std::string file_name;                       //!< fileName (required)
  bool parsed = false;                         //!< parsed (required)
  std::optional<std::string> status;           //!< status
  std::vector<std::string> generated_files;    //!< generatedFiles (required)
  bool dps_report_upload_tentative = false;    //!< dpsReportUploadTentative
  bool dps_report_upload_failed = false;       //!< dpsReportUploadFailed
  std::optional<std::string> dps_report_link;  //!< dpsReportLink
  bool wingman_upload_tentative = false;       //!< wingmanUploadTentative
  bool wingman_upload_failed = false;          //!< wingmanUploadFailed
  bool wingman_upload_refused = false;         //!< wingmanUploadRefused
};

//! What a successful run produced.
struct EiRunOutput {
  std::optional<std::string> html_path;
  std::optional<std::string> json_path;
  std::optional<std::string> dps_report_link;  //!< present and not empty
};

//! Reads one JSON object text as a ProcessedOutput: unknown keys skipped, a
//! repeated known key, a wrong type, a missing required key or nesting past
//! 128 levels reject it. Any thread.
Result<ProcessedOutput> parse_processed_output(std::string_view object_text);

//! Every readable object that follows a "Processed -" marker in `text`, in
//! order; malformed blocks are skipped. Any thread.
std::vector<ProcessedOutput> scan_processed_outputs(std::string_view text);

//! The entry whose fileName is `log_path` byte for byte, else the last one.
const ProcessedOutput* choose_processed_output(const std::vector<ProcessedOutput>& entries,
                                               std::string_view log_path);

//! Unknown (nullopt) without an entry; else whether the entry reports an
//! upload that went through.
std::optional<bool> upload_reported_ok(const ProcessedOutput* entry);

//! A child's output as one line for an error text: trimmed, "<empty>" when
//! nothing is left, else its first 12 lines joined by " | ".
std::string join_with_pipe(std::string_view text);

//! The HTML and JSON outputs named in generatedFiles (by their file name's
//! extension, ASCII case ignored; a later one of a kind wins).
void classify_generated_files(const ProcessedOutput& entry, std::optional<std::string>& html,
                              std::optional<std::string>& json);

//! The last component of a path text (trailing separators and "."
//! components ignored); empty when there is none ("/", "..", "").
std::string_view final_file_name(std::string_view path);

}  // namespace brenk::ei_process
