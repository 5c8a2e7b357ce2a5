// tools/evtc_fixture/evtc_fixture.cpp
#include "evtc_fixture/evtc_fixture.h"

#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <stdexcept>

namespace brenk::evtc::fixture {
namespace {

// Appends the object bytes of value, so the width written is sizeof(T). Calls that pass a literal
// name T explicitly: put<std::uint16_t>(out, 0) writes two bytes, where a deduced int would write
// sizeof(int) and shift everything after it. Calls without T take the width from the field's
// declared type, so changing that type changes the output layout.
template <typename T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));  // little-endian hosts only, as the reader
  out.append(bytes, sizeof(T));
}

std::string deflate_raw(std::string_view data) {
  // Negative window bits give a raw deflate stream without zlib header or checksum, which is the
  // form a ZIP entry holds.
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // Sized to the worst case so that the single Z_FINISH call below can complete; any status but
  // Z_STREAM_END is therefore a failure.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  // Runs before the status check so that the zlib state is released on the throwing path too.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(stream.total_out);
  return out;
}

std::string zstd_compress(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  // The return value is either a size or an error code in the same type, so it must pass
  // ZSTD_isError before it is used to resize.
  const std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
  out.resize(size);
  return out;
}

// splitmix64: small, fast, and the same everywhere.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Returns 0 to bound - 1; bound must not be zero. Every call advances the shared state, so an
  // added or removed draw changes all values drawn after it.
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }
};

// Puts the bit pattern of low in bits 0 to 31 and of high in bits 32 to 63. The cast to 64 bits
// comes before the shift. For example, 1.0f and 2.0f give 0x400000003F800000.
std::uint64_t pack_floats(float low, float high) {
  return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(low)) |
         static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(high)) << 32;
}

}  // namespace

// Gives exactly 64 bytes: longer input is cut, shorter input is padded with NULs. Input of 64
// bytes or more with no NUL in its first 64 leaves the field without a terminator.
std::string name_field(std::string_view raw) {
  std::string field(raw.substr(0, 64));
  field.resize(64, '\0');
  return field;
}

AgentRecord player(std::uint64_t id, std::uint32_t profession, std::uint32_t elite,
                   std::string_view character, std::string_view account, int subgroup) {
  AgentRecord record;
  record.id = id;
  record.profession = profession;
  record.is_elite = elite;
  record.toughness = 10;
  record.concentration = 5;
  record.healing = 3;
  record.hitbox_width = 48;
  record.condition = 7;
  record.hitbox_height = 96;
  // Character, account and subgroup share one field, separated by NULs. They are appended as char
  // because a "\0" literal would append nothing. "Ash Lantern", ":Synthetic.1000" and 1 take 11 +
  // 1 + 15 + 1 + 1 = 29 bytes, and name_field adds 35 NULs. Overlong names push the subgroup out
  // of the field.
  std::string name(character);
  name += '\0';
  name += account;
  name += '\0';
  name += std::to_string(subgroup);
  record.name = name_field(name);
  return record;
}

// The length is not checked: bytes() writes what was given, so a value that is not four bytes long
// moves every later field.
EvtcBuilder& EvtcBuilder::magic(std::string_view four_bytes) {
  magic_ = four_bytes;
  return *this;
}
EvtcBuilder& EvtcBuilder::date(std::string_view eight_bytes) {
  date_ = eight_bytes;
  return *this;
}
EvtcBuilder& EvtcBuilder::revision(std::uint8_t value) {
  revision_ = value;
  return *this;
}
EvtcBuilder& EvtcBuilder::boss_id(std::uint16_t value) {
  boss_id_ = value;
  return *this;
}
EvtcBuilder& EvtcBuilder::agent(AgentRecord record) {
  agents_.push_back(std::move(record));
  return *this;
}
EvtcBuilder& EvtcBuilder::skill(std::uint32_t id, std::string_view name) {
  // The name is padded here, which lets bytes() append it unchanged.
  skills_.emplace_back(id, name_field(name));
  return *this;
}
EvtcBuilder& EvtcBuilder::event(const RawEvent& event) {
  // Stores the event as its in-memory image, so the layout of RawEvent is the layout in the log.
  events_.append(reinterpret_cast<const char*>(&event), sizeof event);
  return *this;
}
// Repeated calls accumulate, and the bytes land after the last event whatever the call order.
EvtcBuilder& EvtcBuilder::trailing(std::string_view bytes) {
  trailing_.append(bytes);
  return *this;
}

// Serialises in fixed order: header, counted agents, counted skills, events, trailing bytes. With
// a four-byte magic and an eight-byte date the header is 4 + 8 + 1 + 2 + 1 = 16 bytes. Events get
// no count, so nothing marks where they end and trailing bytes begin. The builder is not changed,
// so it can be extended and serialised again.
std::string EvtcBuilder::bytes() const {
  std::string out = magic_ + date_;
  put<std::uint8_t>(out, revision_);
  put<std::uint16_t>(out, boss_id_);
  put<std::uint8_t>(out, 0);
  put<std::uint32_t>(out, static_cast<std::uint32_t>(agents_.size()));
  for (const AgentRecord& a : agents_) {
    put(out, a.id);
    put(out, a.profession);
    put(out, a.is_elite);
    put(out, a.toughness);
    put(out, a.concentration);
    put(out, a.healing);
    put(out, a.hitbox_width);
    put(out, a.condition);
    put(out, a.hitbox_height);
    // Padding again leaves names from player() as they are and gives directly filled records the
    // fixed width.
    out += name_field(a.name);
    put<std::uint32_t>(out, 0);
  }
  put<std::uint32_t>(out, static_cast<std::uint32_t>(skills_.size()));
  for (const auto& [id, name] : skills_) {
    put(out, id);
    out += name;
  }
  out += events_;
  out += trailing_;
  return out;
}

RawEvent state_change(std::uint8_t s) {
  // Value-initialised, so every other field is zero.
  RawEvent event{};
  event.is_statechange = s;
  return event;
}

// Builds two streams in one pass: local headers with their data go to out, directory records to
// central, which is appended once all offsets are known. Sizes and offsets are 32-bit and counts
// 16-bit, with no ZIP64 records, so archives must stay within those limits.
std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out;
  std::string central;
  for (const ZipEntry& entry : entries) {
    std::string packed;
    switch (entry.method) {
      case ZipMethod::Stored: packed = entry.data; break;
      case ZipMethod::Deflate: packed = deflate_raw(entry.data); break;
      case ZipMethod::Zstd: packed = zstd_compress(entry.data); break;
    }
    // The checksum covers the uncompressed data, whatever the method.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
    // The override changes only the number written in both headers; the data is still packed by
    // entry.method. Zero means no override.
    const std::uint16_t method = entry.method_number_override != 0
                                     ? entry.method_number_override
                                     : static_cast<std::uint16_t>(entry.method);
    const std::uint16_t version = entry.method == ZipMethod::Zstd ? 63 : 20;
    std::uint16_t flags = 0;
    // Sets only the flag bit; the data itself is not encrypted.
    if (entry.encrypted) flags |= 0x1;
    if (entry.data_descriptor) flags |= 0x8;
    const bool directory = !entry.name.empty() && entry.name.back() == '/';
    // Taken before the local header is written, because the directory record must point at its
    // first byte.
    const auto offset = static_cast<std::uint32_t>(out.size());

    put<std::uint32_t>(out, 0x04034b50);
    put<std::uint16_t>(out, version);
    put<std::uint16_t>(out, flags);
    put<std::uint16_t>(out, method);
    put<std::uint16_t>(out, 0x6000);  // 12:00:00
    // DOS date bits: 40 years after 1980, month 4, day 17.
    put<std::uint16_t>(out, 0x5091);  // 2020-04-17
    // With a data descriptor the checksum and sizes are zero here and follow the data instead; the
    // directory record below holds the real values in both cases.
    put<std::uint32_t>(out, entry.data_descriptor ? 0 : crc);
    put<std::uint32_t>(out, entry.data_descriptor ? 0 : static_cast<std::uint32_t>(packed.size()));
    put<std::uint32_t>(out, entry.data_descriptor ? 0 : static_cast<std::uint32_t>(entry.data.size()));
    put<std::uint16_t>(out, static_cast<std::uint16_t>(entry.name.size()));
    put<std::uint16_t>(out, 0);
    out += entry.name;
    out += packed;
    if (entry.data_descriptor) {
      put<std::uint32_t>(out, 0x08074b50);
      put<std::uint32_t>(out, crc);
      put<std::uint32_t>(out, static_cast<std::uint32_t>(packed.size()));
      put<std::uint32_t>(out, static_cast<std::uint32_t>(entry.data.size()));
    }

    put<std::uint32_t>(central, 0x02014b50);
    put<std::uint16_t>(central, static_cast<std::uint16_t>(0x0300 | version));  // made on Unix
    put<std::uint16_t>(central, version);
    put<std::uint16_t>(central, flags);
    put<std::uint16_t>(central, method);
    put<std::uint16_t>(central, 0x6000);
    put<std::uint16_t>(central, 0x5091);
    put<std::uint32_t>(central, crc);
    put<std::uint32_t>(central, static_cast<std::uint32_t>(packed.size()));
    put<std::uint32_t>(central, static_cast<std::uint32_t>(entry.data.size()));
    put<std::uint16_t>(central, static_cast<std::uint16_t>(entry.name.size()));
    put<std::uint16_t>(central, 0);  // extra
    put<std::uint16_t>(central, 0);  // comment
    put<std::uint16_t>(central, 0);  // disk
    put<std::uint16_t>(central, 0);  // internal attributes
    // The upper 16 bits hold the Unix mode, the low byte the DOS attributes, where 0x10 marks a
    // directory.
    put<std::uint32_t>(central, directory ? (040755U << 16 | 0x10) : (0100644U << 16));
    put<std::uint32_t>(central, offset);
    central += entry.name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  // End record. It is written for an empty list too, giving a 22-byte archive with zero counts.
  put<std::uint32_t>(out, 0x06054b50);
  put<std::uint16_t>(out, 0);
  put<std::uint16_t>(out, 0);
  put<std::uint16_t>(out, static_cast<std::uint16_t>(entries.size()));
  put<std::uint16_t>(out, static_cast<std::uint16_t>(entries.size()));
  put<std::uint32_t>(out, static_cast<std::uint32_t>(central.size()));
  put<std::uint32_t>(out, central_offset);
  put<std::uint16_t>(out, 0);
  return out;
}

std::string synthetic_log(std::size_t event_count, std::uint64_t seed) {
  Random random{seed};
  EvtcBuilder builder;
  builder.date("20230716").boss_id(15438);
  static constexpr std::string_view kCharacters[] = {
      "Ash Lantern", "Brisk Oriole", "Cinder Vale", "Dune Marrow", "Ember Quill",
      "Frost Juniper", "Gale Tamsin", "Hollow Reed", "Iris Thorn", "Jade Corvid"};
  for (std::uint32_t i = 0; i < 10; ++i) {
    // Professions run 1 to 9 and wrap to 1 for the tenth player. The first five players are in
    // subgroup 1, the rest in 2.
    builder.agent(player(1000 + i, 1 + i % 9, 18 + i * 7 % 55, kCharacters[i],
                         ":Synthetic." + std::to_string(1000 + i), 1 + static_cast<int>(i) / 5));
  }
  for (std::uint32_t i = 0; i < 40; ++i) {
    AgentRecord npc;
    npc.id = 5000 + i;
    npc.is_elite = 0xFFFFFFFFU;
    // An is_elite of all ones marks a non-player, and an upper half of 0xFFFF in profession then
    // marks a gadget. Every fourth record is one (i = 4 gives 0xFFFF0004), so there are 10 gadgets
    // and 30 NPCs.
    npc.profession = i % 4 == 0 ? (0xFFFF0000U | i) : 15438 + i;
    npc.toughness = 2000;
    npc.hitbox_width = 200;
    npc.hitbox_height = 300;
    npc.name = name_field(i % 4 == 0 ? "Gadget" : "Guardian Construct");
    builder.agent(std::move(npc));
  }
  // Ids 9000 to 9299, the same range the events draw skill_id from.
  for (std::uint32_t i = 0; i < 300; ++i) builder.skill(9000 + i, "Synthetic Skill " + std::to_string(i));

  std::uint64_t time = 1000;
  for (std::size_t n = 0; n < event_count; ++n) {
    RawEvent e{};
    // Steps of 0 to 3 keep time from going backwards and let neighbouring events share a
    // timestamp.
    time += random.below(4);
    e.time = time;
    e.src_agent = 1000 + random.below(50);
    e.dst_agent = 1000 + random.below(50);
    // Derived from the agent id, so an agent keeps one instance id: 1000 gives 100, 1049 gives
    // 149.
    e.src_instance_id = static_cast<std::uint16_t>(e.src_agent - 900);
    e.dst_instance_id = static_cast<std::uint16_t>(e.dst_agent - 900);
    e.skill_id = 9000 + random.below(300);
    e.iff = static_cast<std::uint8_t>(random.below(3));
    // One roll picks the kind by cumulative limits, so a branch's share is its limit minus the
    // previous one: strikes 38 percent, buff applies 50 - 38 = 12. Moving one limit also resizes
    // the next branch.
    const std::uint32_t roll = random.below(100);
    if (roll < 38) {  // strike
      e.value = static_cast<std::int32_t>(random.below(20000));
      e.result = static_cast<std::uint8_t>(random.below(13));
      e.is_flanking = static_cast<std::uint8_t>(random.below(2));
    } else if (roll < 50) {  // buff apply
      e.buff = 1;
      e.value = static_cast<std::int32_t>(1000 + random.below(9000));
      e.pad61 = static_cast<std::uint8_t>(random.below(256));
    } else if (roll < 58) {  // buff damage
      e.buff = 1;
      e.buff_dmg = static_cast<std::int32_t>(random.below(3000));
      e.is_offcycle = static_cast<std::uint8_t>(random.below(3));
    } else if (roll < 64) {  // buff remove
      e.buff = 1;
      e.is_buffremove = static_cast<std::uint8_t>(1 + random.below(3));
      e.value = static_cast<std::int32_t>(random.below(5000));
    } else if (roll < 70) {  // activation
      e.is_activation = static_cast<std::uint8_t>(1 + random.below(5));
      e.value = static_cast<std::int32_t>(random.below(3000));
    } else if (roll < 85) {  // position, velocity, facing
      e.is_statechange = static_cast<std::uint8_t>(19 + random.below(3));
      // Replaces the agent id drawn above with two packed floats; the third component goes into
      // value as float bits, not as a converted integer.
      e.dst_agent = pack_floats(static_cast<float>(random.below(20000)) / 3.0f,
                                static_cast<float>(random.below(20000)) / 7.0f);
      e.value = std::bit_cast<std::int32_t>(static_cast<float>(random.below(5000)) / 11.0f);
    } else if (roll < 90) {  // health and barrier updates
      e.is_statechange = random.below(2) == 0 ? 8 : 38;
      // Here dst_agent carries a number from 0 to 10000 instead of an agent id.
      e.dst_agent = random.below(10001);
    } else if (roll < 94) {  // ground effects and missiles
      e.is_statechange = static_cast<std::uint8_t>(57 + random.below(7));
      e.pad61 = static_cast<std::uint8_t>(random.below(256));
    } else if (roll < 97) {  // breakbar
      e.is_statechange = static_cast<std::uint8_t>(34 + random.below(2));
      e.value = static_cast<std::int32_t>(random.below(4));
    } else {  // the rest of the state changes, including unknown ones
      // Draws 1 to 70, which overlaps the numbers used above, so those kinds can also appear here
      // with dst_agent still holding an agent id.
      e.is_statechange = static_cast<std::uint8_t>(1 + random.below(70));
      e.value = static_cast<std::int32_t>(random.below(100));
      e.buff_dmg = static_cast<std::int32_t>(random.below(80));
    }
    builder.event(e);
  }
  return builder.bytes();
}

}  // namespace brenk::evtc::fixture
