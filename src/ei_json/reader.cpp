// src/ei_json/reader.cpp
// The typed reader's event handling: which value may stand where, and where
// each value goes. The error texts of RapidJSON's syntax errors are built in
// syntax_errors.cpp.
#include "ei_json/detail/reader.h"

#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <rapidjson/memorystream.h>

#include "ei_json/detail/access.h"
#include "ei_json/detail/text.h"

namespace brenk::ei_json::detail {

static_assert(static_cast<int>(Reader::Slot::MapRecord) == static_cast<int>(Kind::MapRecord));

// Nesting budget: the 128th open level fails, as the parser's readers
// elsewhere do; skipped values do not count.
constexpr size_t kMaxDepth = 128;
// RapidJSON's iterative mode keeps its own state on the heap, so neither
// nesting depth nor document size grows the call stack; full precision
// makes every float the correctly rounded value of its decimal text.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag;

Reader::Reader(std::string_view doc) : doc_(doc) {}
Reader::~Reader() = default;

Status Reader::read(const RecordDesc& desc, void* target) {
  root_desc_ = &desc;
  root_target_ = target;
  rapidjson::MemoryStream stream(doc_.data(), doc_.size());
  stream_ = &stream;
  rapidjson::Reader reader;
  rapidjson::ParseResult result = reader.Parse<kParseFlags>(stream, *this);
  if (result.IsError()) {
    if (failed_) return positioned(error_message_, error_consumed_);
    return syntax_error(result.Code(), result.Offset());
  }
  stream_ = nullptr;
  return {};
}

size_t Reader::tell() const { return stream_->Tell(); }

// RapidJSON reads "01" as the number 0 followed by a stray digit; the digit
// makes the number itself invalid, whatever the value was meant for.
bool Reader::leading_zero_ok() {
  size_t at = tell();
  if (at < doc_.size() && doc_[at] >= '0' && doc_[at] <= '9') return fail("invalid number", at + 1);
  return true;
}

// ---- events ----------------------------------------------------------------

bool Reader::Null() {
  bool ok = scalar(Scalar{Scalar::Type::Null});
  prev_end_ = tell();
  return ok;
}

bool Reader::Bool(bool value) {
  Scalar scalar_value{Scalar::Type::Bool};
  scalar_value.b = value;
  bool ok = scalar(scalar_value);
  prev_end_ = tell();
  return ok;
}

bool Reader::Int(int value) {
  if (value == 0 && !leading_zero_ok()) return false;
  // RapidJSON reports only negative numbers through Int, so 0 here is the
  // text -0, which is a float (negative zero), not an integer.
  Scalar scalar_value{value == 0 ? Scalar::Type::Float : Scalar::Type::Int};
  scalar_value.i = value;
  scalar_value.d = value == 0 ? -0.0 : 0.0;
  bool ok = scalar(scalar_value);
  prev_end_ = tell();
  return ok;
}

bool Reader::Int64(int64_t value) {
  Scalar scalar_value{Scalar::Type::Int};
  scalar_value.i = value;
  bool ok = scalar(scalar_value);
  prev_end_ = tell();
  return ok;
}

bool Reader::Uint(unsigned value) { return Uint64(value); }

bool Reader::Uint64(uint64_t value) {
  if (value == 0 && !leading_zero_ok()) return false;
  Scalar scalar_value{Scalar::Type::Uint};
  scalar_value.u = value;
  bool ok = scalar(scalar_value);
  prev_end_ = tell();
  return ok;
}

bool Reader::Double(double value) {
  Scalar scalar_value{Scalar::Type::Float};
  scalar_value.d = value;
  bool ok = scalar(scalar_value);
  prev_end_ = tell();
  return ok;
}

bool Reader::String(const char* text, rapidjson::SizeType length, bool) {
  Scalar scalar_value{Scalar::Type::String};
  scalar_value.s = std::string_view(text, length);
  bool ok = scalar(scalar_value);
  prev_end_ = tell();
  return ok;
}

bool Reader::Key(const char* text, rapidjson::SizeType length, bool) {
  bool ok = key(std::string_view(text, length));
  prev_end_ = tell();
  return ok;
}

// RapidJSON's iterative parser reports a bracket before taking it, so the
// stream stands at the bracket during these four events.
bool Reader::StartObject() {
  bool ok = open(false);
  prev_end_ = tell() + 1;
  return ok;
}

bool Reader::StartArray() {
  bool ok = open(true);
  prev_end_ = tell() + 1;
  return ok;
}

bool Reader::EndObject(rapidjson::SizeType) {
  bool ok = close();
  prev_end_ = tell() + 1;
  return ok;
}

bool Reader::EndArray(rapidjson::SizeType) {
  bool ok = close();
  prev_end_ = tell() + 1;
  return ok;
}

// ---- where the next value goes ---------------------------------------------

Reader::Target Reader::target() {
  if (frames_.empty()) return {Slot::Record, root_desc_, root_target_};
  Frame& frame = frames_.back();
  switch (frame.type) {
    case FrameType::RecordObject: {
      if (frame.field < 0) return {Slot::Skip};
      const FieldDesc& field = frame.desc->fields[static_cast<size_t>(frame.field)];
      return {static_cast<Slot>(field.kind), field.record, static_cast<char*>(frame.target) + field.offset};
    }
    case FrameType::RecordArray: {
      if (static_cast<uint32_t>(frame.field) >= frame.desc->positional_count) return {Slot::Trailing};
      const FieldDesc& field = frame.desc->fields[static_cast<size_t>(frame.field++)];
      return {static_cast<Slot>(field.kind), field.record, static_cast<char*>(frame.target) + field.offset};
    }
    case FrameType::ListF64:
    case FrameType::RowF64: return {Slot::ItemF64};
    case FrameType::ListI64: return {Slot::ItemI64};
    case FrameType::ListText: return {Slot::ItemText, nullptr, frame.target};
    case FrameType::ListAny:
    case FrameType::RowAny: return {Slot::ItemAny};
    case FrameType::TableF64: return {Slot::RowF64};
    case FrameType::TableAny: return {Slot::RowAny};
    case FrameType::Any: return {Slot::InAny};
    case FrameType::ListRecord: return {Slot::ElementRecord, frame.desc, frame.target};
    case FrameType::MapF64: return {Slot::F64, nullptr, frame.value};
    case FrameType::MapText: return {Slot::Text, nullptr, frame.value};
    case FrameType::MapListF64: return {Slot::ListF64, nullptr, frame.value};
    case FrameType::MapTableF64: return {Slot::TableF64, nullptr, frame.value};
    case FrameType::MapRecord: return {Slot::Record, frame.desc, frame.value};
  }
  return {Slot::Skip};
}

static std::string_view expected_text(Reader::Slot slot, const RecordDesc* desc) {
  using Slot = Reader::Slot;
  switch (slot) {
    case Slot::Bool: return "a boolean";
    case Slot::I64:
    case Slot::ItemI64: return "i64";
    case Slot::F64:
    case Slot::ItemF64: return "f64";
    case Slot::Text:
    case Slot::ItemText: return "a string";
    case Slot::MapF64:
    case Slot::MapText:
    case Slot::MapListF64:
    case Slot::MapTableF64:
    case Slot::MapRecord: return "a map";
    case Slot::Record:
    case Slot::ElementRecord: return desc->expecting;
    default: return "a sequence";
  }
}

// ---- scalars -----------------------------------------------------------------

bool Reader::scalar(const Scalar& value) {
  if (!skip_.empty()) return true;
  expect_value_ = false;
  Target slot = target();
  switch (slot.slot) {
    case Slot::Skip: return true;
    case Slot::Trailing: return trailing_error();
    case Slot::ItemF64: {
      double number;
      if (value.type == Scalar::Type::Uint) number = static_cast<double>(value.u);
      else if (!store_f64(value, number)) return false;
      f64_.push_back(number);
      return true;
    }
    case Slot::F64: return store_f64(value, *static_cast<double*>(slot.ptr));
    case Slot::I64: return store_i64(value, *static_cast<int64_t*>(slot.ptr));
    case Slot::ItemI64: {
      int64_t number;
      if (!store_i64(value, number)) return false;
      i64_.push_back(number);
      return true;
    }
    case Slot::Bool:
      if (value.type != Scalar::Type::Bool) return type_error(value, "a boolean");
      *static_cast<bool*>(slot.ptr) = value.b;
      return true;
    case Slot::Text:
      if (value.type != Scalar::Type::String) return type_error(value, "a string");
      if (!check_text(value.s)) return false;
      static_cast<std::string*>(slot.ptr)->assign(value.s);
      return true;
    case Slot::ItemText:
      if (value.type != Scalar::Type::String) return type_error(value, "a string");
      if (!check_text(value.s)) return false;
      static_cast<std::vector<std::string>*>(slot.ptr)->emplace_back(value.s);
      return true;
    case Slot::OptTableAny:
      if (value.type != Scalar::Type::Null) return type_error(value, "a sequence");
      static_cast<std::optional<AnyTable>*>(slot.ptr)->reset();
      return true;
    case Slot::InAny: return value.type != Scalar::Type::String || check_text(value.s);
    case Slot::ItemAny:
      if (value.type == Scalar::Type::String && !check_text(value.s)) return false;
      append_any(value_start(), tell());
      return true;
    default: return type_error(value, expected_text(slot.slot, slot.desc));
  }
}

bool Reader::store_i64(const Scalar& value, int64_t& out) {
  switch (value.type) {
    case Scalar::Type::Int: out = value.i; return true;
    case Scalar::Type::Uint:
      if (value.u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        out = static_cast<int64_t>(value.u);
        return true;
      }
      return fail(fmt::format("invalid value: integer `{}`, expected i64", value.u), tell());
    default: return type_error(value, "i64");
  }
}

bool Reader::store_f64(const Scalar& value, double& out) {
  switch (value.type) {
    case Scalar::Type::Int: out = static_cast<double>(value.i); return true;
    case Scalar::Type::Uint: out = static_cast<double>(value.u); return true;
    case Scalar::Type::Float: out = value.d; return true;
    case Scalar::Type::String:
      // The parser writes non-finite floats as these three strings.
      if (value.s == "NaN") { out = std::numeric_limits<double>::quiet_NaN(); return true; }
      if (value.s == "Infinity") { out = std::numeric_limits<double>::infinity(); return true; }
      if (value.s == "-Infinity") { out = -std::numeric_limits<double>::infinity(); return true; }
      return type_error(value, "f64");
    default: return type_error(value, "f64");
  }
}

bool Reader::check_text(std::string_view text) {
  if (valid_utf8(text)) return true;
  return fail("invalid unicode code point", tell());
}

// ---- member names ------------------------------------------------------------

bool Reader::key(std::string_view name) {
  if (!skip_.empty()) return true;
  if (!check_text(name)) return false;
  expect_value_ = true;
  Frame& frame = frames_.back();
  switch (frame.type) {
    case FrameType::RecordObject: {
      int index = frame.desc->find(name);
      frame.field = index;
      if (index < 0) return true;
      uint64_t bit = uint64_t{1} << (index & 63);
      uint64_t& word = frame.seen[index >> 6];
      if (word & bit)
        return fail(fmt::format("duplicate field `{}`", frame.desc->fields[static_cast<size_t>(index)].key), tell());
      word |= bit;
      return true;
    }
    case FrameType::MapF64:
      frame.value = Access::map_emplace(*static_cast<TextMap<double>*>(frame.target), name);
      return true;
    case FrameType::MapText:
      frame.value = Access::map_emplace(*static_cast<TextMap<std::string>*>(frame.target), name);
      return true;
    case FrameType::MapListF64:
      frame.value = Access::map_emplace(*static_cast<TextMap<std::vector<double>>*>(frame.target), name);
      return true;
    case FrameType::MapTableF64:
      frame.value = Access::map_emplace(*static_cast<TextMap<NumberTable>*>(frame.target), name);
      return true;
    case FrameType::MapRecord:
      frame.value = frame.desc->ops.map_emplace(frame.target, name);
      return true;
    default: return true;  // inside an any-JSON value
  }
}

// ---- containers --------------------------------------------------------------

bool Reader::check_depth() {
  if (depth_ + 1 < kMaxDepth) return true;
  return fail("recursion limit exceeded", tell() + 1);
}

bool Reader::open(bool array) {
  if (!skip_.empty()) {
    skip_.push_back(array ? '[' : '{');
    return true;
  }
  expect_value_ = false;
  Target slot = target();
  Frame frame{};
  switch (slot.slot) {
    case Slot::Skip:
      skip_.push_back(array ? '[' : '{');
      return true;
    case Slot::Trailing: return trailing_error();
    case Slot::InAny:
      if (!check_depth()) return false;
      ++frames_.back().any_depth;
      ++depth_;
      return true;
    case Slot::ItemAny:
      frame.type = FrameType::Any;
      frame.start = tell();
      frame.any_depth = 1;
      break;
    case Slot::Record:
    case Slot::ElementRecord:
      frame.type = array ? FrameType::RecordArray : FrameType::RecordObject;
      frame.field = array ? 0 : -1;
      frame.desc = slot.desc;
      frame.target = slot.ptr;
      break;
    case Slot::ListF64:
      frame.type = FrameType::ListF64;
      frame.mark = f64_.size();
      break;
    case Slot::ListI64:
      frame.type = FrameType::ListI64;
      frame.mark = i64_.size();
      break;
    case Slot::ListText: frame.type = FrameType::ListText; break;
    case Slot::ListAny:
      frame.type = FrameType::ListAny;
      frame.mark = any_.size();
      frame.mark2 = any_ends_.size();
      break;
    case Slot::TableF64:
      frame.type = FrameType::TableF64;
      frame.mark = f64_.size();
      frame.mark2 = table_ends_.size();
      break;
    case Slot::TableAny:
    case Slot::OptTableAny:
      frame.type = FrameType::TableAny;
      frame.mark = any_.size();
      frame.mark2 = any_ends_.size();
      frame.mark3 = any_row_ends_.size();
      break;
    case Slot::RowF64:
    case Slot::RowAny: {
      const Frame& table = frames_.back();
      frame.type = slot.slot == Slot::RowF64 ? FrameType::RowF64 : FrameType::RowAny;
      frame.mark = table.mark;
      frame.mark2 = table.mark2;
      break;
    }
    case Slot::ListRecord:
      frame.type = FrameType::ListRecord;
      frame.desc = slot.desc;
      break;
    case Slot::MapF64: frame.type = FrameType::MapF64; break;
    case Slot::MapText: frame.type = FrameType::MapText; break;
    case Slot::MapListF64: frame.type = FrameType::MapListF64; break;
    case Slot::MapTableF64: frame.type = FrameType::MapTableF64; break;
    case Slot::MapRecord:
      frame.type = FrameType::MapRecord;
      frame.desc = slot.desc;
      break;
    default: return container_type_error(array, expected_text(slot.slot, slot.desc));
  }

  bool is_map = frame.type == FrameType::MapF64 || frame.type == FrameType::MapText ||
                frame.type == FrameType::MapListF64 || frame.type == FrameType::MapTableF64 ||
                frame.type == FrameType::MapRecord;
  bool is_record = frame.type == FrameType::RecordArray || frame.type == FrameType::RecordObject;
  bool is_any = frame.type == FrameType::Any;
  if (!is_record && !is_any && array == is_map) return container_type_error(array, expected_text(slot.slot, slot.desc));
  if (!check_depth()) return false;
  if (slot.slot == Slot::ElementRecord) frame.target = slot.desc->ops.list_emplace(slot.ptr);
  else if (slot.slot == Slot::OptTableAny) frame.target = &static_cast<std::optional<AnyTable>*>(slot.ptr)->emplace();
  else if (frame.target == nullptr) frame.target = slot.ptr;
  frames_.push_back(frame);
  ++depth_;
  return true;
}

bool Reader::close() {
  if (!skip_.empty()) {
    skip_.pop_back();
    return true;
  }
  Frame& frame = frames_.back();
  switch (frame.type) {
    case FrameType::Any:
      if (--frame.any_depth > 0) {
        --depth_;
        return true;
      } else {
        size_t start = frame.start;
        frames_.pop_back();
        --depth_;
        append_any(start, tell() + 1);
        return true;
      }
    case FrameType::RecordObject:
    case FrameType::RecordArray:
    case FrameType::MapListF64:
    case FrameType::MapTableF64:
      break;
    case FrameType::ListF64: {
      auto& list = *static_cast<std::vector<double>*>(frame.target);
      list.assign(f64_.begin() + static_cast<std::ptrdiff_t>(frame.mark), f64_.end());
      f64_.resize(frame.mark);
      break;
    }
    case FrameType::ListI64: {
      auto& list = *static_cast<std::vector<int64_t>*>(frame.target);
      list.assign(i64_.begin() + static_cast<std::ptrdiff_t>(frame.mark), i64_.end());
      i64_.resize(frame.mark);
      break;
    }
    case FrameType::ListText: static_cast<std::vector<std::string>*>(frame.target)->shrink_to_fit(); break;
    case FrameType::ListAny: {
      auto& list = *static_cast<AnyList*>(frame.target);
      Access::text(list).assign(any_, frame.mark);
      Access::ends(list).assign(any_ends_.begin() + static_cast<std::ptrdiff_t>(frame.mark2), any_ends_.end());
      any_.resize(frame.mark);
      any_ends_.resize(frame.mark2);
      break;
    }
    case FrameType::RowF64: table_ends_.push_back(static_cast<uint32_t>(f64_.size() - frame.mark)); break;
    case FrameType::TableF64: {
      auto& table = *static_cast<NumberTable*>(frame.target);
      Access::values(table).assign(f64_.begin() + static_cast<std::ptrdiff_t>(frame.mark), f64_.end());
      Access::ends(table).assign(table_ends_.begin() + static_cast<std::ptrdiff_t>(frame.mark2), table_ends_.end());
      f64_.resize(frame.mark);
      table_ends_.resize(frame.mark2);
      break;
    }
    case FrameType::RowAny: any_row_ends_.push_back(static_cast<uint32_t>(any_ends_.size() - frame.mark2)); break;
    case FrameType::TableAny: {
      auto& table = *static_cast<AnyTable*>(frame.target);
      Access::text(table).assign(any_, frame.mark);
      Access::ends(table).assign(any_ends_.begin() + static_cast<std::ptrdiff_t>(frame.mark2), any_ends_.end());
      Access::row_ends(table).assign(any_row_ends_.begin() + static_cast<std::ptrdiff_t>(frame.mark3), any_row_ends_.end());
      any_.resize(frame.mark);
      any_ends_.resize(frame.mark2);
      any_row_ends_.resize(frame.mark3);
      break;
    }
    case FrameType::ListRecord: frame.desc->ops.list_finish(frame.target); break;
    case FrameType::MapRecord: frame.desc->ops.map_finish(frame.target); break;
    case FrameType::MapF64: Access::map_finish(*static_cast<TextMap<double>*>(frame.target)); break;
    case FrameType::MapText: Access::map_finish(*static_cast<TextMap<std::string>*>(frame.target)); break;
  }
  // Maps of lists and tables are finished here rather than above because
  // their values are complete only now.
  if (frame.type == FrameType::MapListF64)
    Access::map_finish(*static_cast<TextMap<std::vector<double>>*>(frame.target));
  else if (frame.type == FrameType::MapTableF64)
    Access::map_finish(*static_cast<TextMap<NumberTable>*>(frame.target));
  frames_.pop_back();
  --depth_;
  return true;
}

void Reader::append_any(size_t begin, size_t end) {
  const Frame& list = frames_.back();
  if (any_ends_.size() > list.mark2) any_.push_back(',');
  any_.append(doc_.data() + begin, end - begin);
  any_ends_.push_back(static_cast<uint32_t>(any_.size() - list.mark));
}

// Offset of the first byte of the value whose event is being handled: the
// bytes since the previous event are blanks and at most one ',' or ':'.
size_t Reader::value_start() const {
  size_t at = prev_end_;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (at < doc_.size() && blank(doc_[at])) ++at;
  if (at < doc_.size() && (doc_[at] == ',' || doc_[at] == ':')) ++at;
  while (at < doc_.size() && blank(doc_[at])) ++at;
  return at;
}

// ---- errors --------------------------------------------------------------------

bool Reader::fail(std::string message, size_t consumed) {
  failed_ = true;
  error_message_ = std::move(message);
  error_consumed_ = consumed;
  return false;
}

bool Reader::type_error(const Scalar& value, std::string_view expected) {
  std::string found;
  switch (value.type) {
    case Scalar::Type::Null: found = "null"; break;
    case Scalar::Type::Bool: found = value.b ? "boolean `true`" : "boolean `false`"; break;
    case Scalar::Type::Int: found = fmt::format("integer `{}`", value.i); break;
    case Scalar::Type::Uint: found = fmt::format("integer `{}`", value.u); break;
    case Scalar::Type::Float: found = fmt::format("floating point `{}`", describe_float(value.d)); break;
    case Scalar::Type::String:
      if (!check_text(value.s)) return false;
      found = "string " + describe_string(value.s);
      break;
  }
  return fail(fmt::format("invalid type: {}, expected {}", found, expected), tell());
}

bool Reader::container_type_error(bool array, std::string_view expected) {
  // Reported before the bracket is taken, as a reader that looks ahead does.
  return fail(fmt::format("invalid type: {}, expected {}", array ? "sequence" : "map", expected), tell());
}

bool Reader::trailing_error() { return fail("trailing characters", value_start() + 1); }

Error Reader::positioned(std::string_view message, size_t consumed) const {
  Position at = position_of(doc_, consumed);
  return Error{fmt::format("{} at line {} column {}", message, at.line, at.column)};
}

}  // namespace brenk::ei_json::detail
