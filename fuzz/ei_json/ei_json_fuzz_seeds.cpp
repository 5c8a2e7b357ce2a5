// fuzz/ei_json/ei_json_fuzz_seeds.cpp
// Writes a starting corpus for ei_json_fuzz: small generated reports and
// hand-made documents that reach the array form, maps, nulls and errors.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ei_json_gen/ei_json_gen.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ei_json_fuzz_seeds <corpus-dir>\n";
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  std::vector<std::string> seeds = {
      "{}", "[]", "[true, 5]", R"({"presentInstanceBuffs": null})",
      R"({"players": [["A.1", [[1,2]], [1.5], [], [], [null, "x", {}], [{"id": 1, "buffData": [[{}, {}, {"a": 1}, {}, {}, 50, {}, 75, {}, 12]]}]]]})",
      R"({"skillMap": {"s1": [true], "s1": {"name": "x"}}, "buffMap": {"b1": ["Boon", true]}})",
      R"({"targets": [{"id": "NaN", "buffs": [{"statesPerSource": {"a": [[1, 2]]}}], "buffVolumes": [[[[1, {}, 2, [], 3]]]]}]})",
      R"({"phases": [[true, 1500, "p", "", [null, "t", {"a": [1]}], 0, [1, 2.5], {"k": "v"}, [0]]]})",
      R"({"personalBuffs": {"Tempest": [1, 2], "Firebrand": []}, "triggerID": -0})",
  };
  for (int players : {1, 2}) {
    brenk::ei_json_gen::Options options;
    options.duration_s = 10;
    options.player_count = players;
    options.phases = 2;
    options.seed = static_cast<uint64_t>(players);
    seeds.push_back(brenk::ei_json_gen::generate(options));
  }
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream file(dir / ("seed_" + std::to_string(i) + ".json"), std::ios::binary);
    file << seeds[i];
  }
  return 0;
}
