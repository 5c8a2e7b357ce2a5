// src/ei_json/detail/reader.h
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "ei_json/detail/field_table.h"
#include "ei_json/detail/packed.h"
#include "support/result.h"

namespace brenk::ei_json::detail {

// RapidJSON's iterative mode keeps its own state on the heap, so neither
// nesting depth nor document size grows the call stack; full precision
// makes every float the correctly rounded value of its decimal text.
inline constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag;

//! The document as the reader hands it to RapidJSON: its memory stream
//! under a type of the reader's own, so that the two functions below take
//! the place of RapidJSON's for this reader alone.
struct DocStream : rapidjson::MemoryStream {
  using MemoryStream::MemoryStream;
};

//! Skips blanks. RapidJSON calls this before every token, and its own loop
//! is an out-of-line call each time; the parser's output has next to no
//! blanks, so one inline look nearly always ends it. Found by
//! argument-dependent lookup, and preferred to RapidJSON's template.
[[gnu::always_inline]] inline void SkipWhitespace(DocStream& stream) {
  const char* p = stream.src_;
  while (p != stream.end_ && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  stream.src_ = p;
}

//! The typed reader: a RapidJSON SAX handler that fills one record from its
//! field table while RapidJSON's iterative parser validates the text.
//! Nesting is tracked on a heap stack of frames, never on the call stack.
class Reader {
 public:
  explicit Reader(std::string_view doc);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  //! Reads the whole document as one record described by `desc` into
  //! `target` (a default-constructed record of that type).
  Status read(const RecordDesc& desc, void* target);

  // RapidJSON handler interface. The common cases (a number inside a
  // number series, anything inside a skipped value) are handled inline; the
  // rest goes through the slot logic in reader.cpp.
  bool Null() { return fast_ == Fast::Skip ? skipped() : null_slow(); }
  bool Bool(bool value) { return fast_ == Fast::Skip ? skipped() : bool_slow(value); }
  bool Int(int value) {
    // 0 here is the text -0, a float; see int_slow.
    if (value != 0 && fast_ != Fast::None) return fast_whole(value);
    return int_slow(value);
  }
  [[gnu::always_inline]] bool Uint(unsigned value) { return Uint64(value); }
  bool Int64(int64_t value) { return fast_ != Fast::None ? fast_whole(value) : int64_slow(value); }
  [[gnu::always_inline]] bool Uint64(uint64_t value) {
    if (fast_ != Fast::None && value < (uint64_t{1} << 53) && (value != 0 || !digit_follows()))
      return fast_whole(static_cast<int64_t>(value));
    return uint64_slow(value);
  }
  // Numbers come from the scanner in numbers.cpp, which calls the integer
  // events above as RapidJSON would, Double for a number with an exponent
  // or many digits, and Decimal for the rest.
  bool Double(double value) {
    if (fast_ == Fast::Packed) {
      series_.put(packed_, value);
      ++frames_.back().count;
      prev_end_ = tell();
      return true;
    }
    if (fast_ == Fast::Vector) {
      f64_.push_back(value);
      prev_end_ = tell();
      return true;
    }
    return fast_ == Fast::Skip ? skipped() : double_slow(value);
  }
  // A number without exponent whose value is exactly digits / 10^scale
  // (digits below 10^15, scale at most 15, no trailing zero in the
  // decimals): a number series takes it as it stands instead of finding
  // the decimal form again from the double.
  [[gnu::always_inline]] bool Decimal(uint64_t digits, unsigned scale, bool negative) {
    // The numbers SeriesWriter::put keeps in decimal form: below 2^53 / 1000
    // and not -0.
    if (fast_ == Fast::Packed && scale <= 3 && digits * kTenPowers[3 - scale] < (uint64_t{1} << 53) &&
        (digits != 0 || !negative)) {
      auto m = static_cast<int64_t>(digits);
      series_.put_decimal(packed_, negative ? -m : m, static_cast<int>(scale));
      ++frames_.back().count;
      prev_end_ = tell();
      return true;
    }
    // Both operands are exact, so the quotient is the correctly rounded
    // value of the text.
    double value = static_cast<double>(digits) / static_cast<double>(kTenPowers[scale]);
    return Double(negative ? -value : value);
  }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return fast_ == Fast::Skip ? skipped() : string_slow(std::string_view(text, length));
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    return fast_ == Fast::Skip ? skipped() : key_slow(std::string_view(text, length));
  }
  // RapidJSON's iterative parser reports a bracket before taking it, so the
  // stream stands at the bracket during these four events.
  bool StartObject() { return start(false); }
  bool StartArray() { return start(true); }
  bool EndObject(rapidjson::SizeType) { return end(); }
  bool EndArray(rapidjson::SizeType) { return end(); }

  // What kind of value may stand at the reader's position. The first values
  // are the field kinds, in the same order.
  enum class Slot : uint8_t {
    Bool, I64, F64, Text, ListF64, ListI64, ListText, ListAny, TableF64, TableAny, OptTableAny,
    MapF64, MapText, MapListF64, MapTableF64, Record, ListRecord, MapRecord, PackedF64,
    Skip,           // the value of an unknown member
    Trailing,       // past the last field of a record's array form
    ItemF64,        // an element of a list of numbers
    ItemPacked,     // an element of a NumberList or of an inner list of a NumberTable
    ItemI64,        // an element of a list of integers
    ItemText,       // an element of a list of texts
    ItemAny,        // an element of a list of any JSON values
    RowF64,         // an inner list of a NumberTable
    RowAny,         // an inner list of an AnyTable
    ElementRecord,  // an element of a list of records
    InAny,          // anything inside an any-JSON value
  };

  enum class FrameType : uint8_t {
    RecordObject, RecordArray, ListF64, ListI64, ListText, ListAny, TableF64, RowF64,
    TableAny, RowAny, Any, ListRecord, MapF64, MapText, MapListF64, MapTableF64, MapRecord, PackedF64,
  };

  struct Frame {
    FrameType type;
    // RecordObject: the field whose value comes next (-1: an unknown member);
    // RecordArray: the next field.
    int32_t field = -1;
    const RecordDesc* desc = nullptr;
    void* target = nullptr;
    void* value = nullptr;  // maps: the entry whose value comes next
    uint64_t seen[2] = {0, 0};
    size_t mark = 0;        // scratch size when the container opened
    uint32_t count = 0;     // elements or rows so far (packed lists and tables)
    uint32_t any_depth = 0; // Any: open levels of the value
  };

  struct Target {
    Slot slot;
    const RecordDesc* desc = nullptr;
    void* ptr = nullptr;
  };

  struct Scalar {
    enum class Type : uint8_t { Null, Bool, Int, Uint, Float, String };
    explicit Scalar(Type kind) : type(kind) {}
    Type type;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0.0;
    std::string_view s;
  };


 private:
  enum class Fast : uint8_t { None, Packed, Vector, Skip };
  static constexpr uint64_t kTenPowers[16] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                             1000000000, 10000000000, 100000000000, 1000000000000,
                                             10000000000000, 100000000000000, 1000000000000000};
  bool skipped() {
    prev_end_ = tell();
    return true;
  }
  [[gnu::always_inline]] bool fast_whole(int64_t value) {
    if (fast_ == Fast::Packed) {
      if (value > -(int64_t{1} << 53) && value < (int64_t{1} << 53)) series_.put_whole(packed_, value);
      else series_.put(packed_, static_cast<double>(value));
      ++frames_.back().count;
    } else if (fast_ == Fast::Vector) {
      f64_.push_back(static_cast<double>(value));
    }
    prev_end_ = tell();
    return true;
  }
  bool digit_follows() const {
    size_t at = tell();
    return at < doc_.size() && doc_[at] >= '0' && doc_[at] <= '9';
  }
  bool start(bool array) {
    if (fast_ == Fast::Skip) {
      skip_.push_back(array ? '[' : '{');
      prev_end_ = tell() + 1;
      return true;
    }
    bool ok = open(array);
    prev_end_ = tell() + 1;
    refresh_fast();
    return ok;
  }
  bool end() {
    bool ok = close();
    prev_end_ = tell() + 1;
    refresh_fast();
    return ok;
  }
  void refresh_fast();
  bool null_slow();
  bool bool_slow(bool value);
  bool int_slow(int value);
  bool int64_slow(int64_t value);
  bool uint64_slow(uint64_t value);
  bool double_slow(double value);
  bool string_slow(std::string_view text);
  bool key_slow(std::string_view name);
  bool scalar(const Scalar& value);
  bool key(std::string_view name);
  bool open(bool array);
  bool close();
  Target target();
  bool store_i64(const Scalar& value, int64_t& out);
  bool store_f64(const Scalar& value, double& out);
  bool check_text(std::string_view text);
  bool check_depth();
  void count_any_element();
  void put_any_scalar(const Scalar& value);
  size_t value_start() const;
  size_t tell() const { return stream_->Tell(); }
  bool leading_zero_ok();
  bool fail(std::string message, size_t consumed);
  bool type_error(const Scalar& value, std::string_view expected);
  bool container_type_error(bool array, std::string_view expected);
  bool trailing_error();
  Error syntax_error(rapidjson::ParseErrorCode code, size_t offset) const;
  Error positioned(std::string_view message, size_t consumed) const;

  std::string_view doc_;
  const DocStream* stream_ = nullptr;
  std::vector<Frame> frames_;  // Frame is complete in reader.cpp, where Reader is built and destroyed
  std::vector<char> skip_;        // open containers of a skipped value ('[' or '{')
  size_t depth_ = 0;              // open containers that count towards the nesting limit
  size_t prev_end_ = 0;           // offset just after the previous event
  bool expect_value_ = false;
  Fast fast_ = Fast::None;     // a member name was read, its value not yet
  const RecordDesc* root_desc_ = nullptr;
  void* root_target_ = nullptr;
  bool root_taken_ = false;
  // Scratch stacks: a list's elements gather here and move into an
  // exactly-sized container when the list ends.
  std::vector<double> f64_;
  std::vector<int64_t> i64_;
  packed::Scratch packed_;              // the open NumberTable or NumberList
  packed::SeriesWriter series_;         // its current inner list
  packed::Scratch any_;                 // the open AnyList or AnyTable
  std::string error_message_;
  size_t error_consumed_ = 0;
  bool failed_ = false;
};

}  // namespace brenk::ei_json::detail

// RapidJSON's step before every token, which it would call out of line
// for this stream too: the one inline look above.
template <>
template <>
[[gnu::always_inline]] inline void
rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator>::SkipWhitespaceAndComments<
    brenk::ei_json::detail::kParseFlags, brenk::ei_json::detail::DocStream>(brenk::ei_json::detail::DocStream& is) {
  brenk::ei_json::detail::SkipWhitespace(is);
}

// The typed reader reads numbers with its own scanner (numbers.cpp) in
// place of RapidJSON's; declared here so that the parser built for the
// reader uses it.
template <>
template <>
void rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator>::ParseNumber<
    brenk::ei_json::detail::kParseFlags, brenk::ei_json::detail::DocStream, brenk::ei_json::detail::Reader>(
    brenk::ei_json::detail::DocStream& is, brenk::ei_json::detail::Reader& handler);
