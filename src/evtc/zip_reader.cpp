// src/evtc/zip_reader.cpp
// Zipped logs: entry 0 of a ZIP archive, inflated by libarchive while the
// plain reader consumes it.
#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <array>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <exception>
#include <memory>

#include "evtc/evtc.h"

namespace brenk::evtc {
namespace {

struct ArchiveFree {
  void operator()(archive* handle) const { archive_read_free(handle); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

EvtcError kind_error(EvtcErrorKind kind) {
  EvtcError error;
  error.kind = kind;
  return error;
}

std::string archive_text(archive* handle, const char* fallback) {
  const char* text = archive_error_string(handle);
  return text != nullptr ? text : fallback;
}

// libarchive pulls the archive's bytes through these callbacks. They run
// inside C code, so nothing may throw out of them.
struct Source {
  static constexpr std::size_t kBufferSize = 256 * 1024;
  explicit Source(SeekableReader& reader) : input(reader), buffer(new std::byte[kBufferSize]) {}
  SeekableReader& input;
  std::unique_ptr<std::byte[]> buffer;
};

la_ssize_t read_callback(archive* handle, void* data, const void** out) {
  auto* source = static_cast<Source*>(data);
  try {
    auto got = source->input.read({source->buffer.get(), Source::kBufferSize});
    if (!got) {
      archive_set_error(handle, EIO, "%s", format_evtc_error(got.error()).c_str());
      return -1;
    }
    *out = source->buffer.get();
    return static_cast<la_ssize_t>(*got);
  } catch (const std::exception& e) {
    archive_set_error(handle, EIO, "%s", e.what());
    return -1;
  }
}

la_int64_t seek_callback(archive* handle, void* data, la_int64_t offset, int whence) {
  auto* source = static_cast<Source*>(data);
  try {
    auto pos = source->input.seek(offset, whence);
    if (!pos) {
      archive_set_error(handle, EIO, "%s", format_evtc_error(pos.error()).c_str());
      return ARCHIVE_FATAL;
    }
    return static_cast<la_int64_t>(*pos);
  } catch (const std::exception& e) {
    archive_set_error(handle, EIO, "%s", e.what());
    return ARCHIVE_FATAL;
  }
}

la_int64_t skip_callback(archive* handle, void* data, la_int64_t request) {
  auto* source = static_cast<Source*>(data);
  try {
    auto before = source->input.seek(0, SEEK_CUR);
    auto after = source->input.seek(request, SEEK_CUR);
    if (!before || !after) return 0;  // libarchive falls back to reading
    return static_cast<la_int64_t>(*after - *before);
  } catch (const std::exception&) {
    return 0;
  }
}

// The inflated bytes of the current entry, block by block as libarchive
// inflates them, counted against the size limit. Blocks are taken with
// archive_read_data_block: archive_read_data drops the bytes it has already
// copied when a later block fails (a bad CRC at the end of an entry), and the
// reader wants every byte that arrived before a failure.
class EntryReader final : public ByteReader {
 public:
  EntryReader(archive* handle, archive_entry* entry, std::uint64_t limit)
      : handle_(handle), limit_(limit) {
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      declared_ = std::min(static_cast<std::uint64_t>(archive_entry_size(entry)), limit);
    }
  }

  //! The entry's declared size, within the limit: the archive's word only,
  //! so it only sizes the event list, and never beyond the limit.
  std::optional<std::uint64_t> remaining() const override {
    const std::uint64_t position = total_ + hole_ + size_;
    if (declared_ == 0 || position > declared_) return std::nullopt;
    return declared_ - total_;
  }

  //! Fetches the first block; false when libarchive cannot decode this
  //! entry at all (an unsupported compression method or encryption).
  bool prime() {
    fetch();
    return !(failed_ && archive_errno(handle_) == EILSEQ);
  }

  EvtcResult<std::size_t> read(std::span<std::byte> out) override {
    while (size_ == 0 && hole_ == 0) {
      if (failed_) return EvtcError::io(error_);
      if (ended_) return std::size_t{0};
      fetch();
    }
    std::size_t count = 0;
    if (hole_ > 0) {  // a sparse gap: zero bytes that take no space in the archive
      count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), hole_));
      if (total_ + count > limit_) return too_large();
      std::memset(out.data(), 0, count);
      hole_ -= count;
    } else {
      count = std::min(out.size(), size_);
      if (total_ + count > limit_) return too_large();
      std::memcpy(out.data(), block_, count);
      block_ += count;
      size_ -= count;
    }
    total_ += count;
    return count;
  }

 private:
  void fetch() {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(handle_, &block, &size, &offset);
    if (status == ARCHIVE_EOF) {
      ended_ = true;
      return;
    }
    if (status < ARCHIVE_WARN) {
      failed_ = true;
      error_ = archive_text(handle_, "failed to read the zipped log");
      return;
    }
    const auto position = total_ + hole_;
    if (offset > 0 && static_cast<std::uint64_t>(offset) > position) {
      hole_ += static_cast<std::uint64_t>(offset) - position;
    }
    block_ = static_cast<const std::byte*>(block);
    size_ = size;
  }

  EvtcError too_large() const {
    EvtcError error;
    error.kind = EvtcErrorKind::TooLarge;
    error.limit = limit_;
    return error;
  }

  archive* handle_;
  std::uint64_t limit_;
  std::uint64_t declared_ = 0;
  std::uint64_t total_ = 0;
  const std::byte* block_ = nullptr;
  std::size_t size_ = 0;
  std::uint64_t hole_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  std::string error_;
};

// An archive of no entries is only its end record, which libarchive's ZIP
// reader does not take for an archive; recognise the comment-less form here.
bool is_empty_zip(SeekableReader& input) {
  if (!input.seek(-22, SEEK_END)) return false;
  std::array<std::byte, 22> tail{};
  std::size_t filled = 0;
  while (filled < tail.size()) {
    auto got = input.read({tail.data() + filled, tail.size() - filled});
    if (!got || *got == 0) return false;
    filled += *got;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(tail.data());
  return std::memcmp(bytes, "PK\x05\x06", 4) == 0 && bytes[10] == 0 && bytes[11] == 0;
}

}  // namespace

EvtcResult<ParsedEvtc> parse_zevtc(SeekableReader& input, const ReadOptions& options) {
  ArchivePtr handle(archive_read_new());
  if (!handle) return EvtcError::io("failed to set up the ZIP reader");
  // Only the seekable ZIP reader: it reads the central directory, so entries
  // written with data descriptors (streamed zstd) are found as well.
  archive_read_support_format_zip_seekable(handle.get());
  Source source(input);
  archive_read_set_read_callback(handle.get(), read_callback);
  archive_read_set_seek_callback(handle.get(), seek_callback);
  archive_read_set_skip_callback(handle.get(), skip_callback);
  archive_read_set_callback_data(handle.get(), &source);
  if (archive_read_open1(handle.get()) != ARCHIVE_OK) {
    return kind_error(is_empty_zip(input) ? EvtcErrorKind::ArchiveEmpty : EvtcErrorKind::NotCompressed);
  }

  archive_entry* entry = nullptr;
  const int status = archive_read_next_header(handle.get(), &entry);
  if (status == ARCHIVE_EOF) return kind_error(EvtcErrorKind::ArchiveEmpty);
  if (status == ARCHIVE_FATAL) return kind_error(EvtcErrorKind::NotCompressed);
  // ARCHIVE_FAILED: the entry itself cannot be read (for example an
  // unsupported compression method); ARCHIVE_WARN is still readable.
  if (status == ARCHIVE_FAILED || archive_entry_is_encrypted(entry)) {
    return kind_error(EvtcErrorKind::ArchiveEmpty);
  }

  EntryReader reader(handle.get(), entry, options.max_decompressed_bytes);
  if (!reader.prime()) return kind_error(EvtcErrorKind::ArchiveEmpty);
  return parse_evtc_stream(reader);
}

}  // namespace brenk::evtc
