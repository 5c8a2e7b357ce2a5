// src/ei_json/packed.cpp
#include "ei_json/detail/packed.h"

#include <cmath>

namespace brenk::ei_json::detail::packed {

namespace {
constexpr double kPowers[] = {1.0, 10.0, 100.0, 1000.0};
}  // namespace

double number_from(uint64_t head, Cursor& cursor) {
  unsigned code = head & 7;
  if (code == kRawDouble) {
    uint64_t raw = cursor.raw();
    double value;
    std::memcpy(&value, &raw, 8);
    return value;
  }
  return static_cast<double>(unzigzag(head >> 3)) / kPowers[code];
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
