// src/app/args.h
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/result.h"

// Argument decoding for command bodies. Arguments arrive as one JSON object
// of camelCase members; a required member that is missing or a member of the
// wrong type ends the call before the body runs, with the texts the front
// end knows:
//   invalid args `{key}` for command `{command}`: {decoder message}
//   ... whose message for a missing member is "command {command} missing required key {key}".
namespace brenk::app {

//! "invalid args `{key}` for command `{command}`: {message}".
inline Error invalid_args(std::string_view key, std::string_view command, std::string_view message) {
  return make_error("invalid args `{}` for command `{}`: {}", key, command, message);
}

//! How a JSON value is named in decoder messages: "integer `5`",
//! "string \"x\"", "boolean `true`", "floating point `1.5`", "null", "map",
//! "sequence".
std::string describe_json_value(const nlohmann::json& value);

//! "invalid type: {described value}, expected {expected}".
inline std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

//! Decodes one argument value into T; the error text is the decoder's
//! message (without the "invalid args" frame). Specialise for an area's own
//! argument types; the fallback uses nlohmann's from_json.
template <class T, class Enable = void>
struct ArgDecoder {
  static Result<T> decode(const nlohmann::json& value) {
    try {
      return value.get<T>();
    } catch (const nlohmann::json::exception& e) {
      // nlohmann prefixes "[json.exception.type_error.302] "; keep the reason.
      std::string_view text = e.what();
      if (auto pos = text.find("] "); pos != std::string_view::npos) text.remove_prefix(pos + 2);
      return Error(std::string(text));
    }
  }
};

template <>
struct ArgDecoder<nlohmann::json> {
  static Result<nlohmann::json> decode(const nlohmann::json& value) { return value; }
};

template <>
struct ArgDecoder<std::string> {
  static Result<std::string> decode(const nlohmann::json& value) {
    if (!value.is_string()) return Error(invalid_type(value, "a string"));
    return value.get<std::string>();
  }
};

template <>
struct ArgDecoder<bool> {
  static Result<bool> decode(const nlohmann::json& value) {
    if (!value.is_boolean()) return Error(invalid_type(value, "a boolean"));
    return value.get<bool>();
  }
};

template <>
struct ArgDecoder<double> {
  static Result<double> decode(const nlohmann::json& value) {
    if (!value.is_number()) return Error(invalid_type(value, "f64"));
    return value.get<double>();
  }
};

//! Integers: JSON integers within the type's range; fractions and other
//! kinds are refused like serde does ("expected i64", "expected u32").
template <class T>
struct ArgDecoder<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr const char* type_name() {
    if constexpr (std::is_signed_v<T>) {
      return sizeof(T) == 8 ? "i64" : sizeof(T) == 4 ? "i32" : sizeof(T) == 2 ? "i16" : "i8";
    } else {
      return sizeof(T) == 8 ? "u64" : sizeof(T) == 4 ? "u32" : sizeof(T) == 2 ? "u16" : "u8";
    }
  }
  static Result<T> decode(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
      auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return make_error("invalid value: integer `{}`, expected {}", v, type_name());
      }
      return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
      auto v = value.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (v < 0) return make_error("invalid value: integer `{}`, expected {}", v, type_name());
      } else {
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
          return make_error("invalid value: integer `{}`, expected {}", v, type_name());
        }
      }
      return static_cast<T>(v);
    }
    return Error(invalid_type(value, type_name()));
  }
};

template <class T>
struct ArgDecoder<std::vector<T>> {
  static Result<std::vector<T>> decode(const nlohmann::json& value) {
    if (!value.is_array()) return Error(invalid_type(value, "a sequence"));
    std::vector<T> items;
    items.reserve(value.size());
    for (const auto& element : value) {
      auto item = ArgDecoder<T>::decode(element);
      if (!item) return std::move(item).error();
      items.push_back(std::move(*item));
    }
    return items;
  }
};

template <class T>
struct ArgDecoder<std::optional<T>> {
  static Result<std::optional<T>> decode(const nlohmann::json& value) {
    if (value.is_null()) return std::optional<T>();
    auto inner = ArgDecoder<T>::decode(value);
    if (!inner) return std::move(inner).error();
    return std::optional<T>(std::move(*inner));
  }
};

//! A required argument. Missing: "invalid args `{key}` for command
//! `{command}`: command {command} missing required key {key}". A JSON null
//! is a present value (accepted only where T accepts null).
template <class T>
Result<T> arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end()) {
    return invalid_args(key, command, fmt::format("command {} missing required key {}", command, key));
  }
  auto value = ArgDecoder<T>::decode(*it);
  if (!value) return invalid_args(key, command, value.error().message);
  return value;
}

//! A required text argument that names a file or folder. The system's calls
//! end a path at its first NUL byte, so a path holding one would be checked
//! as one file and stored as another: such a path is refused as a whole
//! with "Invalid path: contains a NUL character".
inline Result<std::string> path_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
  auto path = arg<std::string>(args, command, key);
  if (path && path->find('\0') != std::string::npos) return Error("Invalid path: contains a NUL character");
  return path;
}

//! An optional argument: missing or null gives none.
template <class T>
Result<std::optional<T>> opt_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
  if (!args.is_object()) return std::optional<T>();
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<T>();
  auto value = ArgDecoder<T>::decode(*it);
  if (!value) return invalid_args(key, command, value.error().message);
  return std::optional<T>(std::move(*value));
}

}  // namespace brenk::app
