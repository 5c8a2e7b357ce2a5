// tools/ei_json_gen/content.h
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ei_json_gen/ei_json_gen.h"
#include "ei_json_gen/writer.h"

namespace brenk::ei_json_gen {

//! One document's content, drawn from a seeded generator.
class Content {
 public:
  // The durations used here are whole seconds, while most of the times written to the document are
  // milliseconds, so the writers multiply by 1000.
  Content(const Options& options, int duration_s);
  void write(Writer& w);

 private:
  struct Phase {
    int start_s;
    int end_s;
    std::string name;
  };

  // Deterministic draws (splitmix64).
  uint64_t next();
  int64_t uniform(int64_t lo, int64_t hi);  // [lo, hi]
  double real(double lo, double hi);

  void write_root_fields(Writer& w);
  void write_phases(Writer& w);
  void write_target(Writer& w);
  void write_player(Writer& w, size_t index);
  void write_player_stats(Writer& w);
  void write_player_series(Writer& w);
  void write_player_buffs(Writer& w);
  void write_player_rotation(Writer& w);
  void write_replay(Writer& w);
  void write_mechanics(Writer& w);
  void write_maps(Writer& w);

  void cumulative_series(Writer& w, int64_t per_second);  // one list per phase
  void state_series(Writer& w, int changes, int64_t lo, int64_t hi);
  void damage_dist(Writer& w, int entries);
  void buff_data_map(Writer& w, std::string_view name, int sources);
  int phase_seconds(const Phase& phase) const { return phase.end_s - phase.start_s; }

  Options options_;
  int duration_s_;
  // The generator's only state. Adding, removing or reordering a draw shifts the figures that
  // follow it, even for the same seed.
  uint64_t state_;
  // Lists that hold one item per phase take their length and order from this.
  std::vector<Phase> phases_;
  // Needs at least ten ids: write_player reads the first ten directly, and other writers divide by
  // the size.
  std::vector<int64_t> skill_ids_;
  std::vector<int64_t> boon_ids_;
  std::vector<int64_t> condition_ids_;
};

}  // namespace brenk::ei_json_gen
