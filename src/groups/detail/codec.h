// src/groups/detail/codec.h
#pragma once

#include <string>
#include <string_view>

#include "groups/groups.h"

namespace brenk::groups::detail {

//! Padded standard Base64 (RFC 4648) on one line.
std::string base64_encode(std::string_view bytes);
//! Strict, canonical padded standard Base64; an empty text is no bytes.
//! Fails with "Invalid symbol {byte}, offset {offset}.", "Invalid input
//! length: {n}", "Invalid last symbol {byte}, offset {offset}." or
//! "Invalid padding".
Result<std::string> base64_decode(std::string_view text);

//! The eight members in order, compact, every member present.
std::string write_export_payload(const ExportGroupPayload& payload);
//! Reads one document (object, or array of the eight values) with the
//! reader's message and position: "{message} at line {l} column {c}".
Result<ExportGroupPayload> read_export_payload(std::string_view document);

}  // namespace brenk::groups::detail
