// src/local_logs/debug/text.h
// Small pieces shared by the writers of the debug answers.
#pragma once

#include <string_view>

#include "evtc/evtc.h"
#include "local_logs/log_source.h"
#include "support/utf8.h"

namespace brenk::local_logs {

//! A JSON string of text from the database, which may hold any bytes:
//! invalid UTF-8 is shown as U+FFFD rather than breaking the answer.
inline void write_text(evtc::JsonWriter& out, std::string_view text) {
  if (is_valid_utf8(text)) return out.string(text);
  out.string(to_utf8_lossy(text));
}

//! "path", "hash" and "eiJsonPath" (null when absent) of a source.
inline void write_source_keys(evtc::JsonWriter& out, const LogSource& source) {
  out.key("path");
  write_text(out, source.path);
  out.key("hash");
  write_text(out, source.hash);
  out.key("eiJsonPath");
  if (source.ei_json_path) {
    write_text(out, *source.ei_json_path);
  } else {
    out.null();
  }
}

}  // namespace brenk::local_logs
