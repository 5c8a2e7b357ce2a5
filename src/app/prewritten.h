// src/app/prewritten.h
//
// Answers whose JSON text a command wrote itself. A debug payload of a big
// log is hundreds of MiB of text; as a value tree it would cost several
// times that again, and dumping the tree would copy it once more. Such an
// answer travels as a JSON binary value of a subtype of its own holding the
// finished text, which the dispatcher hands on untouched and every place that
// writes an answer out (the bridge, brenk-invoke) copies as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brenk::app {

//! The binary subtype that marks pre-written JSON text.
inline constexpr std::uint64_t kPrewrittenJsonSubtype = 0x6a73;

//! An answer holding `text`, which must be one complete JSON value in
//! valid UTF-8. Works for nlohmann::json and nlohmann::ordered_json.
template <class J = nlohmann::ordered_json>
J prewritten_answer(std::vector<std::uint8_t> text) {
  return J::binary(std::move(text), kPrewrittenJsonSubtype);
}

//! The pre-written text of `answer`, or none for an ordinary value.
template <class J>
std::optional<std::string_view> prewritten_text(const J& answer) {
  if (!answer.is_binary()) return std::nullopt;
  const auto& bytes = answer.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kPrewrittenJsonSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

//! Moves a pre-written answer from one JSON type to another without copying
//! its text; ordinary values are converted as nlohmann converts them.
template <class To, class From>
To convert_answer(From&& answer) {
  if (prewritten_text(answer)) {
    std::vector<std::uint8_t>& bytes = answer.get_binary();
    return To::binary(std::move(bytes), kPrewrittenJsonSubtype);
  }
  return To(answer);
}

//! The answer as compact JSON text: pre-written text as it is, any other
//! value dumped (invalid UTF-8 in texts replaced).
template <class J>
std::string answer_text(const J& answer) {
  if (auto text = prewritten_text(answer)) return std::string(*text);
  return answer.dump(-1, ' ', false, J::error_handler_t::replace);
}

}  // namespace brenk::app
