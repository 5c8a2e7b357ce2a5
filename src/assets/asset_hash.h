// src/assets/asset_hash.h
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace brenk::assets {

//! The hash of the asset table, shared by the build-time packer and the
//! lookup: seed 0 picks a key's bucket, the bucket's displacement picks its
//! slot. FNV-1a with the seed folded into the offset basis, then a final mix
//! so that the low bits used for the modulo depend on every byte.
inline std::uint64_t asset_hash(std::string_view key, std::uint32_t seed) {
  std::uint64_t h = 14695981039346656037ULL ^ (static_cast<std::uint64_t>(seed) * 0x9E3779B97F4A7C15ULL);
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

//! Slot layout of a table: `slots[i]` is the index of the key stored in
//! slot i, or -1; `displacements[b]` is bucket b's seed.
struct PerfectHash {
  std::vector<std::uint32_t> displacements;
  std::vector<int> slots;
};

//! Hash and displace over distinct `keys`: keys go to buckets by seed 0;
//! buckets are placed largest first, each with the smallest seed that sends
//! all its keys to distinct free slots. Used at build time.
inline PerfectHash build_perfect_hash(const std::vector<std::string_view>& keys) {
  PerfectHash result;
  const std::size_t n = keys.size();
  if (n == 0) return result;
  const std::size_t slot_count = n + n / 4 + 1;
  const std::size_t bucket_count = n / 4 + 1;
  std::vector<std::vector<int>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) buckets[asset_hash(keys[i], 0) % bucket_count].push_back(static_cast<int>(i));
  std::vector<std::size_t> order(bucket_count);
  for (std::size_t b = 0; b < bucket_count; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  result.displacements.assign(bucket_count, 1);
  result.slots.assign(slot_count, -1);
  std::vector<std::size_t> taken;
  for (std::size_t b : order) {
    if (buckets[b].empty()) continue;
    for (std::uint32_t seed = 1;; ++seed) {
      if (seed == 0) throw std::runtime_error("no perfect hash found");
      taken.clear();
      bool fits = true;
      for (int key : buckets[b]) {
        const std::size_t slot = asset_hash(keys[key], seed) % slot_count;
        if (result.slots[slot] != -1 || std::find(taken.begin(), taken.end(), slot) != taken.end()) {
          fits = false;
          break;
        }
        taken.push_back(slot);
      }
      if (!fits) continue;
      for (std::size_t k = 0; k < taken.size(); ++k) result.slots[taken[k]] = buckets[b][k];
      result.displacements[b] = seed;
      break;
    }
  }
  return result;
}

}  // namespace brenk::assets
