// tools/ei_json_gen/ei_json_gen.h
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A generator of documents shaped like the Elite Insights parser's JSON
// output for a raid boss: the root fields, players with their statistics,
// per-second series, buffs, rotation, damage distributions and replay data,
// a target, phases, mechanics and the skill, buff and damage-modifier maps.
// Written the way the parser writes JSON: compact, nulls left out,
// non-ASCII and " & ' + < > escaped as \uXXXX, whole floats without a
// fraction, -0 where a float is negative zero.
namespace brenk::ei_json_gen {

struct Player {
  std::string account;     // "Name.1234"
  std::string name;        // character name, may hold non-ASCII letters
  std::string profession;  // elite specialisation or profession
  int64_t group = 1;
  std::string guild_id;    // empty: the member is left out
  bool commander = false;
};

struct Options {
  //! Wanted size of the document in bytes; 0 keeps the size that
  //! `duration_s` gives. The fight is lengthened or shortened to come close;
  //! ten players over a short fight already take about 4 MB.
  size_t target_bytes = 0;
  //! Fight length in seconds when target_bytes is 0.
  int duration_s = 300;
  //! Players; empty gives `player_count` generated players.
  std::vector<Player> players;
  int player_count = 10;
  int phases = 6;
  uint64_t seed = 1;
  std::string fight_name = "Vale Guardian";
  int64_t trigger_id = 15438;
  int64_t ei_encounter_id = 131329;
  bool success = true;
  bool is_cm = false;
  std::string time_start_std = "2024-03-01 20:52:38 +01:00";
  std::string recorded_by;  // empty: the first player's name
  int64_t gw2_build = 158986;
};

//! The default roster: ten players in two groups with their professions,
//! one commander, guild ids, and names that need escaping.
std::vector<Player> default_players(int count);

//! The whole document as one string.
std::string generate(const Options& options);

}  // namespace brenk::ei_json_gen
