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
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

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
    // Text goes through a local pointer: a store through char* may alias
    // the members, so writing through cur_ itself would reload it after
    // every byte.
    ensure(name.size() + 4);
    char* p = cur_;
    if (comma_) *p++ = ',';
    *p++ = '"';
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    p[0] = '"';
    p[1] = ':';
    cur_ = p + 2;
    comma_ = false;
  }

  void null() { literal("null"); }
  void boolean(bool value) { literal(value ? std::string_view("true") : std::string_view("false")); }

  template <std::integral T>
    requires(!std::same_as<T, bool>)
  void number(T value) {
    ensure(24);
    char* p = cur_;
    if (comma_) *p++ = ',';
    cur_ = put_integer(p, value);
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

  // Fixed shapes written in one step, for records written by the million:
  // reserve() gives room for `bytes` (the separating comma already placed),
  // the caller writes at most that much with the put_* helpers and hands
  // back the end with commit(), which ends one value.
  static constexpr std::size_t kMaxReserve = 4096;
  char* reserve(std::size_t bytes) {
    ensure(bytes + 1);
    char* p = cur_;
    if (comma_) *p++ = ',';
    return p;
  }
  void commit(char* end) {
    cur_ = end;
    comma_ = true;
  }
  //! `text` as it is; N includes the literal's terminating NUL.
  template <std::size_t N>
  static char* put_literal(char* out, const char (&text)[N]) {
    std::memcpy(out, text, N - 1);
    return out + (N - 1);
  }
  //! An integer in decimal, as number() writes it (at most 20 characters).
  template <std::integral T>
  static char* put_integer(char* out, T value) {
    // Most fields of a record are small; a negative value turns huge here.
    if (static_cast<std::make_unsigned_t<T>>(value) < 10U) {
      *out = static_cast<char>('0' + value);
      return out + 1;
    }
    return std::to_chars(out, out + 22, value).ptr;
  }

  //! The text written since the last flush() or discard(), still in the
  //! writer's buffer. A value longer than the buffer has gone to the sink
  //! in part.
  std::string_view pending() const { return {buffer_.get(), static_cast<std::size_t>(cur_ - buffer_.get())}; }
  //! Drops the pending text unsent and starts a fresh list of values (no
  //! comma before the next one).
  void discard() {
    cur_ = buffer_.get();
    comma_ = false;
  }
  //! The next value follows one written elsewhere: a comma goes first.
  void continue_list() { comma_ = true; }

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  void ensure(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - cur_) < bytes) flush();
  }
  void open(char bracket) {
    ensure(2);
    char* p = cur_;
    if (comma_) *p++ = ',';
    *p = bracket;
    cur_ = p + 1;
    comma_ = false;
  }
  void close(char bracket) {
    ensure(1);
    *cur_ = bracket;
    ++cur_;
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
