// fuzz/ei_json/ei_json_fuzz_seeds.cpp
// Writes a starting corpus for ei_json_fuzz: small generated reports and
// hand-made documents that reach the array form, maps, nulls, errors and
// the forms of numbers.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ei_json_gen/ei_json_gen.h"

// Collects the documents in memory first, hand-made ones and then generated ones, and writes each
// to seed_<index>.json in the folder given as the only argument. A wrong argument count ends with
// code 2 before anything is created. Running it again on the same folder overwrites files of the
// same name.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ei_json_fuzz_seeds <corpus-dir>\n";
    return 2;
  }
  std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  // The position in this list becomes the file number: the ten documents here are seed_0 to
  // seed_9. Literals without a comma between them join into one document, as in the last entry.
  std::vector<std::string> seeds = {
      "{}", "[]", "[true, 5]", R"({"presentInstanceBuffs": null})",
      R"({"players": [["A.1", [[1,2]], [1.5], [], [], [null, "x", {}], [{"id": 1, "buffData": [[{}, {}, {"a": 1}, {}, {}, 50, {}, 75, {}, 12]]}]]]})",
      R"({"skillMap": {"s1": [true], "s1": {"name": "x"}}, "buffMap": {"b1": ["Boon", true]}})",
      R"({"targets": [{"id": "NaN", "buffs": [{"statesPerSource": {"a": [[1, 2]]}}], "buffVolumes": [[[[1, {}, 2, [], 3]]]]}]})",
      R"({"phases": [[true, 1500, "p", "", [null, "t", {"a": [1]}], 0, [1, 2.5], {"k": "v"}, [0]]]})",
      R"({"personalBuffs": {"Tempest": [1, 2], "Firebrand": []}, "triggerID": -0})",
      // Numbers of every form the scanner tells apart.
      R"({"players": [{"damage1S": [[0, -0, 1.50, 0.001, 12345678, 123456789.12345678, 12345678901234567890,)"
      R"( 1e308, 2.4e-324, 0.21279710043708590940E-330, -9223372036854775809, 9007199254740.99]],)"
      R"( "activeTimes": [1E+2, -0.0, 9007199254740993, 0.000000000000001]}], "targets": [{"id": 0e400}],)"
      R"( "gW2Build": -2147483649, "arcRevision": 9223372036854775807})",
  };
  // The player count also serves as the seed, so the two reports differ in both; they become
  // seed_10 and seed_11.
  for (int players : {1, 2}) {
    brenk::ei_json_gen::Options options;
    options.duration_s = 10;
    options.player_count = players;
    options.phases = 2;
    options.seed = static_cast<uint64_t>(players);
    seeds.push_back(brenk::ei_json_gen::generate(options));
  }
  for (size_t i = 0; i < seeds.size(); ++i) {
    // Binary mode keeps the bytes as they are on platforms that would otherwise translate line
    // ends.
    std::ofstream file(dir / ("seed_" + std::to_string(i) + ".json"), std::ios::binary);
    file << seeds[i];
  }
  return 0;
}
