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
#include "ei_json/detail/packed.h"
#include "ei_json/detail/text.h"
#include "support/utf8.h"

namespace brenk::ei_json::detail {

// target() turns a field's Kind into a Slot with a plain cast, so both enums must give the same
// value to each kind a descriptor can hold. The check pins PackedF64 alone; any new kind has to be
// placed alike in both lists.
static_assert(static_cast<int>(Reader::Slot::PackedF64) == static_cast<int>(Kind::PackedF64));

// Nesting budget: the 128th open level fails, as the parser's readers
// elsewhere do; skipped values do not count.
constexpr size_t kMaxDepth = 128;

Reader::Reader(std::string_view doc) : doc_(doc) {}
Reader::~Reader() = default;

// RapidJSON walks the text and calls back for each scalar, key and bracket. Scalars and brackets
// ask target() where they belong, and frames_ remembers the containers still open. Members are
// filled while parsing goes on, so after an error the target may be partly written and should be
// discarded.
Status Reader::read(const RecordDesc& desc, void* target) {
  root_desc_ = &desc;
  root_target_ = target;
  DocStream stream(doc_.data(), doc_.size());
  stream_ = &stream;
  rapidjson::Reader reader;
  rapidjson::ParseResult result = reader.Parse<kParseFlags>(stream, *this);
  if (result.IsError()) {
    // A handler that returns false makes RapidJSON stop with a general termination error. The
    // reader's own message is therefore looked at first, and the parser's code counts only when no
    // handler failed.
    if (failed_) return positioned(error_message_, error_consumed_);
    return syntax_error(result.Code(), result.Offset());
  }
  stream_ = nullptr;
  return {};
}

// RapidJSON reads "01" as the number 0 followed by a stray digit; the digit
// makes the number itself invalid, whatever the value was meant for.
bool Reader::leading_zero_ok() {
  // The parser stands just behind the 0 here. For "01" at the start of the text, at is 1, doc_[1]
  // is a digit, and the error counts 2 bytes consumed, so it points at that digit.
  size_t at = tell();
  if (at < doc_.size() && doc_[at] >= '0' && doc_[at] <= '9') return fail("invalid number", at + 1);
  return true;
}

// ---- events ----------------------------------------------------------------

void Reader::refresh_fast() {
  // The skip test comes first because skipped containers get no frame: frames_.back() is then
  // still the container around the skipped value. The result depends on skip_ and the top of
  // frames_ alone and is stale once either changes.
  if (!skip_.empty()) fast_ = Fast::Skip;
  else if (frames_.empty()) fast_ = Fast::None;
  else if (frames_.back().type == FrameType::RowF64 || frames_.back().type == FrameType::PackedF64) fast_ = Fast::Packed;
  else if (frames_.back().type == FrameType::ListF64) fast_ = Fast::Vector;
  else fast_ = Fast::None;
}

bool Reader::null_slow() {
  bool ok = scalar(Scalar{Scalar::Type::Null});
  // The end of this event is where value_start() begins its search for the next value, so every
  // handler here records it after its work.
  prev_end_ = tell();
  return ok;
}

bool Reader::bool_slow(bool value) {
  Scalar scalar_value{Scalar::Type::Bool};
  scalar_value.b = value;
  bool ok = scalar(scalar_value);
  prev_end_ = tell();
  return ok;
}

bool Reader::int_slow(int value) {
  // The digit test runs before the skip shortcut below, so "-01" fails even inside a value that is
  // otherwise ignored.
  if (value == 0 && !leading_zero_ok()) return false;
  // RapidJSON reports only negative numbers through Int, so 0 here is the
  // text -0, which is a float (negative zero), not an integer.
  Scalar scalar_value{value == 0 ? Scalar::Type::Float : Scalar::Type::Int};
  scalar_value.i = value;
  // Of the two numbers only one is read later: d when the type is Float, i when it is Int. The
  // -0.0 keeps the sign that the integer 0 has lost.
  scalar_value.d = value == 0 ? -0.0 : 0.0;
  bool ok = fast_ == Fast::Skip || scalar(scalar_value);
  prev_end_ = tell();
  return ok;
}

bool Reader::int64_slow(int64_t value) {
  Scalar scalar_value{Scalar::Type::Int};
  scalar_value.i = value;
  bool ok = scalar(scalar_value);
  prev_end_ = tell();
  return ok;
}

// RapidJSON turns integers too large for 64 bits into doubles, so value never overflows here; such
// numbers arrive through double_slow() and count as floats.
bool Reader::uint64_slow(uint64_t value) {
  if (value == 0 && !leading_zero_ok()) return false;
  Scalar scalar_value{Scalar::Type::Uint};
  scalar_value.u = value;
  bool ok = fast_ == Fast::Skip || scalar(scalar_value);
  prev_end_ = tell();
  return ok;
}

bool Reader::double_slow(double value) {
  Scalar scalar_value{Scalar::Type::Float};
  scalar_value.d = value;
  bool ok = scalar(scalar_value);
  prev_end_ = tell();
  return ok;
}

bool Reader::string_slow(std::string_view text) {
  Scalar scalar_value{Scalar::Type::String};
  // The view is not kept beyond this event; the Text and ItemText slots copy the characters into
  // their own strings.
  scalar_value.s = text;
  bool ok = scalar(scalar_value);
  prev_end_ = tell();
  return ok;
}

bool Reader::key_slow(std::string_view name) {
  bool ok = key(name);
  prev_end_ = tell();
  return ok;
}

// ---- where the next value goes ---------------------------------------------

Reader::Target Reader::target() {
  // Only the outermost value finds no open frame, and it has to be the root record.
  if (frames_.empty()) return {Slot::Record, root_desc_, root_target_};
  Frame& frame = frames_.back();
  switch (frame.type) {
    case FrameType::RecordObject: {
      // The last key was not among the descriptor's fields, or none has been read yet. An unknown
      // member is ignored together with its whole value.
      if (frame.field < 0) return {Slot::Skip};
      const FieldDesc& field = frame.desc->fields[static_cast<size_t>(frame.field)];
      return {static_cast<Slot>(field.kind), field.record, static_cast<char*>(frame.target) + field.offset};
    }
    case FrameType::RecordArray: {
      // Elements fill fields in descriptor order up to positional_count. With a count of 2, a
      // third element finds field at 2 and is trailing. Too few elements are no error: close()
      // does not compare the count, and the remaining members keep their earlier values.
      if (static_cast<uint32_t>(frame.field) >= frame.desc->positional_count) return {Slot::Trailing};
      // This step moves on to the next field, so target() must be called exactly once per value. A
      // second call for the same value would shift all later elements by one.
      const FieldDesc& field = frame.desc->fields[static_cast<size_t>(frame.field++)];
      return {static_cast<Slot>(field.kind), field.record, static_cast<char*>(frame.target) + field.offset};
    }
    case FrameType::ListF64: return {Slot::ItemF64};
    case FrameType::RowF64:
    case FrameType::PackedF64: return {Slot::ItemPacked};
    case FrameType::ListI64: return {Slot::ItemI64};
    case FrameType::ListText: return {Slot::ItemText, nullptr, frame.target};
    case FrameType::ListAny:
    case FrameType::RowAny: return {Slot::ItemAny};
    case FrameType::TableF64: return {Slot::RowF64};
    case FrameType::TableAny: return {Slot::RowAny};
    case FrameType::Any: return {Slot::InAny};
    case FrameType::ListRecord: return {Slot::ElementRecord, frame.desc, frame.target};
    // In the map frames, value is the entry that key() created for the latest member name, so the
    // value lands in the map directly without a second lookup.
    case FrameType::MapF64: return {Slot::F64, nullptr, frame.value};
    case FrameType::MapText: return {Slot::Text, nullptr, frame.value};
    case FrameType::MapListF64: return {Slot::ListF64, nullptr, frame.value};
    case FrameType::MapTableF64: return {Slot::TableF64, nullptr, frame.value};
    case FrameType::MapRecord: return {Slot::Record, frame.desc, frame.value};
  }
  return {Slot::Skip};
}

// Names what the slot wanted, for the "expected ..." half of a type error. desc is read for the
// two record slots only and may be null for the others.
static std::string_view expected_text(Reader::Slot slot, const RecordDesc* desc) {
  using Slot = Reader::Slot;
  switch (slot) {
    case Slot::Bool: return "a boolean";
    case Slot::I64:
    case Slot::ItemI64: return "i64";
    case Slot::F64:
    case Slot::ItemF64:
    case Slot::ItemPacked: return "f64";
    case Slot::Text:
    case Slot::ItemText: return "a string";
    case Slot::MapF64:
    case Slot::MapText:
    case Slot::MapListF64:
    case Slot::MapTableF64:
    case Slot::MapRecord: return "a map";
    case Slot::Record:
    case Slot::ElementRecord: return desc->expecting;
    // The list, row and table slots end up here, including the optional table.
    default: return "a sequence";
  }
}

// ---- scalars -----------------------------------------------------------------

bool Reader::scalar(const Scalar& value) {
  if (!skip_.empty()) return true;
  // key() sets this flag and a scalar or an opening bracket clears it, so outside skipped values
  // it is true only between a member name and its value.
  expect_value_ = false;
  Target slot = target();
  switch (slot.slot) {
    // The value of an unknown member passes with neither its type nor its text examined here.
    case Slot::Skip: return true;
    case Slot::Trailing: return trailing_error();
    case Slot::ItemF64: {
      double number;
      if (value.type == Scalar::Type::Uint) number = static_cast<double>(value.u);
      else if (!store_f64(value, number)) return false;
      // Elements gather in the shared f64_ buffer, and close() copies them to the target list in
      // one step.
      f64_.push_back(number);
      return true;
    }
    case Slot::ItemPacked: {
      // Below 2^53 every integer is exact as a double, so the whole-number encoding loses nothing.
      // From there on the value goes through double first: 9007199254740993 becomes
      // 9007199254740992, the same rounding a plain f64 member would get.
      if (value.type == Scalar::Type::Uint && value.u < (uint64_t{1} << 53)) {
        series_.put_whole(packed_, static_cast<int64_t>(value.u));
      } else {
        double number;
        if (!store_f64(value, number)) return false;
        series_.put(packed_, number);
      }
      // For a PackedF64 list this becomes the stored length. For a row the number is dropped at
      // its end, since a table counts rows.
      ++frames_.back().count;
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
      // An optional table takes null as its one scalar, meaning no table. An empty list instead
      // goes through open() and leaves a table that is present with count 0.
      if (value.type != Scalar::Type::Null) return type_error(value, "a sequence");
      static_cast<std::optional<AnyTable>*>(slot.ptr)->reset();
      return true;
    // A scalar nested in an any-JSON value is only written out. ItemAny below also counts it,
    // because there it is an element itself. In the AnyList [1,[2,3]] the 1 counts, 2 and 3 do
    // not, and the closed inner list does, giving 2.
    case Slot::InAny:
      if (value.type == Scalar::Type::String && !check_text(value.s)) return false;
      put_any_scalar(value);
      return true;
    case Slot::ItemAny:
      if (value.type == Scalar::Type::String && !check_text(value.s)) return false;
      put_any_scalar(value);
      count_any_element();
      return true;
    // What remains are slots that want a container or a record, so every scalar, null included, is
    // a type error.
    default: return type_error(value, expected_text(slot.slot, slot.desc));
  }
}

// Floats are refused even when they are whole, so 5.0 fails where 5 passes.
bool Reader::store_i64(const Scalar& value, int64_t& out) {
  switch (value.type) {
    case Scalar::Type::Int: out = value.i; return true;
    case Scalar::Type::Uint:
      // Values from 9223372036854775808 (2^63) up would turn negative in the cast. They are
      // reported as an invalid value, not an invalid type, since the text is an integer after all.
      if (value.u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        out = static_cast<int64_t>(value.u);
        return true;
      }
      return fail(fmt::format("invalid value: integer `{}`, expected i64", value.u), tell());
    default: return type_error(value, "i64");
  }
}

// Accepts any number, and integers beyond 2^53 are rounded to the nearest double. The three
// strings must match exactly, so "nan" or "inf" is a type error.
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

// Called for names and for text that is stored or quoted in an error. Strings inside skipped
// values do not get this far, because scalar() and key() return first.
bool Reader::check_text(std::string_view text) {
  if (is_valid_utf8(text)) return true;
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
      // The negative index makes target() skip the value that follows. No seen bit is set, so an
      // unknown name may repeat without an error.
      if (index < 0) return true;
      // The seen bits are spread over 64-bit words. Index 70 uses word 70 >> 6 = 1 and bit 70 & 63
      // = 6, so seen needs enough words for the largest descriptor.
      uint64_t bit = uint64_t{1} << (index & 63);
      uint64_t& word = frame.seen[index >> 6];
      if (word & bit)
        return fail(fmt::format("duplicate field `{}`", frame.desc->fields[static_cast<size_t>(index)].key), tell());
      word |= bit;
      return true;
    }
    case FrameType::MapF64:
      // The pointer has to hold only until this entry's value is complete: no other entry is added
      // to the same map before then, and the next key replaces it.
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
    default:  // inside an any-JSON value
      // Names go into the same byte stream as the values, directly before the value they belong
      // to.
      packed::put_any_string(any_, name);
      return true;
  }
}

// ---- containers --------------------------------------------------------------

bool Reader::check_depth() {
  // depth_ is the number of levels already open. At 126 one more is allowed, since 127 < 128; at
  // 127 the next one is refused.
  if (depth_ + 1 < kMaxDepth) return true;
  return fail("recursion limit exceeded", tell() + 1);
}

bool Reader::open(bool array) {
  if (!skip_.empty()) {
    // Skipped containers are tracked only to find the end of the value: each opening bracket
    // pushes, each closing one pops, and normal reading resumes when the stack is empty.
    skip_.push_back(array ? '[' : '{');
    return true;
  }
  expect_value_ = false;
  // The commonest container by far: an inner list of a number table (one
  // per state change, position or per-second row).
  if (array && !frames_.empty() && frames_.back().type == FrameType::TableF64) {
    if (!check_depth()) return false;
    // A row needs no target, descriptor or mark, because its numbers go straight to packed_ behind
    // those of the earlier rows. That is why target() can be left out here.
    frames_.emplace_back().type = FrameType::RowF64;
    ++depth_;
    return true;
  }
  Target slot = target();
  Frame frame{};
  switch (slot.slot) {
    case Slot::Skip:
      skip_.push_back(array ? '[' : '{');
      return true;
    case Slot::Trailing: return trailing_error();
    case Slot::InAny:
      if (!check_depth()) return false;
      // Containers inside an any-JSON value share the frame of the outermost one. any_depth counts
      // them, and depth_ rises as well so that they use up the nesting budget.
      ++frames_.back().any_depth;
      ++depth_;
      packed::put_any_code(any_, array ? packed::kAnyArrayBegin : packed::kAnyObjectBegin);
      return true;
    case Slot::ItemAny:
      frame.type = FrameType::Any;
      frame.any_depth = 1;
      break;
    case Slot::Record:
    case Slot::ElementRecord:
      frame.type = array ? FrameType::RecordArray : FrameType::RecordObject;
      // In an array this is the next field position, starting at 0. In an object it is the field
      // of the last key, and -1 means none so far.
      frame.field = array ? 0 : -1;
      frame.desc = slot.desc;
      frame.target = slot.ptr;
      break;
    case Slot::ListF64:
      frame.type = FrameType::ListF64;
      // The buffers are shared, so the mark records where this container's part begins. close()
      // takes everything from the mark on and cuts the buffer back to it.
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
      break;
    case Slot::TableF64:
      frame.type = FrameType::TableF64;
      frame.mark = packed_.size();
      // The series encoder carries state from one number to the next. Restarting it makes each
      // table's bytes independent of whatever was encoded before.
      series_.restart();
      break;
    case Slot::PackedF64:
      frame.type = FrameType::PackedF64;
      frame.mark = packed_.size();
      series_.restart();
      break;
    case Slot::TableAny:
    case Slot::OptTableAny:
      frame.type = FrameType::TableAny;
      frame.mark = any_.size();
      break;
    // An array in a number table has already returned above, so only an object gets here, and the
    // form check below rejects it.
    case Slot::RowF64: frame.type = FrameType::RowF64; break;
    case Slot::RowAny: frame.type = FrameType::RowAny; break;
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
  // Maps need an object and lists an array, so equal flags mean the wrong form: array with is_map,
  // or object without it. Records and any-JSON values accept both.
  if (!is_record && !is_any && array == is_map) return container_type_error(array, expected_text(slot.slot, slot.desc));
  if (!check_depth()) return false;
  // The element is created only after the form and depth checks, so a refused container adds
  // nothing to the list. Its address stays good while it is filled, because a sibling is appended
  // only after it closes.
  if (slot.slot == Slot::ElementRecord) frame.target = slot.desc->ops.list_emplace(slot.ptr);
  else if (slot.slot == Slot::OptTableAny) frame.target = &static_cast<std::optional<AnyTable>*>(slot.ptr)->emplace();
  else if (frame.target == nullptr) frame.target = slot.ptr;
  if (frame.type == FrameType::Any || frame.type == FrameType::RowAny)
    packed::put_any_code(any_, array || frame.type == FrameType::RowAny ? packed::kAnyArrayBegin : packed::kAnyObjectBegin);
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
    case FrameType::Any: {
      bool array = doc_[tell()] == ']';
      packed::put_any_code(any_, array ? packed::kAnyArrayEnd : packed::kAnyObjectEnd);
      // This branch returns by itself, so depth_ is lowered here for every bracket. For [[1]]
      // any_depth goes 1, 2, 1, 0, and the frame is removed only at 0.
      --depth_;
      if (--frame.any_depth > 0) return true;
      frames_.pop_back();
      // This must follow the pop: count_any_element() looks at the top frame, which has to be the
      // enclosing list by now.
      count_any_element();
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
      // Cutting back to the mark drops this list's numbers but keeps the buffer's capacity for the
      // next list.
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
      Access::bytes(list).assign(any_.view(frame.mark));
      Access::count(list) = frame.count;
      any_.resize(frame.mark);
      break;
    }
    case FrameType::RowF64:
      // The end mark is what separates rows in the packed bytes, so [[1,2],[3]] gets two of them.
      // The table's frame lies just below the row's, and its count rises to 2.
      packed::put_varint(packed_, packed::kRowEnd);
      series_.next_row();
      ++frames_[frames_.size() - 2].count;
      break;
    case FrameType::TableF64: {
      auto& table = *static_cast<NumberTable*>(frame.target);
      Access::bytes(table).assign(packed_.view(frame.mark));
      Access::count(table) = frame.count;
      packed_.resize(frame.mark);
      break;
    }
    case FrameType::PackedF64: {
      auto& list = *static_cast<NumberList*>(frame.target);
      Access::bytes(list).assign(packed_.view(frame.mark));
      Access::count(list) = frame.count;
      packed_.resize(frame.mark);
      break;
    }
    case FrameType::RowAny:
      packed::put_any_code(any_, packed::kAnyArrayEnd);
      ++frames_[frames_.size() - 2].count;
      break;
    case FrameType::TableAny: {
      auto& table = *static_cast<AnyTable*>(frame.target);
      Access::bytes(table).assign(any_.view(frame.mark));
      Access::count(table) = frame.count;
      any_.resize(frame.mark);
      break;
    }
    // Elements were built in place inside the target, so nothing is copied and only the
    // descriptor's finishing step is left.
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
  // frame refers to an entry of frames_, so the pop has to come after its last use.
  frames_.pop_back();
  --depth_;
  return true;
}

// A value of an AnyList or of an inner list of an AnyTable is complete.
void Reader::count_any_element() {
  Frame& list = frames_.back();
  // Inner lists of an AnyTable reach this too but are left uncounted; the table counts its rows
  // when they close.
  if (list.type == FrameType::ListAny) ++list.count;
}

void Reader::put_any_scalar(const Scalar& value) {
  switch (value.type) {
    case Scalar::Type::Null: packed::put_any_code(any_, packed::kAnyNull); break;
    case Scalar::Type::Bool: packed::put_any_code(any_, value.b ? packed::kAnyTrue : packed::kAnyFalse); break;
    case Scalar::Type::Int: packed::put_any_integer(any_, value.i); break;
    case Scalar::Type::Uint:
      // Integers above the int64_t maximum have their own encoding, so 18446744073709551615 keeps
      // its exact value and is not turned into a float.
      if (value.u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        packed::put_any_integer(any_, static_cast<int64_t>(value.u));
      else
        packed::put_any_big(any_, value.u);
      break;
    case Scalar::Type::Float: packed::put_any_float(any_, value.d); break;
    case Scalar::Type::String: packed::put_any_string(any_, value.s); break;
  }
}

// Offset of the first byte of the value whose event is being handled: the
// bytes since the previous event are blanks and at most one ',' or ':'.
size_t Reader::value_start() const {
  // With the text "[1, 5]", the event for 1 ended at offset 2. Skipping the comma and the blank
  // gives 4, the offset of the 5.
  size_t at = prev_end_;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (at < doc_.size() && blank(doc_[at])) ++at;
  if (at < doc_.size() && (doc_[at] == ',' || doc_[at] == ':')) ++at;
  while (at < doc_.size() && blank(doc_[at])) ++at;
  return at;
}

// ---- errors --------------------------------------------------------------------

bool Reader::fail(std::string message, size_t consumed) {
  // Returns false so that callers can write "return fail(...)"; that false travels up through the
  // handler and stops the parser.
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
      // A string that is not valid UTF-8 must not be quoted in a message. check_text() has then
      // already recorded its own error, which replaces the type error.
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

// The surplus value's start is used because a scalar has already been consumed at this point. The
// added 1 makes the position include its first byte.
bool Reader::trailing_error() { return fail("trailing characters", value_start() + 1); }

Error Reader::positioned(std::string_view message, size_t consumed) const {
  Position at = position_of(doc_, consumed);
  return Error{fmt::format("{} at line {} column {}", message, at.line, at.column)};
}

}  // namespace brenk::ei_json::detail
