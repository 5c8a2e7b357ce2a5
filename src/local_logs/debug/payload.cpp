// src/local_logs/debug/payload.cpp
// The full debug payload of one log, written as text straight from the
// reader's records.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "local_logs/debug/debug.h"
#include "local_logs/debug/text.h"
#include "support/unicode.h"

namespace brenk::local_logs {
namespace {

// A little more than one event costs in both documents together (about
// 710 bytes in real logs), so that the buffer is sized once: growing it
// would hold the old and the new block at the same time. Pages of the
// block that stay unwritten never become resident.
constexpr std::uint64_t kBytesPerEventEstimate = 800;

struct PayloadTooLarge {};

// Filling hundreds of MiB on 4 KiB pages costs about as much in page
// faults as writing the text, so the block asks for huge pages. A block
// this large is always a mapping of its own (malloc maps everything past
// 32 MiB), so the advice reaches nothing else; it is only advice, and
// without transparent huge pages nothing changes.
constexpr std::size_t kHugePage = 2U << 20;
constexpr std::size_t kOwnMappingBytes = 32U << 20;

void advise_huge_pages(void* data, std::size_t bytes) {
  if (bytes < kOwnMappingBytes) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  const std::uintptr_t end = (start + bytes) & ~(std::uintptr_t{kHugePage} - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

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
  advise_huge_pages(text.data(), text.capacity());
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
