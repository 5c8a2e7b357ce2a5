// tools/evtc_fixture/synthetic_main.cpp
//
// Writes one synthetic zipped combat log of a given number of events, for
// the benches that need a large log in a real data folder.
//
//   brenk-evtc-synthetic OUT.zevtc EVENTS [SEED]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "evtc_fixture/evtc_fixture.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: brenk-evtc-synthetic OUT.zevtc EVENTS [SEED]\n");
    return 2;
  }
  const auto events = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
  const auto seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1ULL;
  namespace fx = brenk::evtc::fixture;
  const std::string bytes = fx::make_zip({{"20230716-201500", fx::synthetic_log(events, seed)}});
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "brenk-evtc-synthetic: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
