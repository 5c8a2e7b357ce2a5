// tools/ei_json_gen/writer.h
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brenk::ei_json_gen {

//! A compact JSON writer that writes numbers and texts the way the parser's
//! serializer does (see ei_json_gen.h).
class Writer {
 public:
  // Appends to the caller's string, which must outlive the writer.
  explicit Writer(std::string& out) : out_(out) {}

  // The comma belongs to the enclosing container, so separate() runs before the new level is
  // pushed.
  void begin_object() { separate(); out_ += '{'; first_.push_back(true); }
  void end_object() { out_ += '}'; first_.pop_back(); }
  void begin_array() { separate(); out_ += '['; first_.push_back(true); }
  void end_array() { out_ += ']'; first_.pop_back(); }
  // The name is copied without escaping, so it must hold no quote, backslash or control character.
  void key(std::string_view name) {
    separate();
    out_ += '"';
    out_ += name;
    out_ += "\":";
    after_key_ = true;
  }
  void integer(int64_t value) {
    separate();
    // The longest int64_t takes 20 characters with its sign.
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out_.append(buffer, end);
  }
  //! Shortest text that reads back exactly; a whole float has no fraction.
  void number(double value) {
    separate();
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out_.append(buffer, end);
  }
  void boolean(bool value) { separate(); out_ += value ? "true" : "false"; }
  void text(std::string_view value);

  // Members in one call.
  void member(std::string_view name, int64_t value) { key(name); integer(value); }
  // Without this overload an int would be ambiguous between int64_t, double and bool.
  void member(std::string_view name, int value) { key(name); integer(value); }
  void member(std::string_view name, double value) { key(name); number(value); }
  void member(std::string_view name, bool value) { key(name); boolean(value); }
  void member(std::string_view name, std::string_view value) { key(name); text(value); }
  // Without this overload a literal would convert to bool and be written as true.
  void member(std::string_view name, const char* value) { key(name); text(value); }

 private:
  // A value after a key takes no comma, nor does the first item of a container or anything at top
  // level.
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!first_.empty()) {
      if (!first_.back()) out_ += ',';
      first_.back() = false;
    }
  }
  std::string& out_;
  // One flag per open container, true until its first item is written.
  std::vector<bool> first_;
  bool after_key_ = false;
};

}  // namespace brenk::ei_json_gen
