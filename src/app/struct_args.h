// src/app/struct_args.h
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/args.h"

// Decoding of a record argument (a command's `input`) the way the front
// end's JSON reader decodes a struct: a JSON object whose members are matched
// by exact key, or an array of the members' values in declared order.
namespace brenk::app {

//! One member of a record: its key, whether it must be present in the object
//! form, and how its value (JSON null included) is read.
struct StructField {
  std::string_view key;
  bool required = true;
  std::function<Status(const nlohmann::json&)> read;
};

//! Reads `value` as the record `name` with `fields` in declared order; the
//! message is the decoder's, without the "invalid args" frame:
//! - object: members read in the object's key order (unknown keys skipped),
//!   then "missing field `{key}`" for the first required member absent;
//! - array: element i is field i; too few: "invalid length {n}, expected
//!   struct {name} with {k} elements"; too many: "invalid length {n},
//!   expected fewer elements in array";
//! - anything else: "invalid type: {value}, expected struct {name}".
Status read_struct(const nlohmann::json& value, std::string_view name, const std::vector<StructField>& fields);

//! A field reader that decodes with ArgDecoder<T> into `target`.
template <class T>
std::function<Status(const nlohmann::json&)> read_into(T& target) {
  return [&target](const nlohmann::json& value) -> Status {
    auto decoded = ArgDecoder<T>::decode(value);
    if (!decoded) return fail(std::move(decoded).error());
    target = std::move(*decoded);
    return {};
  };
}

//! A required `input` argument decoded with `decode`, framed as
//! "invalid args `{key}` for command `{command}`: {message}".
template <class T, class Decode>
Result<T> struct_arg(const nlohmann::json& args, std::string_view command, std::string_view key, Decode decode) {
  auto raw = arg<nlohmann::json>(args, command, key);
  if (!raw) return std::move(raw).error();
  Result<T> decoded = decode(*raw);
  if (!decoded) return invalid_args(key, command, decoded.error().message);
  return decoded;
}

}  // namespace brenk::app
