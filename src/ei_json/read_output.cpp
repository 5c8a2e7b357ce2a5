// src/ei_json/read_output.cpp
#include "ei_json/read_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace brenk::ei_json {
namespace {

constexpr std::uint64_t kMiB = 1'048'576;
constexpr size_t kGzipInputBuffer = 32 * 1024;
constexpr size_t kPlainInputBuffer = 8 * 1024;
constexpr int kMaxJsonDepth = 128;

struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int open_for_reading(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

// read(2) that retries interruptions; -1 with errno set on failure.
ssize_t read_some(int fd, void* buffer, size_t size) {
  for (;;) {
    ssize_t got = ::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

struct InflateFailure {
  std::string message;
  bool over_limit = false;
};

// Inflates a gzip stream (concatenated members included, as gunzip does)
// from `fd` into `out`, stopping once `out` would exceed `limit`.
bool gunzip(int fd, size_t input_buffer, std::uint64_t limit, std::string& out,
            InflateFailure& failure) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) {
    failure.message = "cannot initialise the gzip decoder";
    return false;
  }
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
  std::vector<unsigned char> input(input_buffer);
  std::vector<unsigned char> output(256 * 1024);
  bool stream_ended = false;  // true between members and after the last one
  bool any_input = false;
  for (;;) {
    if (stream.avail_in == 0) {
      ssize_t got = read_some(fd, input.data(), input.size());
      if (got < 0) {
        failure.message = std::strerror(errno);
        return false;
      }
      if (got == 0) {
        if (stream_ended && any_input) return true;
        failure.message = "unexpected end of file";
        return false;
      }
      any_input = true;
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(got);
    }
    if (stream_ended) {
      // More bytes after a finished member start the next member.
      inflateReset(&stream);
      stream_ended = false;
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    int status = inflate(&stream, Z_NO_FLUSH);
    size_t produced = output.size() - stream.avail_out;
    if (out.size() + produced > limit) {
      failure.over_limit = true;
      return false;
    }
    out.append(reinterpret_cast<const char*>(output.data()), produced);
    if (status == Z_STREAM_END) {
      stream_ended = true;
    } else if (status == Z_BUF_ERROR) {
      // No progress possible: only more input helps, handled above.
      if (stream.avail_in != 0) {
        failure.message = "corrupt deflate stream";
        return false;
      }
    } else if (status != Z_OK) {
      failure.message = stream.msg != nullptr ? stream.msg : "corrupt deflate stream";
      return false;
    }
  }
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

struct DepthExceeded {};

// The end of every size-limit text. A report over the limit stays over it,
// so the job ends the log failed at once, as the text says.
constexpr std::string_view kGivingUp = "Marking log as failed so auto-process can continue.";

}  // namespace

bool is_size_limit_error(std::string_view error) {
  return error.rfind("EI JSON '", 0) == 0 && error.size() >= kGivingUp.size() &&
         error.substr(error.size() - kGivingUp.size()) == kGivingUp;
}

Result<std::string> read_ei_json_text(const std::filesystem::path& path, std::uint64_t limit) {
  const std::string shown = path.string();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return fail("Failed to stat EI JSON '{}': {}", shown, std::strerror(errno));
  }
  const bool gzip = ends_with(shown, ".json.gz");
  if (!gzip && static_cast<std::uint64_t>(info.st_size) > limit) {
    return fail("EI JSON '{}' is too large to process safely ({} MiB > {} MiB). {}", shown,
                static_cast<std::uint64_t>(info.st_size) / kMiB, limit / kMiB, kGivingUp);
  }
  Fd file(open_for_reading(path));
  if (file.fd < 0) return fail("Failed to open EI JSON '{}': {}", shown, std::strerror(errno));

  std::string text;
  if (gzip) {
    InflateFailure failure;
    if (!gunzip(file.fd, kGzipInputBuffer, limit, text, failure)) {
      if (failure.over_limit) {
        return fail("EI JSON '{}' expands beyond the safe {} MiB limit. {}", shown, limit / kMiB, kGivingUp);
      }
      return fail("Failed to decompress EI JSON '{}': {}", shown, failure.message);
    }
    return text;
  }

  // The size was checked above, but the file may have grown since: read at
  // most one byte past the limit to notice that.
  text.resize(static_cast<size_t>(std::min<std::uint64_t>(info.st_size, limit) + 1));
  size_t filled = 0;
  for (;;) {
    if (filled == text.size()) {
      if (filled > limit) {
        return fail(
            "EI JSON '{}' is too large to process safely ({} MiB > {} MiB). {}", shown,
            static_cast<std::uint64_t>(filled) / kMiB, limit / kMiB, kGivingUp);
      }
      text.resize(std::min<size_t>(text.size() * 2, static_cast<size_t>(limit) + 1));
    }
    ssize_t got = read_some(file.fd, text.data() + filled, text.size() - filled);
    if (got < 0) return fail("Failed to read EI JSON '{}': {}", shown, std::strerror(errno));
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  text.resize(filled);
  return text;
}

Result<JsonLog> read_ei_json(const std::filesystem::path& path) {
  auto text = read_ei_json_text(path);
  if (!text) return std::move(text).error();
  auto log = parse_json_log(*text);
  if (!log) return fail("Failed to parse EI JSON '{}' into JsonLog: {}", path.string(), log.error().message);
  return std::move(log).value();
}

Result<nlohmann::json> parse_untyped_json(std::string_view text) {
  // Containers deeper than 128 levels are refused, as a recursive reader
  // would otherwise be driven to exhaust its stack by a hostile file.
  auto limit_depth = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    if ((event == nlohmann::json::parse_event_t::object_start ||
         event == nlohmann::json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      throw DepthExceeded{};
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), limit_depth);
  } catch (const DepthExceeded&) {
    return fail("recursion limit exceeded");
  } catch (const nlohmann::json::exception& error) {
    return fail("{}", error.what());
  }
}

Result<std::string> read_ei_json_cache_text(const std::filesystem::path& path, std::uint64_t limit) {
  const std::string shown = path.string();
  // Opened without blocking and refused unless regular: a FIFO or a device
  // put where an output was stored would hang or feed the reader forever.
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.fd < 0) {
    return fail("Failed to open EI JSON cache '{}': {}", shown, std::strerror(errno));
  }
  struct stat kind {};
  if (::fstat(file.fd, &kind) != 0) return fail("Failed to open EI JSON cache '{}': {}", shown, std::strerror(errno));
  if (!S_ISREG(kind.st_mode)) return fail("Failed to open EI JSON cache '{}': not a regular file", shown);
  auto too_large = [&] { return fail("Failed to parse EI JSON cache '{}': larger than {} MiB", shown, limit / kMiB); };
  std::string extension = path.extension().string();
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  std::string text;
  if (extension == ".gz") {
    InflateFailure failure;
    if (!gunzip(file.fd, kGzipInputBuffer, limit, text, failure)) {
      if (failure.over_limit) return too_large();
      return fail("Failed to parse EI JSON cache '{}': {}", shown, failure.message);
    }
    return text;
  }
  if (static_cast<std::uint64_t>(kind.st_size) > limit) return too_large();
  std::vector<char> buffer(kPlainInputBuffer);
  for (;;) {
    ssize_t got = read_some(file.fd, buffer.data(), buffer.size());
    if (got < 0) {
      return fail("Failed to parse EI JSON cache '{}': {}", shown, std::strerror(errno));
    }
    if (got == 0) break;
    // The file may have grown since its size was read.
    if (text.size() + static_cast<size_t>(got) > limit) return too_large();
    text.append(buffer.data(), static_cast<size_t>(got));
  }
  return text;
}

Result<nlohmann::json> read_ei_json_cache(const std::filesystem::path& path) {
  auto text = read_ei_json_cache_text(path);
  if (!text) return std::move(text).error();
  auto value = parse_untyped_json(*text);
  if (!value) return fail("Failed to parse EI JSON cache '{}': {}", path.string(), value.error().message);
  return std::move(value).value();
}

}  // namespace brenk::ei_json
