// src/evtc/json_writer.h
//
// A streaming JSON writer: text goes out in pieces as it is produced, so a
// document of millions of events never exists as a tree in memory. Included
// through evtc/evtc.h.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace brenk::evtc {

//! Writes compact JSON. The caller gives the structure (keys in the order it
//! wants them); the writer places commas, escapes strings and formats
//! numbers. Not thread-safe; one writer per document.
class JsonWriter {
 public:
  //! Receives the text in pieces of up to about 64 KiB, in order.
  using Sink = std::function<void(std::string_view)>;

  explicit JsonWriter(Sink sink);
  //! Appends the text to `target` (on flush() and at the end).
  explicit JsonWriter(std::string& target);
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;
  //! Flushes what is left.
  ~JsonWriter();

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  //! An object key; `name` must be plain text that needs no escaping.
  void key(std::string_view name) {
    ensure(name.size() + 4);
    if (comma_) *cur_++ = ',';
    *cur_++ = '"';
    cur_ = copy(cur_, name);
    *cur_++ = '"';
    *cur_++ = ':';
    comma_ = false;
  }

  void null() { literal("null"); }
  void boolean(bool value) { literal(value ? std::string_view("true") : std::string_view("false")); }

  template <std::integral T>
    requires(!std::same_as<T, bool>)
  void number(T value) {
    ensure(24);
    if (comma_) *cur_++ = ',';
    cur_ = std::to_chars(cur_, cur_ + 22, value).ptr;
    comma_ = true;
  }
  //! The shortest text that reads back as the same float; null when the
  //! value is infinite or NaN.
  void number(float value);

  //! A string value; `text` must be valid UTF-8 (control characters and the
  //! quote and backslash are escaped, everything else written as is).
  void string(std::string_view text);

  //! Pre-formatted JSON written as one value.
  void raw_value(std::string_view json) { literal(json); }

  //! Hands everything written so far to the sink.
  void flush();

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  static char* copy(char* out, std::string_view text) {
    for (char c : text) *out++ = c;
    return out;
  }
  void ensure(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - cur_) < bytes) flush();
  }
  void open(char bracket) {
    ensure(2);
    if (comma_) *cur_++ = ',';
    *cur_++ = bracket;
    comma_ = false;
  }
  void close(char bracket) {
    ensure(1);
    *cur_++ = bracket;
    comma_ = true;
  }
  void literal(std::string_view text);

  Sink sink_;
  std::unique_ptr<char[]> buffer_;
  char* cur_;
  char* end_;
  bool comma_ = false;
};

}  // namespace brenk::evtc
