// src/assets/assets.cpp
#include "assets/assets.h"
#include "assets/asset_hash.h"

#include <array>
#include <memory>
#include <utility>

#include <brotli/decode.h>

#include "support/logging.h"
#include "support/percent.h"

namespace brenk::assets {
namespace {

// Serves Brotli-compressed assets out of a perfect-hash table. serve() turns a request path into a
// key with a leading slash, tries it and then its fallbacks through AssetTable::find, and
// decompresses the entry it hits. The key and media type returned are those of the entry found,
// which may differ from the path requested. Nothing is cached here, so each successful call
// decompresses again.
spdlog::logger& log() { return logger("app_lib::assets"); }

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::size_t AssetTable::size() const {
  // An empty key marks an unused slot. build_perfect_hash leaves spare ones: 10 keys get 10 + 2 +
  // 1 = 13 slots, and this returns 10.
  std::size_t count = 0;
  for (const auto& slot : slots) count += slot.key.empty() ? 0 : 1;
  return count;
}

const PackedAsset* AssetTable::find(std::string_view key) const {
  // Empty vectors would make the modulo below divide by zero, and an empty key would match an
  // unused slot.
  if (slots.empty() || displacements.empty() || key.empty()) return nullptr;
  const auto bucket = asset_hash(key, 0) % displacements.size();
  const auto& slot = slots[asset_hash(key, displacements[bucket]) % slots.size()];
  // A key that is not in the table still hashes to some slot, so only this comparison tells a hit
  // from a miss.
  return slot.key == key ? &slot : nullptr;
}


std::string_view media_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".otf", "font/otf"},
      {".ttf", "font/ttf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".json", "application/json"},
      {".txt", "text/plain"},
  }};
  // Only the last segment counts: "/a.js/readme" gives "readme" and so the default type. Matching
  // is case-sensitive, so ".PNG" gets the default too.
  const auto slash = key.rfind('/');
  const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  for (const auto& [extension, type] : kTypes) {
    if (ends_with(name, extension)) return type;
  }
  return "application/octet-stream";
}

Result<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("Brotli decoder could not be created");
  std::string out;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  for (;;) {
    // The output window restarts at the front of the chunk each round, while next_in and
    // available_in carry on where the decoder stopped.
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const auto status = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    // Appended before the status is looked at, because the call that reports success can also
    // deliver the last bytes.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    if (status == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole input was offered at once, so a request for more means that the stream ends early.
    if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return fail("Brotli stream is truncated");
    return fail("Brotli stream is corrupt: {}",
                BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

Result<ServedAsset> serve(const AssetTable& table, std::string_view request_path) {
  // Same rules as the web-view framework's asset protocol: a trailing slash
  // is dropped, the rest is percent-decoded, the empty path is the page shell,
  // and the messages name the path without its leading slash.
  std::string_view raw = request_path;
  // Done before decoding, so an encoded slash survives: "/a%2F" becomes "a/", while "/a/" becomes
  // "a".
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // For "/docs/" the keys tried are "/docs", "/docs.html", "/docs/index.html" and "/index.html",
  // in that order.
  std::string key = "/" + path;
  const PackedAsset* entry = table.find(key);
  if (entry == nullptr) {
    log().info("Asset `{}` not found; fallback to {}.html", path, path);
    key = "/" + path + ".html";
    entry = table.find(key);
  }
  if (entry == nullptr) {
    log().info("Asset `{}` not found; fallback to {}/index.html", path, path);
    key = "/" + path + "/index.html";
    entry = table.find(key);
  }
  if (entry == nullptr) {
    log().info("Asset `{}` not found; fallback to index.html", path);
    key = "/index.html";
    entry = table.find(key);
  }
  // Reached only when the table has no "/index.html" either; otherwise an unknown path gets the
  // page shell.
  if (entry == nullptr) return fail("Asset `{}` not found", path);

  auto body = brotli_decompress(table.compressed(*entry));
  if (!body) return fail(std::move(body).error().prefixed(fmt::format("Asset `{}` is damaged", entry->key)));
  return ServedAsset{std::string(entry->key), std::string(media_type_for(entry->key)), std::move(body).value()};
}

}  // namespace brenk::assets
