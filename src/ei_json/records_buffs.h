// src/ei_json/records_buffs.h
#pragma once

#include <cstdint>
#include <vector>

#include "ei_json/values.h"

// Buff figures: the players' buff records and the targets' buff records,
// which are distinct types although they share key names.
namespace brenk::ei_json {

//! The figures of one buff in one phase (BuffUptimes::buff_data_, indexed by
//! the phase's position in JsonLog::phases_).
struct BuffData {
  TextMap<double> by_extension;
  TextMap<double> extended;
  TextMap<double> generated;
  TextMap<double> generated_presence;
  TextMap<double> overstacked;
  double presence = 0.0;
  TextMap<double> unknown_extended;
  double uptime = 0.0;
  TextMap<double> wasted;
  double generation = 0.0;
  bool operator==(const BuffData&) const = default;
};

//! One buff's uptime figures for a player (buffUptimes, buffUptimesActive).
struct BuffUptimes {
  std::vector<BuffData> buff_data;
  int64_t id = 0;
  NumberTable states;
  TextMap<NumberTable> states_per_source;
  bool operator==(const BuffUptimes&) const = default;
};

//! One set of figures of a SelfBuffs record.
struct BuffData1 {
  double by_extension = 0.0;
  double extended = 0.0;
  double generation = 0.0;
  double generation_presence = 0.0;
  double overstack = 0.0;
  double unknown_extended = 0.0;
  double wasted = 0.0;
  bool operator==(const BuffData1&) const = default;
};

//! One buff's generation figures for a player (selfBuffs, groupBuffs,
//! offGroupBuffs, squadBuffs and their ...Active forms).
struct SelfBuffs {
  std::vector<BuffData1> buff_data;
  int64_t id = 0;
  bool operator==(const SelfBuffs&) const = default;
};

//! One set of incoming buff volume figures.
struct BuffVolumeData {
  double incoming = 0.0;
  TextMap<double> incoming_by;
  double incoming_by_extension = 0.0;
  TextMap<double> incoming_by_extension_by;
  double incoming_by_unknown_extension = 0.0;
  bool operator==(const BuffVolumeData&) const = default;
};

//! One buff's incoming volume figures for a player (buffVolumes, buffVolumesActive).
struct BuffVolumes {
  std::vector<BuffVolumeData> buff_volume_data;
  int64_t id = 0;
  bool operator==(const BuffVolumes&) const = default;
};

//! One set of outgoing buff volume figures.
struct BuffVolumeData1 {
  double outgoing = 0.0;
  double outgoing_by_extension = 0.0;
  bool operator==(const BuffVolumeData1&) const = default;
};

//! One buff's outgoing volume figures for a player (selfBuffVolumes, selfBuffVolumesActive).
struct SelfBuffVolumes {
  std::vector<BuffVolumeData1> buff_volume_data;
  int64_t id = 0;
  bool operator==(const SelfBuffVolumes&) const = default;
};

//! One element of Buffs::buff_data_ (targets).
struct BuffData2 {
  TextMap<double> by_extension;
  TextMap<double> extended;
  TextMap<double> generated;
  TextMap<double> generated_presence;
  TextMap<double> overstacked;
  double presence = 0.0;
  TextMap<double> unknown_extended;
  double uptime = 0.0;
  TextMap<double> wasted;
  bool operator==(const BuffData2&) const = default;
};

//! One buff entry of a target; also the element type of a target's dpsAll,
//! defenses and statsAll and the type of its combatReplayData.
struct Buffs {
  std::vector<BuffData2> buff_data;
  double id = 0.0;
  NumberTable states;
  TextMap<NumberTable> states_per_source;
  bool operator==(const Buffs&) const = default;
};

//! A record without fields: the value is checked for its form and dropped.
struct IncomingBy {
  bool operator==(const IncomingBy&) const = default;
};

//! One element of BuffVolumes1::buff_volume_data_ (targets).
struct BuffVolumeData2 {
  double incoming = 0.0;
  [[no_unique_address]] IncomingBy incoming_by;
  double incoming_by_extension = 0.0;
  [[no_unique_address]] IncomingBy incoming_by_extension_by;
  double incoming_by_unknown_extension = 0.0;
  bool operator==(const BuffVolumeData2&) const = default;
};

//! One buff volume entry of a target.
struct BuffVolumes1 {
  std::vector<BuffVolumeData2> buff_volume_data;
  double id = 0.0;
  bool operator==(const BuffVolumes1&) const = default;
};

}  // namespace brenk::ei_json
