// tests/testing/zip_writer.h
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace brenk::testing {

//! One entry of a generated ZIP archive. The name is written byte for byte
//! (NUL, backslashes and ".." included), which archive tools refuse to do.
struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = false;
  //! Stored as a Unix symbolic link whose target is `data`.
  bool symlink = false;
};

//! Writes a ZIP archive of `entries` (local headers, data, central
//! directory); deflated entries use zlib. No ZIP64: entries under 4 GiB.
inline void write_zip(const std::string& path, const std::vector<ZipEntry>& entries) {
  std::string out;
  std::string directory;
  auto u16 = [](std::string& s, std::uint32_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>((v >> 8) & 0xff));
  };
  auto u32 = [&u16](std::string& s, std::uint32_t v) {
    u16(s, v & 0xffff);
    u16(s, v >> 16);
  };
  for (const auto& entry : entries) {
    std::string payload = entry.data;
    if (entry.deflate) {
      z_stream z{};
      deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      payload.resize(deflateBound(&z, static_cast<uLong>(entry.data.size())));
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(entry.data.data()));
      z.avail_in = static_cast<uInt>(entry.data.size());
      z.next_out = reinterpret_cast<Bytef*>(payload.data());
      z.avail_out = static_cast<uInt>(payload.size());
      deflate(&z, Z_FINISH);
      payload.resize(z.total_out);
      deflateEnd(&z);
    }
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t method = entry.deflate ? 8 : 0;
    u32(out, 0x04034b50);
    u16(out, 20);
    u16(out, 0);
    u16(out, method);
    u16(out, 0);
    u16(out, 0x21);
    u32(out, crc);
    u32(out, static_cast<std::uint32_t>(payload.size()));
    u32(out, static_cast<std::uint32_t>(entry.data.size()));
    u16(out, static_cast<std::uint32_t>(entry.name.size()));
    u16(out, 0);
    out += entry.name;
    out += payload;

    u32(directory, 0x02014b50);
    u16(directory, entry.symlink ? (3u << 8) | 20 : 20);  // made on Unix: the mode below counts
    u16(directory, 20);
    u16(directory, 0);
    u16(directory, method);
    u16(directory, 0);
    u16(directory, 0x21);
    u32(directory, crc);
    u32(directory, static_cast<std::uint32_t>(payload.size()));
    u32(directory, static_cast<std::uint32_t>(entry.data.size()));
    u16(directory, static_cast<std::uint32_t>(entry.name.size()));
    u16(directory, 0);
    u16(directory, 0);
    u16(directory, 0);
    u16(directory, 0);
    u32(directory, entry.symlink ? 0120777u << 16 : 0);
    u32(directory, offset);
    directory += entry.name;
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, static_cast<std::uint32_t>(entries.size()));
  u16(out, static_cast<std::uint32_t>(entries.size()));
  u32(out, static_cast<std::uint32_t>(directory.size()));
  u32(out, directory_offset);
  u16(out, 0);
  std::ofstream(path, std::ios::binary) << out;
}

}  // namespace brenk::testing
