// src/ei_json/detail/packed.h
#pragma once

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

// The compact byte forms that long number series and any-JSON values are
// kept in. A number is a LEB128 varint: a zigzag integer m and a 3- or
// 4-bit code; most figures the parser writes are integers or have at most
// three decimals, so m / 10^scale gives the exact double back in 1 to 4
// bytes, where the text took 2 to 10 and a double 8. Anything else is kept
// as the raw 8 bytes of the double.
namespace brenk::ei_json::detail::packed {

// Codes of a number series (4 bits).
inline constexpr unsigned kScale0 = 0;      // ..kScale0 + 3: m / 10^code
inline constexpr unsigned kRawDouble = 4;
inline constexpr unsigned kRowEnd = 5;
inline constexpr unsigned kDelta0 = 8;      // ..kDelta0 + 3: m is the difference to the reference value
inline constexpr size_t kColumns = 4;       // columns that refer to the row above

// Codes of an any-JSON value stream (4 bits).
enum AnyCode : unsigned {
  kAnyInteger = 0,     // m is the integer
  kAnyDecimal1 = 1,    // 1..3: a float m / 10^code
  kAnyRawDouble = 4,   // a float, 8 bytes follow
  kAnyNull = 5,
  kAnyFalse = 6,
  kAnyTrue = 7,
  kAnyBigInteger = 8,  // an integer above int64, 8 bytes follow
  kAnyString = 9,      // m is the byte length, the UTF-8 bytes follow
  kAnyArrayBegin = 10,
  kAnyArrayEnd = 11,
  kAnyObjectBegin = 12,  // then key strings and values in turn
  kAnyObjectEnd = 13,
  kAnyWholeFloat = 14,   // a float whose value m is whole
};

//! Growable byte buffer for building packed values: appending a few bytes
//! is a bounds check and a store, which std::string's append is not.
class Scratch {
 public:
  size_t size() const { return size_; }
  std::string_view view(size_t from) const { return {data_.get() + from, size_ - from}; }
  void resize(size_t size) { size_ = size; }
  [[gnu::always_inline]] char* reserve(size_t extra) {
    if (size_ + extra > capacity_) [[unlikely]] grow(size_ + extra);
    return data_.get() + size_;
  }
  void commit(size_t written) { size_ += written; }
  void append(const char* bytes, size_t size) {
    std::memcpy(reserve(size), bytes, size);
    size_ += size;
  }

 private:
  [[gnu::noinline]] void grow(size_t need) {
    size_t capacity = std::max(need, capacity_ * 2 + 256);
    auto data = std::make_unique<char[]>(capacity);
    if (size_) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

[[gnu::always_inline]] inline void put_varint(Scratch& out, uint64_t value) {
  char* p = out.reserve(10);
  size_t n = 0;
  while (value >= 0x80) {
    p[n++] = static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  p[n++] = static_cast<char>(value);
  out.commit(n);
}

inline uint64_t zigzag(int64_t value) { return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63); }
inline int64_t unzigzag(uint64_t value) { return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1); }

inline void put_raw(Scratch& out, unsigned code, unsigned bits, uint64_t raw) {
  put_varint(out, code);
  (void)bits;
  char bytes[8];
  std::memcpy(bytes, &raw, 8);
  out.append(bytes, 8);
}

//! The smallest scale 0..3 at which `value` is m / 10^scale exactly, or -1.
inline int decimal_scale(double value, int64_t& m) {
  constexpr double powers[] = {1.0, 10.0, 100.0, 1000.0};
  // Below 2^53 / 1000 every candidate m is an exact integer double.
  if (!(value < 9007199254740.992 && value > -9007199254740.992) || (value == 0.0 && std::signbit(value))) return -1;
  // value * 1000 rounded holds m * 10^(3 - scale) for the scale sought, so
  // its trailing decimal zeros rule out the smaller scales without a
  // division each; the one division left checks that m / 10^scale gives
  // the value back exactly, as the reader will compute it.
  const double thousandfold = value * 1000.0;
  const auto at_three = static_cast<int64_t>(thousandfold < 0 ? thousandfold - 0.5 : thousandfold + 0.5);
  int first = 3;
  if (at_three % 10 == 0) first = at_three % 100 != 0 ? 2 : at_three % 1000 != 0 ? 1 : 0;
  for (int scale = first; scale < 4; ++scale) {
    double scaled = value * powers[scale];
    auto candidate = static_cast<int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
    if (static_cast<double>(candidate) / powers[scale] == value) {
      m = candidate;
      return scale;
    }
  }
  return -1;
}

//! The writer of one number table or list. A value is kept as the
//! difference to a reference value of the same scale: in the first columns
//! the value in the same column of the row above (state changes, positions:
//! the rows are short and move a little from one to the next), further right
//! the value before it in the row (per-second series: long cumulative rows).
//! Such differences take a byte or two where the values took three to five.
class SeriesWriter {
 public:
  //! Starts a table or a flat list.
  void restart() {
    for (size_t c = 0; c < kColumns; ++c) above_[c] = current_[c] = Ref{};
    column_ = 0;
  }
  //! Starts the next inner list of a table.
  void next_row() {
    for (size_t c = 0; c < kColumns; ++c) above_[c] = current_[c];
    column_ = 0;
  }
  [[gnu::always_inline]] void put(Scratch& out, double value) {
    int64_t m;
    int scale = decimal_scale(value, m);
    if (scale < 0) {
      uint64_t raw;
      std::memcpy(&raw, &value, 8);
      put_varint(out, kRawDouble);
      out.append(reinterpret_cast<const char*>(&raw), 8);
      remember(Ref{});
      return;
    }
    put_scaled(out, m, scale);
  }
  //! A whole number known to lie within +-2^53.
  [[gnu::always_inline]] void put_whole(Scratch& out, int64_t value) { put_scaled(out, value, 0); }
  //! The number m / 10^scale as its decimal text gave it (scale 0 to 3,
  //! |m| / 10^scale below 2^53 / 1000, not -0): it reads back as the
  //! correctly rounded value of that text, the quotient of two exact doubles.
  [[gnu::always_inline]] void put_decimal(Scratch& out, int64_t m, int scale) { put_scaled(out, m, scale); }

 private:
  struct Ref {
    int64_t m = 0;
    int scale = -1;  // no reference
  };
  void remember(Ref ref) {
    if (column_ < kColumns) current_[column_] = ref;
    previous_ = ref;
    ++column_;
  }
  [[gnu::always_inline]] void put_scaled(Scratch& out, int64_t m, int scale) {
    const Ref& ref = column_ < kColumns ? above_[column_] : previous_;
    if (ref.scale == scale) put_varint(out, (zigzag(m - ref.m) << 4) | (kDelta0 + static_cast<unsigned>(scale)));
    else put_varint(out, (zigzag(m) << 4) | static_cast<unsigned>(scale));
    remember(Ref{m, scale});
  }
  Ref above_[kColumns];
  Ref current_[kColumns];
  Ref previous_;
  size_t column_ = 0;
};

//! Reads values back.
class Cursor {
 public:
  Cursor(std::string_view bytes) : p_(reinterpret_cast<const uint8_t*>(bytes.data())), end_(p_ + bytes.size()) {}
  bool done() const { return p_ >= end_; }
  uint64_t varint() {
    uint64_t value = 0;
    for (unsigned shift = 0; p_ < end_; shift += 7) {
      uint8_t byte = *p_++;
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80)) break;
    }
    return value;
  }
  uint64_t raw() {
    uint64_t value = 0;
    std::memcpy(&value, p_, 8);
    p_ += 8;
    return value;
  }
  std::string_view bytes(size_t size) {
    std::string_view out(reinterpret_cast<const char*>(p_), size);
    p_ += size;
    return out;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

//! The reader of one number table or list (see SeriesWriter).
class SeriesReader {
 public:
  //! Decodes the value whose varint was `head`; false at a row end.
  bool next(uint64_t head, Cursor& cursor, double& value);

 private:
  struct Ref {
    int64_t m = 0;
    int scale = -1;
  };
  Ref above_[kColumns];
  Ref current_[kColumns];
  Ref previous_;
  size_t column_ = 0;
};

//! Appends any-JSON scalars.
void put_any_float(Scratch& out, double value);
inline void put_any_integer(Scratch& out, int64_t value) { put_varint(out, (zigzag(value) << 4) | kAnyInteger); }
inline void put_any_code(Scratch& out, AnyCode code) { put_varint(out, code); }
inline void put_any_string(Scratch& out, std::string_view text) {
  put_varint(out, (static_cast<uint64_t>(text.size()) << 4) | kAnyString);
  out.append(text.data(), text.size());
}
inline void put_any_big(Scratch& out, uint64_t value) { put_raw(out, kAnyBigInteger, 4, value); }

}  // namespace brenk::ei_json::detail::packed
