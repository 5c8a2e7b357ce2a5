// fuzz/evtc/evtc_reader_fuzz.cpp
// Any bytes, read as a plain log and as a zipped log; whatever reads is
// classified and written as both documents. Nothing may crash, leak, read
// out of bounds or take more memory than the size limit allows.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "evtc/evtc.h"

namespace {

using namespace brenk::evtc;

void exercise(const ParsedEvtc& log) {
  std::size_t written = 0;
  JsonWriter out([&written](std::string_view piece) { written += piece.size(); });
  write_raw_document(out, log);
  write_classified_document(out, log);
  for (const EvtcAgent& agent : log.agents) (void)agent_class(agent);
}

void read_both_ways(std::string_view input) {
  ReadOptions options;
  options.max_decompressed_bytes = 32U << 20;  // keeps each run small
  {
    MemoryReader reader(input);
    auto log = parse_evtc_stream(reader);
    if (log) {
      exercise(*log);
    } else {
      (void)format_evtc_error(log.error());
    }
  }
  {
    MemoryReader reader(input);
    auto log = parse_zevtc(reader, options);
    if (log) {
      exercise(*log);
    } else {
      (void)format_evtc_error(log.error());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  read_both_ways({reinterpret_cast<const char*>(data), size});
  return 0;
}
