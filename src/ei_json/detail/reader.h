// src/ei_json/detail/reader.h
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/reader.h>

#include "ei_json/detail/field_table.h"
#include "support/result.h"

namespace brenk::ei_json::detail {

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

  // RapidJSON handler interface.
  bool Null();
  bool Bool(bool value);
  bool Int(int value);
  bool Uint(unsigned value);
  bool Int64(int64_t value);
  bool Uint64(uint64_t value);
  bool Double(double value);
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
  bool String(const char* text, rapidjson::SizeType length, bool copy);
  bool StartObject();
  bool Key(const char* text, rapidjson::SizeType length, bool copy);
  bool EndObject(rapidjson::SizeType);
  bool StartArray();
  bool EndArray(rapidjson::SizeType);

  // What kind of value may stand at the reader's position. The first values
  // are the field kinds, in the same order.
  enum class Slot : uint8_t {
    Bool, I64, F64, Text, ListF64, ListI64, ListText, ListAny, TableF64, TableAny, OptTableAny,
    MapF64, MapText, MapListF64, MapTableF64, Record, ListRecord, MapRecord,
    Skip,           // the value of an unknown member
    Trailing,       // past the last field of a record's array form
    ItemF64,        // an element of a list of numbers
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
    TableAny, RowAny, Any, ListRecord, MapF64, MapText, MapListF64, MapTableF64, MapRecord,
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
    size_t mark = 0;        // scratch sizes when the container opened
    size_t mark2 = 0;
    size_t mark3 = 0;
    size_t start = 0;       // Any: offset of the value's opening bracket
    uint32_t any_depth = 0;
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
  bool scalar(const Scalar& value);
  bool key(std::string_view name);
  bool open(bool array);
  bool close();
  Target target();
  bool store_i64(const Scalar& value, int64_t& out);
  bool store_f64(const Scalar& value, double& out);
  bool check_text(std::string_view text);
  bool check_depth();
  void append_any(size_t begin, size_t end);
  size_t value_start() const;
  size_t tell() const;
  bool leading_zero_ok();
  bool fail(std::string message, size_t consumed);
  bool type_error(const Scalar& value, std::string_view expected);
  bool container_type_error(bool array, std::string_view expected);
  bool trailing_error();
  Error syntax_error(rapidjson::ParseErrorCode code, size_t offset) const;
  Error positioned(std::string_view message, size_t consumed) const;

  std::string_view doc_;
  const rapidjson::MemoryStream* stream_ = nullptr;
  std::vector<Frame> frames_;  // Frame is complete in reader.cpp, where Reader is built and destroyed
  std::vector<char> skip_;        // open containers of a skipped value ('[' or '{')
  size_t depth_ = 0;              // open containers that count towards the nesting limit
  size_t prev_end_ = 0;           // offset just after the previous event
  bool expect_value_ = false;     // a member name was read, its value not yet
  const RecordDesc* root_desc_ = nullptr;
  void* root_target_ = nullptr;
  bool root_taken_ = false;
  // Scratch stacks: a list's elements gather here and move into an
  // exactly-sized container when the list ends.
  std::vector<double> f64_;
  std::vector<int64_t> i64_;
  std::vector<uint32_t> table_ends_;    // row ends of the open NumberTable
  std::vector<uint32_t> any_ends_;      // value ends of the open AnyList or AnyTable
  std::vector<uint32_t> any_row_ends_;  // row ends of the open AnyTable
  std::string any_;                     // value texts of the open AnyList or AnyTable
  std::string error_message_;
  size_t error_consumed_ = 0;
  bool failed_ = false;
};

}  // namespace brenk::ei_json::detail
