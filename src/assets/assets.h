// src/assets/assets.h
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/result.h"

namespace brenk::assets {

//! One packed file: its request path ("/index.html", "/assets/index-Ab1_x-9z.js")
//! and where its raw Brotli stream lies in the table's blob.
struct PackedAsset {
  std::string_view key;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

//! The front end's build output, packed at build time: a perfect hash over
//! the keys (bucket displacements plus one slot per entry; unused slots have
//! an empty key) and one blob holding every compressed value.
struct AssetTable {
  std::span<const PackedAsset> slots;
  std::span<const std::uint32_t> displacements;
  const std::uint8_t* blob = nullptr;

  //! Number of stored files.
  std::size_t size() const;
  //! The entry stored under exactly `key`, or nullptr.
  const PackedAsset* find(std::string_view key) const;
  //! The compressed bytes of an entry.
  std::span<const std::uint8_t> compressed(const PackedAsset& entry) const {
    return {blob + entry.offset, entry.size};
  }
};

//! The table compiled into the executable (only the program links it).
const AssetTable& embedded_assets();

//! One answer of the asset protocol.
struct ServedAsset {
  std::string key;         // the table key that answered
  std::string media_type;  // "text/javascript", ...
  std::string body;        // decompressed content
};

//! Answers a request path of the app scheme: "" and "/" give "/index.html";
//! other paths are percent-decoded and looked up, then tried as
//! "<path>.html", "<path>/index.html" and finally "/index.html", each step
//! logged ("Asset `{}` not found; fallback to {}"). Fails only when the
//! table lacks "/index.html" or a value does not decompress (a build fault).
Result<ServedAsset> serve(const AssetTable& table, std::string_view request_path);

//! Media type from the key's extension ("text/javascript" for modules,
//! "application/octet-stream" when unknown).
std::string_view media_type_for(std::string_view key);

//! Decompresses one raw Brotli stream completely.
Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace brenk::assets
