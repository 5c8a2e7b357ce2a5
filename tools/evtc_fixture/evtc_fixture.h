// tools/evtc_fixture/evtc_fixture.h
//
// Writes EVTC logs byte by byte, and ZIP archives around them with stored,
// deflate or zstd entries (no packaged tool writes zstd ZIPs), so that tests
// can show every edge of the reader with a few lines each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "evtc/evtc.h"

namespace brenk::evtc::fixture {

//! `raw` padded with NULs (or cut) to a 64-byte name field.
std::string name_field(std::string_view raw);

//! One agent record; `name` is the raw 64-byte field (see name_field()).
struct AgentRecord {
  std::uint64_t id = 0;
  std::uint32_t profession = 0;
  std::uint32_t is_elite = 0;
  std::uint16_t toughness = 0;
  std::uint16_t concentration = 0;
  std::uint16_t healing = 0;
  std::uint16_t hitbox_width = 0;
  std::uint16_t condition = 0;
  std::uint16_t hitbox_height = 0;
  std::string name;
};

//! A player's record: "character\0:account\0subgroup\0".
AgentRecord player(std::uint64_t id, std::uint32_t profession, std::uint32_t elite,
                   std::string_view character, std::string_view account, int subgroup);

//! Builds the bytes of a log: header, agent count and records, skill count
//! and records, events, then any trailing bytes.
class EvtcBuilder {
 public:
  EvtcBuilder& magic(std::string_view four_bytes);
  EvtcBuilder& date(std::string_view eight_bytes);
  EvtcBuilder& revision(std::uint8_t value);
  EvtcBuilder& boss_id(std::uint16_t value);
  EvtcBuilder& agent(AgentRecord record);
  //! A skill whose name field is `name` padded with NULs.
  EvtcBuilder& skill(std::uint32_t id, std::string_view name);
  EvtcBuilder& event(const RawEvent& event);
  EvtcBuilder& trailing(std::string_view bytes);

  std::string bytes() const;

 private:
  std::string magic_ = "EVTC";
  std::string date_ = "20200414";
  std::uint8_t revision_ = 1;
  std::uint16_t boss_id_ = 15438;
  std::vector<AgentRecord> agents_;
  std::vector<std::pair<std::uint32_t, std::string>> skills_;
  std::string events_;
  std::string trailing_;
};

//! An all-zero record with `is_statechange` s.
RawEvent state_change(std::uint8_t s);

enum class ZipMethod : std::uint16_t { Stored = 0, Deflate = 8, Zstd = 93 };

struct ZipEntry {
  std::string name;
  std::string data;
  ZipMethod method = ZipMethod::Deflate;
  //! Sizes and CRC after the data instead of in the local header, as a
  //! streaming writer does.
  bool data_descriptor = false;
  //! Marks the entry encrypted (general-purpose bit 0); data left as is.
  bool encrypted = false;
  //! When set, this method number is written instead of `method`'s (the
  //! data is still compressed with `method`).
  std::uint16_t method_number_override = 0;
};

//! A complete ZIP archive holding `entries` in order.
std::string make_zip(const std::vector<ZipEntry>& entries);

//! A plausible raid log: 10 players, 40 other agents, 300 skills and
//! `event_count` events in the proportions of real logs (strikes, buffs,
//! movement, activations and the common state changes). Same seed, same bytes.
std::string synthetic_log(std::size_t event_count, std::uint64_t seed = 1);

}  // namespace brenk::evtc::fixture
