// src/evtc/serialize_detail.h
#pragma once

#include "evtc/evtc.h"

namespace brenk::evtc::detail {

//! The 27 raw fields (and "kind":"Unknown" in its sorted place when asked),
//! inside an object the caller opened.
void write_raw_fields(JsonWriter& out, const RawEvent& event, bool with_kind);

}  // namespace brenk::evtc::detail
