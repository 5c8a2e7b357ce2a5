// src/updates/minisign.cpp
// minisign signatures (Ed25519 over the file, or over its BLAKE2b-512
// digest), checked with libsodium. Formats as minisign writes them:
//   public key:  "untrusted comment: ...\n" + Base64("Ed" | key id (8) | key (32))
//   signature:   "untrusted comment: ...\n" + Base64(alg (2) | key id (8) | sig (64)) + "\n"
//                "trusted comment: ...\n" + Base64(global sig (64)) + "\n"
// where the global signature covers sig | trusted comment text.
#include <sodium.h>

#include <array>
#include <cstring>

#include "updates/updates.h"

namespace brenk::updates {

namespace {

std::optional<std::string> base64_decode(std::string_view text, std::size_t max_size) {
  std::string out(max_size, '\0');
  std::size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n\t",
                        &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// The lines of a small text, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

bool init_sodium() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_of_key_file) {
  if (!init_sodium()) return fail("the signature library cannot start");
  auto file = base64_decode(base64_of_key_file, 4096);
  if (!file || base64_of_key_file.empty()) return fail("the update public key is not valid Base64");
  auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) {
    return fail("the update public key is not a minisign public key");
  }
  auto raw = base64_decode(lines[1], 64);
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
    return fail("the update public key is not a minisign public key");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Status verify_minisign(const PublicKey& key, std::string_view data, std::string_view signature_file) {
  if (!init_sodium()) return fail("the signature library cannot start");
  auto lines = lines_of(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: ")) {
    return fail("the update signature is not a minisign signature");
  }
  auto raw = base64_decode(lines[1], 128);
  auto global = base64_decode(lines[3], 128);
  if (!raw || raw->size() != 74 || !global || global->size() != 64) {
    return fail("the update signature is not a minisign signature");
  }
  const std::string_view algorithm(raw->data(), 2);
  if (algorithm != "ED" && algorithm != "Ed") return fail("the update signature uses an unknown algorithm");
  if (std::memcmp(raw->data() + 2, key.key_id.data(), 8) != 0) {
    return fail("the update was signed with another key than the application's");
  }
  const auto* signature = reinterpret_cast<const unsigned char*>(raw->data() + 10);
  int checked;
  if (algorithm == "ED") {
    // Pre-hashed: the signature covers the file's BLAKE2b-512 digest.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    checked = crypto_sign_verify_detached(signature, digest.data(), digest.size(), key.key.data());
  } else {
    checked = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                          key.key.data());
  }
  if (checked != 0) return fail("the update's signature does not match its file");
  // The trusted comment is signed too, so it cannot be swapped.
  std::string covered(raw->data() + 10, 64);
  covered += lines[2].substr(std::string_view("trusted comment: ").size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(covered.data()), covered.size(),
                                  key.key.data()) != 0) {
    return fail("the update's trusted comment does not match its signature");
  }
  return {};
}

}  // namespace brenk::updates
