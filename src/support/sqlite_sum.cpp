// src/support/sqlite_sum.cpp
#include "support/sqlite_sum.h"

#include <sqlite3.h>

namespace brenk::sqlite {

bool sum_is_compensated() {
  // The library the process runs with, not the header it was built against.
  static const bool compensated = sqlite3_libversion_number() >= 3'043'000;
  return compensated;
}

}  // namespace brenk::sqlite
