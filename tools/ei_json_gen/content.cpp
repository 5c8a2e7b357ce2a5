// tools/ei_json_gen/content.cpp
// The root, phases, target, mechanics and description maps of a document.
#include "ei_json_gen/content.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace brenk::ei_json_gen {

// Keeps its own copy of the options, so filling in the defaults below leaves the caller's object
// alone. The random state depends on the seed alone, so equal options and duration replay the same
// sequence of draws.
Content::Content(const Options& options, int duration_s)
    : options_(options), duration_s_(duration_s), state_(options.seed * 0x9E3779B97F4A7C15ull + 1) {
  if (options_.players.empty()) options_.players = default_players(options_.player_count);
  // Must follow the player default above, because the fallback recorder is the first entry of that
  // list.
  if (options_.recorded_by.empty() && !options_.players.empty()) options_.recorded_by = options_.players[0].name;
  // Phase 0 is the whole fight; the others split it in turn.
  int count = std::max(options_.phases, 1);
  phases_.push_back({0, duration_s_, "Full Fight"});
  // With a count of 1 the loop never runs, so the divisor count - 1 is never zero. Multiplying
  // before dividing makes each phase start where the previous one ends and the last one end
  // exactly at the duration. For 300 s and 4 phases this gives 0-100 "Phase 1", 100-200 "Split 1"
  // and 200-300 "Phase 2".
  for (int i = 1; i < count; ++i) {
    int start = duration_s_ * (i - 1) / (count - 1);
    int end = duration_s_ * i / (count - 1);
    phases_.push_back({start, end, i % 2 ? fmt::format("Phase {}", (i + 1) / 2) : fmt::format("Split {}", i / 2)});
  }
  // Forty ids, 9000 to 10443. write_maps describes exactly this many from the list before it makes
  // up its own, so the two counts must change together.
  for (int i = 0; i < 40; ++i) skill_ids_.push_back(9000 + i * 37);
  // The twelve entries here and the ten below are matched by the fixed bounds 12 and 22 in
  // write_maps.
  boon_ids_ = {740, 725, 1187, 30328, 717, 718, 726, 743, 1122, 719, 26980, 873};
  condition_ids_ = {736, 737, 723, 861, 738, 742, 721, 791, 27705, 722};
}

// One SplitMix64 step: the state advances by a constant and the result is a mixed copy of it. The
// unsigned arithmetic wraps by design. Every draw moves the shared state, so adding or removing
// one changes the values drawn after it.
uint64_t Content::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Both ends are included: uniform(0, 3) takes the remainder by 4 and yields 0 to 3. hi must not be
// below lo; with hi equal to lo - 1 the divisor would be zero.
int64_t Content::uniform(int64_t lo, int64_t hi) {
  return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
}

// Dropping 11 bits leaves 53, which a double holds exactly; dividing by 2^53 gives a fraction from
// 0 up to but not including 1. The rounding afterwards can still reach hi, as 99.9996 becomes
// 100.0.
double Content::real(double lo, double hi) {
  // Three decimals, as the parser rounds most of its figures.
  double value = lo + (hi - lo) * static_cast<double>(next() >> 11) / 9007199254740992.0;
  return std::round(value * 1000.0) / 1000.0;
}

// Sections are written straight through in this order and draw from one random state, so
// reordering those that draw also changes their figures. The targets array holds a single entry,
// which is why the phases refer to target index 0.
void Content::write(Writer& w) {
  w.begin_object();
  write_root_fields(w);
  w.key("targets");
  w.begin_array();
  write_target(w);
  w.end_array();
  w.key("players");
  w.begin_array();
  for (size_t i = 0; i < options_.players.size(); ++i) write_player(w, i);
  w.end_array();
  write_phases(w);
  write_mechanics(w);
  write_maps(w);
  w.end_object();
}

void Content::write_root_fields(Writer& w) {
  w.member("eliteInsightsVersion", "3.10.1.0");
  w.member("triggerID", options_.trigger_id);
  w.member("eiEncounterID", options_.ei_encounter_id);
  // Only the root name gets the suffix; write_target uses the plain fight name.
  w.member("fightName", options_.fight_name + (options_.is_cm ? " CM" : ""));
  w.member("fightIcon", "https://wiki.guildwars2.com/images/f/fb/Mini_Vale_Guardian.png");
  w.member("arcVersion", "EVTC20240227");
  w.member("arcRevision", int64_t{1});
  w.member("gW2Build", options_.gw2_build);
  w.member("language", "English");
  w.member("languageID", int64_t{0});
  w.member("fractalScale", int64_t{0});
  w.member("recordedBy", options_.recorded_by);
  w.member("recordedAccountBy", options_.players.empty() ? "" : options_.players[0].account);
  // The start is cut by fixed positions: hours at 11, minutes at 14, seconds at 17, and whatever
  // follows position 19 as the offset. Text too short for these cuts, or without digits there,
  // makes substr or stoi throw.
  std::string start = options_.time_start_std;
  w.member("timeStart", start.substr(0, 19) + " +01:00");
  w.member("timeStartStd", start);
  // The end time keeps the start's date; long fights only move the clock.
  int end_s = std::stoi(start.substr(17, 2)) + duration_s_ % 60;
  // Seconds carry into minutes and minutes into hours; the remainders are taken only when
  // formatting. A start of 23:59:30 plus 95 s gives end_s 65, end_m 61 and end_h 24 % 24 = 0,
  // printed as 00:01:05.
  int end_m = std::stoi(start.substr(14, 2)) + duration_s_ / 60 % 60 + end_s / 60;
  int end_h = (std::stoi(start.substr(11, 2)) + duration_s_ / 3600 + end_m / 60) % 24;
  std::string end = fmt::format("{}{:02}:{:02}:{:02}{}", start.substr(0, 11), end_h, end_m % 60, end_s % 60, start.substr(19));
  w.member("timeEnd", end);
  w.member("timeEndStd", end);
  // Minutes are not folded into hours, so 3700 s reads "61m 40s 125ms".
  w.member("duration", fmt::format("{:02}m {:02}s {:03}ms", duration_s_ / 60, duration_s_ % 60, 125));
  // The extra 125 ms must agree with the text above, the end of phase 0 and the target's
  // lastAware. A 300 s fight is 300125 everywhere.
  w.member("durationMS", int64_t{duration_s_} * 1000 + 125);
  w.member("logStartOffset", int64_t{4211});
  w.member("success", options_.success);
  w.member("isCM", options_.is_cm);
  w.member("isLegendaryCM", false);
  w.member("isLateStart", false);
  w.member("missingPreEvent", false);
  w.member("anonymous", false);
  w.member("detailedWvW", false);
  w.member("targetless", false);
  w.member("mapID", int64_t{1062});
  w.member("instanceIP", "34.120.0.17");
  w.member("instancePrivacy", "NotApplicable");
  w.key("presentFractalInstabilities");
  w.begin_array();
  w.end_array();
  w.key("presentInstanceBuffs");
  w.begin_array();
  w.begin_array();
  w.integer(38808);
  w.integer(1);
  w.end_array();
  w.end_array();
  w.key("uploadLinks");
  w.begin_array();
  w.text("");
  w.text("");
  w.end_array();
  w.key("usedExtensions");
  w.begin_array();
  w.begin_object();
  w.member("name", "Healing Stats");
  w.member("version", "2.5.0");
  w.member("revision", 1.0);
  w.member("signature", 4294967295.0);
  w.key("runningExtension");
  w.begin_array();
  for (const Player& player : options_.players) w.text(player.name);
  w.end_array();
  w.end_object();
  w.end_array();
  w.key("combatReplayMetaData");
  w.begin_object();
  w.member("inchToPixel", 0.0245);
  w.member("pollingRate", int64_t{150});
  w.key("sizes");
  w.begin_array();
  w.integer(1600);
  w.integer(1600);
  w.end_array();
  w.key("maps");
  w.begin_array();
  w.begin_object();
  w.member("url", "https://i.imgur.com/W7MocGz.png");
  w.key("interval");
  w.begin_array();
  // The smallest 64-bit value is written as a subtraction because its positive counterpart does
  // not fit a signed 64-bit literal. Together with the next value the interval covers every
  // possible time.
  w.integer(-9223372036854775807 - 1);
  w.integer(9223372036854775807);
  w.end_array();
  w.key("position");
  w.begin_array();
  for (double p : {-6144.0, -6144.0, 6144.0, 6144.0}) w.number(p);
  w.end_array();
  w.end_object();
  w.end_array();
  w.end_object();
  w.key("logErrors");
  w.begin_array();
  w.end_array();
}

void Content::write_phases(Writer& w) {
  w.key("phases");
  w.begin_array();
  for (size_t i = 0; i < phases_.size(); ++i) {
    const Phase& phase = phases_[i];
    w.begin_object();
    w.member("start", int64_t{phase.start_s} * 1000);
    // Only the whole fight carries the extra 125 ms; the others stay on full seconds. At 300 s
    // phase 0 ends at 300000 + 125 and the last sub-phase at 300000.
    w.member("end", int64_t{phase.end_s} * 1000 + (i == 0 ? 125 : 0));
    w.member("name", phase.name);
    w.member("phaseType", i == 0 ? "Encounter" : "SubPhase");
    w.key("targets");
    w.begin_array();
    w.integer(0);
    w.end_array();
    w.key("targetPriorities");
    w.begin_object();
    w.member("0", "Main");
    w.end_object();
    // The test for 0 is needed because 0 % 4 is also 0. The first phase flagged is index 4, so it
    // takes at least five phases to get one.
    w.member("breakbarPhase", i != 0 && i % 4 == 0);
    if (i == 0) {
      w.key("subPhases");
      w.begin_array();
      // These are indexes into the phases array being written, starting at 1 so that the whole
      // fight does not list itself. With one phase the list is empty.
      for (size_t k = 1; k < phases_.size(); ++k) w.integer(static_cast<int64_t>(k));
      w.end_array();
    }
    w.end_object();
  }
  w.end_array();
}

void Content::write_target(Writer& w) {
  w.begin_object();
  w.member("id", int64_t{15438});
  w.member("name", options_.fight_name);
  w.member("totalHealth", int64_t{22021440});
  w.member("finalHealth", int64_t{options_.success ? 0 : 8123456});
  // Agrees with finalHealth above: 8123456 of 22021440 is about 36.889% left, so 63.111% is
  // burned. Change these figures together.
  w.member("healthPercentBurned", options_.success ? 100.0 : 63.111);
  w.member("barrierPercent", 0.0);
  w.member("finalBarrier", int64_t{0});
  w.member("firstAware", int64_t{0});
  w.member("lastAware", int64_t{duration_s_} * 1000 + 125);
  w.member("toughness", int64_t{2000});
  w.member("healing", int64_t{0});
  w.member("concentration", int64_t{0});
  w.member("condition", int64_t{0});
  w.member("hitboxWidth", int64_t{300});
  w.member("hitboxHeight", int64_t{760});
  w.member("instanceID", int64_t{4231});
  w.member("teamID", int64_t{706});
  w.member("isFake", false);
  w.member("enemyPlayer", false);
  for (const char* series : {"damage1S", "powerDamage1S", "conditionDamage1S", "breakbarDamage1S"}) {
    w.key(series);
    cumulative_series(w, 2000);
  }
  w.key("healthPercents");
  state_series(w, duration_s_, 0, 100);
  w.key("barrierPercents");
  state_series(w, 2, 0, 0);
  w.key("breakbarPercents");
  state_series(w, duration_s_ / 20, 0, 100);
  w.key("conditionsStates");
  state_series(w, duration_s_ * 2, 0, 12);
  w.key("boonsStates");
  state_series(w, duration_s_ / 4, 0, 3);
  for (const char* stats : {"dpsAll", "statsAll", "defenses"}) {
    w.key(stats);
    w.begin_array();
    // One entry per phase, in the order of phases_, so a phase index also selects its figures
    // here. The damage distributions and buffData below follow the same rule.
    for (size_t p = 0; p < phases_.size(); ++p) {
      w.begin_object();
      w.member("dps", uniform(0, 5000));
      w.member("damage", uniform(0, 1000000));
      w.member("wasted", int64_t{0});
      w.member("damageTaken", uniform(100000, 9000000));
      w.end_object();
    }
    w.end_array();
  }
  w.key("totalDamageDist");
  w.begin_array();
  for (size_t p = 0; p < phases_.size(); ++p) damage_dist(w, 8);
  w.end_array();
  w.key("totalDamageTaken");
  w.begin_array();
  for (size_t p = 0; p < phases_.size(); ++p) damage_dist(w, 30);
  w.end_array();
  w.key("buffs");
  w.begin_array();
  // Only ids from condition_ids_ are used, so each has an entry in the buffMap that write_maps
  // produces.
  for (int64_t id : condition_ids_) {
    w.begin_object();
    w.member("id", id);
    w.key("buffData");
    w.begin_array();
    for (size_t p = 0; p < phases_.size(); ++p) {
      w.begin_object();
      w.member("uptime", real(0, 100));
      w.member("presence", 0.0);
      buff_data_map(w, "generated", static_cast<int>(options_.players.size()));
      buff_data_map(w, "overstacked", static_cast<int>(options_.players.size()));
      buff_data_map(w, "wasted", 3);
      buff_data_map(w, "unknownExtended", 0);
      buff_data_map(w, "byExtension", 0);
      buff_data_map(w, "extended", 0);
      w.end_object();
    }
    w.end_array();
    w.key("states");
    state_series(w, duration_s_ / 2, 0, 25);
    w.end_object();
  }
  w.end_array();
  write_player_rotation(w);
  write_replay(w);
  w.end_object();
}

void Content::write_mechanics(Writer& w) {
  w.key("mechanics");
  w.begin_array();
  for (const char* name : {"Boss TP", "Green", "Magic Storm", "Unstable Pylon", "Dead", "Downed", "Got up"}) {
    w.begin_object();
    w.member("name", name);
    w.member("description", std::string(name) + " mechanic of the encounter");
    w.key("mechanicsData");
    w.begin_array();
    // The number of events grows with the fight: 300 s draws between 10 and 51. The added 1 lets
    // even a fight under 6 s have an event.
    int count = static_cast<int>(uniform(duration_s_ / 30, duration_s_ / 6 + 1));
    for (int i = 0; i < count; ++i) {
      w.begin_object();
      // Each time is drawn on its own, so events are not in time order and nothing ties a "Got up"
      // to an earlier "Downed".
      w.member("time", uniform(0, int64_t{duration_s_} * 1000));
      // The upper bound is the last valid index, so the player list must not be empty here.
      w.member("actor", options_.players[static_cast<size_t>(uniform(0, static_cast<int64_t>(options_.players.size()) - 1))].name);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
}

void Content::write_maps(Writer& w) {
  w.key("skillMap");
  w.begin_object();
  for (int i = 0; i < 320; ++i) {
    // The first 40 entries describe skill_ids_; the rest are made up from 20440 to 23509, well
    // above the 10443 where that list ends, so no key repeats.
    int64_t id = i < 40 ? skill_ids_[static_cast<size_t>(i)] : 20000 + i * 11;
    w.key("s" + std::to_string(id));
    w.begin_object();
    w.member("name", fmt::format("Skill {} of the build", id));
    w.member("autoAttack", i % 7 == 0);
    w.member("canCrit", i % 3 != 0);
    // The random value is padded to 16 hex digits to keep the path a fixed length. It uses one
    // draw per entry.
    w.member("icon", fmt::format("https://render.guildwars2.com/file/{:016X}/{}.png", next(), 100000 + id));
    w.member("isSwap", i % 50 == 0);
    w.member("isInstantCast", i % 5 == 0);
    w.member("isNotAccurate", false);
    w.member("conversionBasedHealing", false);
    w.member("hybridHealing", false);
    w.end_object();
  }
  w.end_object();
  w.key("buffMap");
  w.begin_object();
  for (int i = 0; i < 160; ++i) {
    // Indexes 0-11 are boons, 12-21 conditions, and the rest are made-up ids from 50286 to 52067.
    // The classification below repeats the same bounds and must stay in step.
    int64_t id = i < 12 ? boon_ids_[static_cast<size_t>(i)] : i < 22 ? condition_ids_[static_cast<size_t>(i - 12)] : 50000 + i * 13;
    w.key("b" + std::to_string(id));
    w.begin_object();
    w.member("name", fmt::format("Buff {}", id));
    w.member("icon", fmt::format("https://render.guildwars2.com/file/{:016X}/{}.png", next(), 200000 + id));
    w.member("stacking", i % 4 == 0);
    w.member("conversionBasedHealing", false);
    w.member("hybridHealing", false);
    w.member("classification", i < 12 ? "Boon" : i < 22 ? "Condition" : "Other");
    // Two of three buffs leave the key out entirely instead of writing an empty list, so a reader
    // meets both forms.
    if (i % 3 == 0) {
      w.key("descriptions");
      w.begin_array();
      w.text("Increases outgoing damage by 10% (+5% with 2 or more stacks).");
      w.end_array();
    }
    w.end_object();
  }
  w.end_object();
  w.key("damageModMap");
  w.begin_object();
  for (int i = 0; i < 60; ++i) {
    // The ids are negative and the sign stays in the key: "d-1000" down to "d-1059".
    w.key("d" + std::to_string(-1000 - i));
    w.begin_object();
    w.member("name", fmt::format("Modifier {}", i));
    w.member("icon", "https://wiki.guildwars2.com/images/c/c0/Might.png");
    w.member("description", "10% if target hp% lower than 50% <b>Retaliation</b>");
    w.member("nonMultiplier", i % 9 == 0);
    w.member("skillBased", i % 4 == 0);
    w.member("approximate", false);
    w.member("incoming", i % 10 == 0);
    w.end_object();
  }
  w.end_object();
  for (const char* personal : {"personalBuffs", "personalDamageMods"}) {
    w.key(personal);
    w.begin_object();
    // Declared inside the loop so that each of the two maps starts with no professions seen.
    std::vector<std::string> written;
    for (const Player& player : options_.players) {
      // Several players may share a profession, but it may appear only once as a key in the
      // object, so later ones are skipped.
      if (std::find(written.begin(), written.end(), player.profession) != written.end()) continue;
      written.push_back(player.profession);
      w.key(player.profession);
      w.begin_array();
      // The length of the name shifts the ids: "Guardian" has 8 letters and gets 40008, 40025 and
      // so on to 40093. Professions with names of equal length get the same ids, and so do both
      // maps.
      for (int k = 0; k < 6; ++k) w.integer(40000 + k * 17 + static_cast<int64_t>(player.profession.size()));
      w.end_array();
    }
    w.end_object();
  }
}

}  // namespace brenk::ei_json_gen
