// src/ei_json/detail/field_table.h
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ei_json/detail/access.h"
#include "ei_json/ei_json.h"

// The field tables that drive the reader: one RecordDesc per record type,
// listing its JSON keys in declared order with the kind and place of each
// member. The reader never names a record type; everything it knows about
// one comes from its table.
namespace brenk::ei_json::detail {

enum class Kind : uint8_t {
  Bool,
  I64,
  F64,
  Text,
  ListF64,       // std::vector<double>
  ListI64,       // std::vector<int64_t>
  ListText,      // std::vector<std::string>
  ListAny,       // AnyList
  TableF64,      // NumberTable
  TableAny,      // AnyTable
  OptTableAny,   // std::optional<AnyTable>
  MapF64,        // TextMap<double>
  MapText,       // TextMap<std::string>
  MapListF64,    // TextMap<std::vector<double>>
  MapTableF64,   // TextMap<NumberTable>
  Record,        // a record
  ListRecord,    // std::vector<record>
  MapRecord,     // TextMap<record>
  PackedF64,     // NumberList
};

struct RecordDesc;

struct FieldDesc {
  std::string_view key;
  Kind kind;
  uint32_t offset;
  const RecordDesc* record;  // for Record, ListRecord and MapRecord
};

//! Operations on containers of one record type, so that the reader can fill
//! lists and maps of records it knows only by their table.
struct RecordOps {
  void* (*list_emplace)(void* list);
  void (*list_finish)(void* list);
  void* (*map_emplace)(void* map, std::string_view key);
  void (*map_finish)(void* map);
};

struct RecordDesc {
  std::string_view name;           // the record's JSON name ("JsonLog")
  std::string expecting;           // "struct JsonLog"
  std::vector<FieldDesc> fields;   // array-form fields in declared order, then object-only ones
  uint32_t positional_count = 0;   // how many of `fields` the array form takes
  RecordOps ops{};
  // Member-name lookup by length first: candidates of length n are
  // by_length[length_begin[n] .. length_begin[n + 1]).
  static constexpr size_t kMaxKeyLength = 63;
  std::array<uint16_t, kMaxKeyLength + 2> length_begin{};
  std::vector<uint16_t> by_length;

  //! Index of the field whose key is `key`, or -1.
  int find(std::string_view key) const;
};

//! The table of record type T; defined next to the table in tables_*.cpp.
template <typename T>
const RecordDesc& desc_of();

// Maps a member type to its field kind.
template <typename M> struct KindOf { static constexpr Kind value = Kind::Record; using record = M; };
template <> struct KindOf<bool> { static constexpr Kind value = Kind::Bool; };
template <> struct KindOf<int64_t> { static constexpr Kind value = Kind::I64; };
template <> struct KindOf<double> { static constexpr Kind value = Kind::F64; };
template <> struct KindOf<std::string> { static constexpr Kind value = Kind::Text; };
template <> struct KindOf<std::vector<double>> { static constexpr Kind value = Kind::ListF64; };
template <> struct KindOf<std::vector<int64_t>> { static constexpr Kind value = Kind::ListI64; };
template <> struct KindOf<std::vector<std::string>> { static constexpr Kind value = Kind::ListText; };
template <> struct KindOf<AnyList> { static constexpr Kind value = Kind::ListAny; };
template <> struct KindOf<NumberList> { static constexpr Kind value = Kind::PackedF64; };
template <> struct KindOf<NumberTable> { static constexpr Kind value = Kind::TableF64; };
template <> struct KindOf<AnyTable> { static constexpr Kind value = Kind::TableAny; };
template <> struct KindOf<std::optional<AnyTable>> { static constexpr Kind value = Kind::OptTableAny; };
template <> struct KindOf<TextMap<double>> { static constexpr Kind value = Kind::MapF64; };
template <> struct KindOf<TextMap<std::string>> { static constexpr Kind value = Kind::MapText; };
template <> struct KindOf<TextMap<std::vector<double>>> { static constexpr Kind value = Kind::MapListF64; };
template <> struct KindOf<TextMap<NumberTable>> { static constexpr Kind value = Kind::MapTableF64; };
template <typename R> struct KindOf<std::vector<R>> { static constexpr Kind value = Kind::ListRecord; using record = R; };
template <typename R> struct KindOf<TextMap<R>> { static constexpr Kind value = Kind::MapRecord; using record = R; };

//! Byte offset of `member` within T, taken from a default-constructed probe
//! (the record types are not standard-layout, so offsetof does not apply).
template <typename T, typename M>
uint32_t member_offset(M T::*member) {
  static const T probe{};
  return static_cast<uint32_t>(reinterpret_cast<const char*>(&(probe.*member)) -
                               reinterpret_cast<const char*>(&probe));
}

//! One entry of a field table.
template <typename T, typename M>
FieldDesc field(std::string_view key, M T::*member) {
  constexpr Kind kind = KindOf<M>::value;
  const RecordDesc* record = nullptr;
  if constexpr (kind == Kind::Record || kind == Kind::ListRecord || kind == Kind::MapRecord)
    record = &desc_of<typename KindOf<M>::record>();
  return FieldDesc{key, kind, member_offset(member), record};
}

//! Fills the lookup index and checks the table; fields past
//! `positional_count` are read from the object form only.
RecordDesc build_record(std::string_view name, std::initializer_list<FieldDesc> fields,
                        uint32_t positional_count, RecordOps ops);

template <typename T>
RecordOps record_ops() {
  return RecordOps{
      [](void* list) -> void* { return &static_cast<std::vector<T>*>(list)->emplace_back(); },
      [](void* list) { static_cast<std::vector<T>*>(list)->shrink_to_fit(); },
      [](void* map, std::string_view key) -> void* { return Access::map_emplace(*static_cast<TextMap<T>*>(map), key); },
      [](void* map) { Access::map_finish(*static_cast<TextMap<T>*>(map)); },
  };
}

//! A record type's table: every field in declared order, all in the array form.
template <typename T>
RecordDesc make_record(std::string_view name, std::initializer_list<FieldDesc> fields) {
  return build_record(name, fields, static_cast<uint32_t>(fields.size()), record_ops<T>());
}

//! A record type's table whose last `object_only` fields are not part of the array form.
template <typename T>
RecordDesc make_record(std::string_view name, std::initializer_list<FieldDesc> fields, uint32_t object_only) {
  return build_record(name, fields, static_cast<uint32_t>(fields.size()) - object_only, record_ops<T>());
}

// Every record type's table, declared so that each translation unit sees the
// specialisations it uses.
#define BRENK_EI_JSON_RECORD_TYPES(X)                                                       \
  X(UsedExtensions) X(Maps) X(CombatReplayMetaData) X(SkillMapEntry) X(DamageModMapEntry)   \
  X(DamageModifiers1) X(DamageModifiers) X(BuffMapEntry) X(BuffData) X(BuffUptimes)         \
  X(BuffData1) X(SelfBuffs) X(BuffVolumeData) X(BuffVolumes) X(BuffVolumeData1)              \
  X(SelfBuffVolumes) X(BuffData2) X(Buffs) X(IncomingBy) X(BuffVolumeData2) X(BuffVolumes1)  \
  X(StatsAll) X(DpsAll) X(Defenses) X(OutgoingHealing) X(IncomingHealing) X(ExtHealingStats) \
  X(ExtHealingStats1) X(CombatReplayData) X(Skills) X(Rotation) X(Minions) X(Consumables)    \
  X(WeaponSets) X(Support) X(Players) X(Targets) X(Phases) X(JsonLog)

#define BRENK_EI_JSON_DECLARE_DESC(T) template <> const RecordDesc& desc_of<T>();
BRENK_EI_JSON_RECORD_TYPES(BRENK_EI_JSON_DECLARE_DESC)
#undef BRENK_EI_JSON_DECLARE_DESC

}  // namespace brenk::ei_json::detail
