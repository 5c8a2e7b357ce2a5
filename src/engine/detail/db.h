// src/engine/detail/db.h
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace brenk::engine::detail {

//! Moves every 'processing' row back to 'discovered' (claim cleared);
//! returns how many rows changed. Blocking.
Result<int64_t> reset_processing_rows(sqlite::Connection& db);

}  // namespace brenk::engine::detail
