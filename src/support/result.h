// src/support/result.h
#pragma once

#include <cassert>
#include <type_traits>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace brenk {

//! A failure meant for the user: the text is what the front end shows, and
//! tests compare it exactly. Machine-readable prefixes (LOG_SOURCE_MISSING)
//! are part of the text.
struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}

  //! "<context>: <message>", the wording used when a lower layer's failure
  //! is passed up ("Failed to open settings.json: No such file").
  [[nodiscard]] Error prefixed(std::string_view context) const {
    return Error{fmt::format("{}: {}", context, message)};
  }
  bool operator==(const Error&) const = default;
};

//! Builds an Error from a format string.
template <typename... Args>
[[nodiscard]] Error make_error(fmt::format_string<Args...> format, Args&&... args) {
  return Error{fmt::format(format, std::forward<Args>(args)...)};
}

//! Tag type so that `return fail("...")` reads naturally.
struct Unexpected {
  Error error;
};
template <typename... Args>
[[nodiscard]] Unexpected fail(fmt::format_string<Args...> format, Args&&... args) {
  return Unexpected{Error{fmt::format(format, std::forward<Args>(args)...)}};
}
[[nodiscard]] inline Unexpected fail(Error error) { return Unexpected{std::move(error)}; }

//! A value or an error: an Error (text for the user) unless a reader needs
//! a structured one (the combat-log reader's EvtcError). The member names
//! follow std::expected so that the type can be swapped once the project
//! moves to C++23.
template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  //! From a value of another type that converts to T (`return "text";`,
  //! `return std::nullopt;`, a nlohmann::json into an ordered_json answer).
  template <typename U,
            typename = std::enable_if_t<std::is_convertible_v<U&&, T> && !std::is_same_v<std::decay_t<U>, T> &&
                                        !std::is_same_v<std::decay_t<U>, Result> &&
                                        !std::is_same_v<std::decay_t<U>, E> &&
                                        !std::is_same_v<std::decay_t<U>, Unexpected>>>
  Result(U&& value) : data_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT
  //! From a Result of another value type that converts to T.
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U, T> && !std::is_same_v<U, T>>>
  Result(Result<U, E> other)  // NOLINT
      : data_(other ? std::variant<T, E>(std::in_place_index<0>, T(std::move(other).value()))
                    : std::variant<T, E>(std::in_place_index<1>, std::move(other).error())) {}
  Result(Unexpected failure) requires std::is_same_v<E, Error>  // NOLINT
      : data_(std::in_place_index<1>, std::move(failure.error)) {}
  Result(E error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  [[nodiscard]] bool has_value() const noexcept { return data_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(data_); }
  const T& value() const& { assert(has_value()); return std::get<0>(data_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const E& error() const& { assert(!has_value()); return std::get<1>(data_); }
  E&& error() && { assert(!has_value()); return std::get<1>(std::move(data_)); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> data_;
};

//! Result of an operation with no value.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(Unexpected failure) requires std::is_same_v<E, Error>  // NOLINT
      : error_(std::move(failure.error)), failed_(true) {}
  Result(E error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  [[nodiscard]] bool has_value() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const { assert(has_value()); }
  const E& error() const& { assert(failed_); return error_; }
  E&& error() && { assert(failed_); return std::move(error_); }

 private:
  E error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace brenk

//! Returns the error of `expr` (a Result) from the enclosing function.
#define BRENK_TRY(expr)                                   \
  do {                                                    \
    auto&& brenk_try_result_ = (expr);                    \
    if (!brenk_try_result_) return ::brenk::fail(std::move(brenk_try_result_).error()); \
  } while (false)
