// src/support/result.cpp
#include "support/result.h"

// Result is header-only; this unit keeps brenk_core non-empty while areas
// are being added and gives the header a compile check of its own.
namespace brenk {
static_assert(sizeof(Result<int>) > 0);
}  // namespace brenk
