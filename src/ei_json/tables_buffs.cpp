// src/ei_json/tables_buffs.cpp
// Field tables of the players' and the targets' buff records.
#include "ei_json/detail/field_table.h"

namespace brenk::ei_json::detail {

// Binds each JSON key to the member that receives its value. The order of the entries is part of
// the format: when a record comes as an array, the reader goes by position, so index 0 is
// byExtension and index 9 is generation. Inserting or sorting entries would send array values to
// other members.
template <>
const RecordDesc& desc_of<BuffData>() {
  using T = BuffData;
  // `generation` stands last, after `wasted`, out of alphabetical order.
  static const RecordDesc desc = make_record<T>("BuffData", {
      field("byExtension", &T::by_extension),
      field("extended", &T::extended),
      field("generated", &T::generated),
      field("generatedPresence", &T::generated_presence),
      field("overstacked", &T::overstacked),
      field("presence", &T::presence),
      field("unknownExtended", &T::unknown_extended),
      field("uptime", &T::uptime),
      field("wasted", &T::wasted),
      field("generation", &T::generation),
  });
  // The table is built on the first call and lives until the program ends, so the reader's frames
  // can keep a pointer to it. C++ makes concurrent first calls build it just once.
  return desc;
}

// As a full specialization in a source file, this is an ordinary non-inline function: it may be
// defined only once in the program.
template <>
const RecordDesc& desc_of<BuffUptimes>() {
  using T = BuffUptimes;
  // In the array form the positions are buffData 0, id 1, states 2 and statesPerSource 3.
  static const RecordDesc desc = make_record<T>("BuffUptimes", {
      field("buffData", &T::buff_data),
      field("id", &T::id),
      field("states", &T::states),
      field("statesPerSource", &T::states_per_source),
  });
  return desc;
}

// A separate layout from BuffData, with generationPresence and overstack where that one has
// generatedPresence and overstacked.
template <>
const RecordDesc& desc_of<BuffData1>() {
  using T = BuffData1;
  // Here generation stands in alphabetical order at index 2, not last as in BuffData, so the two
  // tables cannot be swapped for array input.
  static const RecordDesc desc = make_record<T>("BuffData1", {
      field("byExtension", &T::by_extension),
      field("extended", &T::extended),
      field("generation", &T::generation),
      field("generationPresence", &T::generation_presence),
      field("overstack", &T::overstack),
      field("unknownExtended", &T::unknown_extended),
      field("wasted", &T::wasted),
  });
  return desc;
}

// Has the first two entries of BuffUptimes but no states, so those keys are unknown in this
// record.
template <>
const RecordDesc& desc_of<SelfBuffs>() {
  using T = SelfBuffs;
  static const RecordDesc desc = make_record<T>("SelfBuffs", {
      field("buffData", &T::buff_data),
      field("id", &T::id),
  });
  return desc;
}

// Covers the incoming side only; the outgoing figures have their own record, BuffVolumeData1.
template <>
const RecordDesc& desc_of<BuffVolumeData>() {
  using T = BuffVolumeData;
  static const RecordDesc desc = make_record<T>("BuffVolumeData", {
      field("incoming", &T::incoming),
      field("incomingBy", &T::incoming_by),
      field("incomingByExtension", &T::incoming_by_extension),
      field("incomingByExtensionBy", &T::incoming_by_extension_by),
      field("incomingByUnknownExtension", &T::incoming_by_unknown_extension),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<BuffVolumes>() {
  using T = BuffVolumes;
  static const RecordDesc desc = make_record<T>("BuffVolumes", {
      field("buffVolumeData", &T::buff_volume_data),
      field("id", &T::id),
  });
  return desc;
}

// The keys differ from those of BuffVolumeData throughout, so no value is read by both tables.
template <>
const RecordDesc& desc_of<BuffVolumeData1>() {
  using T = BuffVolumeData1;
  static const RecordDesc desc = make_record<T>("BuffVolumeData1", {
      field("outgoing", &T::outgoing),
      field("outgoingByExtension", &T::outgoing_by_extension),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<SelfBuffVolumes>() {
  using T = SelfBuffVolumes;
  static const RecordDesc desc = make_record<T>("SelfBuffVolumes", {
      field("buffVolumeData", &T::buff_volume_data),
      field("id", &T::id),
  });
  return desc;
}

// The nine keys match the first nine of BuffData in the same order; generation is not among them
// and counts as unknown here.
template <>
const RecordDesc& desc_of<BuffData2>() {
  using T = BuffData2;
  static const RecordDesc desc = make_record<T>("BuffData2", {
      field("byExtension", &T::by_extension),
      field("extended", &T::extended),
      field("generated", &T::generated),
      field("generatedPresence", &T::generated_presence),
      field("overstacked", &T::overstacked),
      field("presence", &T::presence),
      field("unknownExtended", &T::unknown_extended),
      field("uptime", &T::uptime),
      field("wasted", &T::wasted),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<Buffs>() {
  using T = Buffs;
  static const RecordDesc desc = make_record<T>("Buffs", {
      field("buffData", &T::buff_data),
      field("id", &T::id),
      field("states", &T::states),
      field("statesPerSource", &T::states_per_source),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<IncomingBy>() {
  // With an empty list no key is known, so a member of such an object is skipped rather than
  // stored. No member pointers are needed, hence no alias T.
  static const RecordDesc desc = make_record<IncomingBy>("IncomingBy", {});
  return desc;
}

// Repeats the keys of BuffVolumeData, but the pointers belong to another struct. A key added to
// one table does not appear in the other.
template <>
const RecordDesc& desc_of<BuffVolumeData2>() {
  using T = BuffVolumeData2;
  static const RecordDesc desc = make_record<T>("BuffVolumeData2", {
      field("incoming", &T::incoming),
      field("incomingBy", &T::incoming_by),
      field("incomingByExtension", &T::incoming_by_extension),
      field("incomingByExtensionBy", &T::incoming_by_extension_by),
      field("incomingByUnknownExtension", &T::incoming_by_unknown_extension),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<BuffVolumes1>() {
  using T = BuffVolumes1;
  static const RecordDesc desc = make_record<T>("BuffVolumes1", {
      field("buffVolumeData", &T::buff_volume_data),
      field("id", &T::id),
  });
  return desc;
}

}  // namespace brenk::ei_json::detail
