// fuzz/evtc/evtc_fuzz_seeds.cpp
// Writes a starting corpus for evtc_reader_fuzz into the given folder: small
// plain logs with every kind of event, and the same in ZIPs of each method.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "evtc_fixture/evtc_fixture.h"

using namespace brenk::evtc;

// Builds two plain logs, one by hand and one from the fixture's generator, then writes each as it
// is and wrapped in ZIPs, so the fuzzer starts from input that reaches both readers. The folder is
// created when absent, and files of the same name are replaced.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: evtc_fuzz_seeds <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  auto write = [&folder](const std::string& name, const std::string& bytes) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };

  fixture::EvtcBuilder every_kind;
  every_kind.agent(fixture::player(1, 7, 66, "Seed", ":Seed.1234", 1)).skill(2, "Seed skill");
  // Covers the state change values 0 to 71. Time and value repeat the number and every third event
  // sets buff: s = 3 gives time 3, value 3, buff 1, while s = 4 gives buff 0.
  for (int s = 0; s < 72; ++s) {
    RawEvent e = fixture::state_change(static_cast<std::uint8_t>(s));
    e.time = static_cast<std::uint64_t>(s);
    e.value = s;
    e.buff = s % 3 == 0 ? 1 : 0;
    every_kind.event(e);
  }
  const std::string plain = every_kind.bytes();
  const std::string mixed = fixture::synthetic_log(300, 7);
  write("every-kind.evtc", plain);
  write("mixed.evtc", mixed);
  write("stored.zevtc", fixture::make_zip({{"a", plain, fixture::ZipMethod::Stored}}));
  write("deflate.zevtc", fixture::make_zip({{"a", mixed, fixture::ZipMethod::Deflate}}));
  write("zstd.zevtc", fixture::make_zip({{"a", mixed, fixture::ZipMethod::Zstd, true}}));
  // An empty directory entry comes first, so here the log is not the archive's first entry.
  write("two-entries.zevtc", fixture::make_zip({{"dir/", ""}, {"b", plain, fixture::ZipMethod::Zstd}}));
  return 0;
}
