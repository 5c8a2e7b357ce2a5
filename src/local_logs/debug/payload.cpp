// src/local_logs/debug/payload.cpp
// The full debug payload of one log, written as text straight from the
// reader's records.

#include <algorithm>
#include <cstdint>

#include "local_logs/debug/debug.h"
#include "local_logs/debug/text.h"
#include "support/files.h"
#include "support/unicode.h"

namespace brenk::local_logs {
namespace {

// A little more than one event costs in both documents together (about
// 710 bytes in real logs), so that the buffer is sized once: growing it
// would hold the old and the new block at the same time. Pages of the
// block that stay unwritten never become resident.
constexpr std::uint64_t kBytesPerEventEstimate = 800;

struct PayloadTooLarge {};

// Fresh pages of the text are faulted in a step ahead of the writing with
// one call each, instead of a trap per 4 KiB page, which costs about as
// much as writing the text. The step bounds what is faulted in but not yet
// written. (Huge pages would trap less, but on a machine whose memory is
// fragmented each one waits for the kernel to compact memory.) Any failure
// (an old kernel) leaves the pages to fault in as they are written.
constexpr std::size_t kPrefaultStep = 1U << 20;

}  // namespace

Result<std::vector<std::uint8_t>> build_debug_payload_text(const LogSource& source, std::uint64_t max_bytes) {
  auto log = read_debug_log(source.path);
  if (!log) return std::move(log).error();
  // A failing parser output fails the whole payload, so it is read before
  // anything is written.
  std::optional<SortedEiJson> ei_json;
  if (source.ei_json_path && !trim_unicode(*source.ei_json_path).empty()) {
    auto read = SortedEiJson::read(*source.ei_json_path);
    if (!read) return std::move(read).error();
    ei_json.emplace(std::move(read).value());
  }

  std::vector<std::uint8_t> text;
  text.reserve(std::min<std::uint64_t>(max_bytes, log->events.size() * kBytesPerEventEstimate + (1U << 20)));
  std::size_t faulted = 0;  // bytes of the block faulted in so far
  bool stopped = false;
  // Throws once the text would pass the limit, which ends the writing at
  // once instead of after millions of events; pieces that the writers
  // flush while they unwind are dropped.
  const TextSink sink = [&](std::string_view piece) {
    if (stopped) return;
    if (text.size() + piece.size() > max_bytes) {
      stopped = true;
      throw PayloadTooLarge{};
    }
    if (text.size() + piece.size() > faulted && text.size() + piece.size() <= text.capacity()) {
      faulted = std::min(text.capacity(), text.size() + piece.size() + kPrefaultStep);
      prefault_pages(text.data() + text.size(), faulted - text.size());
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
    text.insert(text.end(), bytes, bytes + piece.size());
  };
  try {
    evtc::JsonWriter out(sink);
    out.begin_object();
    write_source_keys(out, source);
    out.key("evtcParseRaw");
    evtc::write_raw_document(out, *log);
    out.key("evtcParseTransformed");
    evtc::write_classified_document(out, *log);
    out.key("eliteInsightsJson");
    if (ei_json) {
      out.flush();
      ei_json->write(sink);
    } else {
      out.null();
    }
    out.end_object();
    out.flush();
  } catch (const PayloadTooLarge&) {
    return make_error("Debug payload of '{}' is too large to show (more than {} MiB)", source.path, max_bytes >> 20);
  }
  return text;
}

}  // namespace brenk::local_logs
