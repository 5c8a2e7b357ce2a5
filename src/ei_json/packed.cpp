// src/ei_json/packed.cpp
#include "ei_json/detail/packed.h"

#include <cmath>

namespace brenk::ei_json::detail::packed {

namespace {
// Decodes a packed number series row by row and encodes single floats. The low four bits of a head
// hold a code, the bits above it a zigzag integer that is divided by a power of ten: 125 at scale
// 2 is 1.25.
constexpr double kPowers[] = {1.0, 10.0, 100.0, 1000.0};
}  // namespace

bool SeriesReader::next(uint64_t head, Cursor& cursor, double& value) {
  unsigned code = head & 15;
  if (code == kRowEnd) {
    // Columns a short row did not reach keep their older references.
    for (size_t c = 0; c < kColumns; ++c) above_[c] = current_[c];
    column_ = 0;
    return false;
  }
  Ref ref;
  if (code == kRawDouble) {
    uint64_t raw = cursor.raw();
    std::memcpy(&value, &raw, 8);
  } else {
    int scale = static_cast<int>(code & 3);
    int64_t m = unzigzag(head >> 4);
    // Deltas build on the row above, or past kColumns on the value just before.
    if (code >= kDelta0) m += (column_ < kColumns ? above_[column_] : previous_).m;
    ref = Ref{m, scale};
    value = static_cast<double>(m) / kPowers[scale];
  }
  if (column_ < kColumns) current_[column_] = ref;
  previous_ = ref;
  ++column_;
  return true;
}

void put_any_float(Scratch& out, double value) {
  int64_t m;
  int scale = decimal_scale(value, m);
  if (scale == 0) {
    put_varint(out, (zigzag(m) << 4) | kAnyWholeFloat);
  } else if (scale > 0) {
    put_varint(out, (zigzag(m) << 4) | static_cast<unsigned>(scale));
  } else {
    uint64_t raw;
    std::memcpy(&raw, &value, 8);
    put_raw(out, kAnyRawDouble, 4, raw);
  }
}

}  // namespace brenk::ei_json::detail::packed
