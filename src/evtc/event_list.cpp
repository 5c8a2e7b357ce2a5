// src/evtc/event_list.cpp
// Memory of the event list: a log of 100 MB and more is common, and on
// 4 KiB pages filling it costs more in page faults than reading it.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "evtc/event_kind.h"

namespace brenk::evtc::detail {
namespace {

constexpr std::size_t kHugePage = 2U << 20;
constexpr std::size_t kSmallPage = 4096;
// Below this, malloc's own pools serve better than a mapping of our own.
constexpr std::size_t kLargeBlock = 4U << 20;

std::size_t round_up(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

}  // namespace

void* allocate_event_block(std::size_t bytes) {
  if (bytes < kLargeBlock) {
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  // The mapping ends at the block's last small page: a huge page there would
  // hold up to 2 MiB past the records once the first of them is written.
  const std::size_t length = round_up(bytes, kSmallPage);
  void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  // Keep only a 2 MiB-aligned window, so that every whole 2 MiB of it can be
  // a huge page.
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = round_up(start, kHugePage);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = start + length + kHugePage;
  if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  // Only advice: without transparent huge pages the block still works.
  ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void free_event_block(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes < kLargeBlock) {
    std::free(block);
  } else {
    ::munmap(block, round_up(bytes, kSmallPage));
  }
}

}  // namespace brenk::evtc::detail
