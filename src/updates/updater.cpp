// src/updates/updater.cpp
// The application's own updater: the release manifest, the signed file,
// and the AppImage replaced in place.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "app/services.h"
#include "support/http.h"
#include "updates/updates.h"

namespace brenk::updates {
namespace fs = std::filesystem;

namespace {

// Both ceilings go into `max_body_bytes` of the requests below. The manifest gets 1 MiB; the
// update gets 512 MiB, which is 536,870,912 bytes and also bounds memory, since `download` holds
// the whole file in one string.
constexpr std::uint64_t kMaxManifestBytes = 1u << 20;
constexpr std::uint64_t kMaxUpdateBytes = std::uint64_t(512) << 20;
// Progress is reported in pieces of at least this many bytes: one event per
// network read would be thousands of events for one file.
constexpr std::uint64_t kMinChunk = 256u << 10;

// The numbers compare first and `pre` only breaks a tie. An empty `pre` means a release, because
// `parse_version` refuses a dash with nothing after it.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;
};

// Accepts plain decimal digits only. Empty text, a leading zero ("01", though "0" is fine),
// trailing characters and values beyond 64 bits all give none. `compare_pre` relies on this to
// tell numeric identifiers from textual ones.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // Build metadata goes first, so a dash inside it is not taken for a pre-release: "1.2.3+a-b" has
  // none. It never takes part in the ordering.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  Version v;
  // The pre-release is cut off before the split at dots because it may hold dots itself:
  // "1.2.3-rc.1" leaves "1.2.3" and `pre` "rc.1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto part = number(text.substr(0, dot));
    if (!part) return std::nullopt;
    *parts[i] = *part;
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return v;
}

// Pre-release identifiers compare numerically when both are numbers.
int compare_pre(std::string_view a, std::string_view b) {
  // A release ranks above its own pre-releases, so 1.0.0 is newer than 1.0.0-rc.1. This has to
  // come before the loop, where running out of identifiers means the opposite.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  while (!a.empty() || !b.empty()) {
    // All identifiers so far were equal, so the text with fewer of them is the older one: "rc"
    // comes before "rc.1".
    if (a.empty()) return -1;
    if (b.empty()) return 1;
    auto da = a.find('.');
    auto db = b.find('.');
    std::string_view pa = a.substr(0, da);
    std::string_view pb = b.substr(0, db);
    auto na = number(pa);
    auto nb = number(pb);
    int c = 0;
    // "rc.2" against "rc.10" compares 2 with 10 and gives -1, where a text comparison would put
    // "10" first. A number ranks below a text, and two texts compare byte by byte.
    if (na && nb) c = *na < *nb ? -1 : (*na > *nb ? 1 : 0);
    else if (na) c = -1;
    else if (nb) c = 1;
    else c = pa < pb ? -1 : (pa > pb ? 1 : 0);
    if (c != 0) return c;
    a = da == std::string_view::npos ? std::string_view() : a.substr(da + 1);
    b = db == std::string_view::npos ? std::string_view() : b.substr(db + 1);
  }
  return 0;
}

// A key that is absent and one holding something other than a string look the same to the caller.
// Required fields turn that into an error, while notes and date are simply left out.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string os_text(int error) { return std::strerror(error); }

}  // namespace

// The result is -1, 0 or 1 as `a` is older than, equal to or newer than `b`. None is distinct from
// 0, so callers must test for it before using the order.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  for (auto [x, y] : {std::pair{va->major, vb->major}, {va->minor, vb->minor}, {va->patch, vb->patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  return compare_pre(va->pre, vb->pre);
}

std::optional<std::string> format_update_date(std::string_view t) {
  // yyyy-mm-ddThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)
  auto digits = [&t](std::size_t at, std::size_t n) {
    // The length test lets callers probe any position, even past the end of the text, without
    // reading outside it.
    if (t.size() < at + n) return false;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
    }
    return true;
  };
  // The order matters: the size test for 19 characters, the length of "yyyy-mm-ddThh:mm:ss", runs
  // before any separator is indexed. Month and day are checked for digits only, not for range.
  if (!digits(0, 4) || t.size() < 19 || t[4] != '-' || !digits(5, 2) || t[7] != '-' || !digits(8, 2) ||
      (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(11, 2) || t[13] != ':' || !digits(14, 2) ||
      t[16] != ':' || !digits(17, 2)) {
    return std::nullopt;
  }
  std::size_t at = 19;
  std::string fraction;
  if (at < t.size() && t[at] == '.') {
    ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') fraction.push_back(t[at++]);
    // A point needs one to nine digits after it. Trailing zeros are then dropped down to a single
    // digit, so ".500" becomes "5", ".000" becomes "0", and a missing fraction also prints as "0".
    if (fraction.empty() || fraction.size() > 9) return std::nullopt;
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  if (fraction.empty()) fraction = "0";
  std::string offset;
  // Whatever follows the seconds or fraction must be exactly one zone. A missing zone or extra
  // text after it gives none. The time is not converted: "+02:00" is kept and only gains ":00".
  std::string_view zone = t.substr(at);
  if (zone == "Z" || zone == "z") {
    offset = "+00:00:00";
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(at + 1, 2) && zone[3] == ':' &&
             digits(at + 4, 2)) {
    offset = fmt::format("{}{}:{}:00", zone[0], zone.substr(1, 2), zone.substr(4, 2));
  } else {
    return std::nullopt;
  }
  const int hour = (t[11] - '0') * 10 + (t[12] - '0');
  const int minute = (t[14] - '0') * 10 + (t[15] - '0');
  const int second = (t[17] - '0') * 10 + (t[18] - '0');
  // 60 is let through for leap seconds.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // The hour is printed as a number without padding, so "09:05:07" comes out as "9:05:07", while
  // minutes and seconds keep two digits.
  return fmt::format("{} {}:{:02}:{:02}.{} {}", t.substr(0, 10), hour, minute, second, fraction, offset);
}

nlohmann::ordered_json update_info_to_value(const std::optional<UpdateInfo>& info) {
  if (!info) return nullptr;
  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  // `ordered_json` keeps the keys in the order they are added here. Missing texts are written as
  // null, so all four keys are present.
  nlohmann::ordered_json out;
  out["version"] = info->version;
  out["currentVersion"] = info->current_version;
  out["body"] = text_or_null(info->body);
  out["date"] = text_or_null(info->date);
  return out;
}

Result<std::optional<UpdateRecord>> read_manifest(std::string_view body, const UpdaterConfig& config) {
  nlohmann::json manifest;
  try {
    manifest = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception&) {
    return fail("the update manifest is not valid JSON");
  }
  if (!manifest.is_object()) return fail("the update manifest is not a JSON object");
  auto version = optional_text(manifest, "version");
  if (!version) return fail("the update manifest names no version");
  auto order = compare_versions(*version, config.current_version);
  if (!order) return fail("the update manifest's version is not a version: {}", *version);
  // Decided before the platforms are looked at, so a manifest with an equal or older version means
  // "no update" even if it has no entry for this target.
  if (*order <= 0) return std::optional<UpdateRecord>();
  auto platforms = manifest.find("platforms");
  // Presence and type are tested before the entry is indexed below, so a missing target ends in
  // this error rather than in a lookup of an absent key.
  if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(config.target) ||
      !(*platforms)[config.target].is_object()) {
    return fail("the update manifest offers no file for {}", config.target);
  }
  const auto& platform = (*platforms)[config.target];
  auto url = optional_text(platform, "url");
  auto signature = optional_text(platform, "signature");
  if (!url || !signature) return fail("the update manifest's entry for {} lacks its url or signature", config.target);
  std::string shown = *version;
  // The leading "v" is dropped for the record only; the comparison above already ignores it.
  if (shown.starts_with('v')) shown.erase(0, 1);
  return std::optional<UpdateRecord>(UpdateRecord{.version = shown,
                                                  .current_version = config.current_version,
                                                  .notes = optional_text(manifest, "notes"),
                                                  .pub_date = optional_text(manifest, "pub_date"),
                                                  .url = *url,
                                                  .signature = *signature});
}

Result<Updater> Updater::build(UpdaterConfig config) {
  auto key = parse_public_key(config.pubkey);
  // The key is parsed once here, so an Updater that exists holds a readable key and `download` can
  // verify without parsing it again.
  if (!key) return std::move(key).error();
  return Updater(std::move(config), *key);
}

asio::awaitable<Result<std::optional<UpdateRecord>>> Updater::check(app::App& app) const {
  http::Request request{.url = config_.endpoint, .max_body_bytes = kMaxManifestBytes};
  request.headers.emplace_back("Accept", "application/json");
  auto response = co_await app::http(app).fetch(std::move(request));
  if (!response) co_return fail("Could not fetch the update manifest: {}", response.error().message);
  if (!response->ok()) co_return fail("Could not fetch the update manifest: {}", response->status_text());
  if (response->body_error) co_return fail("Could not fetch the update manifest: {}", response->body_error->message);
  co_return read_manifest(response->body, config_);
}

asio::awaitable<Result<std::string>> Updater::download(
    app::App& app, const UpdateRecord& record,
    std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)> on_chunk) const {
  // Bytes already passed to `on_chunk`. It is shared because the progress callback moves away with
  // the request, while the code after the fetch still needs the count.
  auto reported = std::make_shared<std::uint64_t>(0);
  http::Request request{.url = record.url,
                        .total_timeout = std::chrono::milliseconds(0),
                        .max_body_bytes = kMaxUpdateBytes};
  request.headers.emplace_back("Accept", "application/octet-stream");
  request.on_progress = [reported, on_chunk](std::uint64_t received, std::optional<std::uint64_t> total) {
    // With a 256 KiB step, progress at 100, 300 and 500 KiB reports once, 300 KiB, and the other
    // 200 wait for a later call.
    if (received - *reported >= kMinChunk) {
      on_chunk(received - *reported, total);
      *reported = received;
    }
  };
  auto response = co_await app::http(app).fetch(std::move(request));
  if (!response) co_return fail("Download request failed: {}", response.error().message);
  if (!response->ok()) co_return fail("Download request failed with status: {}", response->status_text());
  if (response->body_error) co_return fail("Download failed: {}", response->body_error->message);
  // Reports the remainder below the step, so the chunks add up to the body size. An unreadable
  // Content-Length only leaves the total unknown.
  if (response->body.size() > *reported) {
    std::optional<std::uint64_t> total;
    if (auto length = response->header("Content-Length")) {
      std::uint64_t value = 0;
      auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
      if (error == std::errc() && end == length->data() + length->size()) total = value;
    }
    on_chunk(response->body.size() - *reported, total);
  }
  // Decoded Base64 is shorter than its text, so a buffer of the text's length is enough; it is cut
  // to the real size afterwards.
  std::string signature(record.signature.size(), '\0');
  std::size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(signature.data()), signature.size(), record.signature.data(),
                        record.signature.size(), " \r\n\t", &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    co_return fail("the update's signature is not valid Base64");
  }
  signature.resize(size);
  // The body leaves this function only after verification succeeds; otherwise the caller gets the
  // error and no bytes.
  if (auto verified = verify_minisign(key_, response->body, signature); !verified) co_return verified.error();
  co_return std::move(response->body);
}

// Writes `bytes` as given and checks no signature itself, so callers must pass what `download`
// returned for the record.
Status Updater::install(const UpdateRecord&, std::string_view bytes) const {
  if (!config_.appimage) {
    return fail("This copy of brenk is not an AppImage; it is updated by the package manager that installed it");
  }
  const fs::path target = *config_.appimage;
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return fail("Failed to install the update: {}", os_text(errno));
  // Written beside the file it replaces, so the rename is one step on one
  // file system and a crash leaves the old or the new file, never half.
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  // Replaces the six X's in `pattern` with a unique name, so `pattern` is the real path of the
  // temporary file from here on.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return fail("Failed to install the update: {}", os_text(errno));
  // Takes the error as an argument so that errno is read before `close` and `unlink` can overwrite
  // it.
  auto abandon = [&pattern, fd](int error) {
    ::close(fd);
    ::unlink(pattern.c_str());
    return fail("Failed to install the update: {}", os_text(error));
  };
  // `write` may take only part of the data, so the loop goes on from where it stopped and retries
  // when a signal interrupts it.
  for (std::size_t written = 0; written < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(errno);
    written += static_cast<std::size_t>(n);
  }
  // `mkstemp` creates the file for its owner only and not executable, so the old mode is copied
  // over. The data is flushed before the rename, so the final name does not point at contents that
  // are not yet on disk.
  if (::fchmod(fd, old.st_mode & 07777) != 0 || ::fsync(fd) != 0) return abandon(errno);
  // Past this point the descriptor must not be closed again, so the failure paths below only
  // unlink instead of using `abandon`.
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(pattern.c_str());
    return fail("Failed to install the update: {}", os_text(error));
  }
  if (::rename(pattern.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(pattern.c_str());
    return fail("Failed to install the update: {}", os_text(error));
  }
  // Flushes the directory so that the rename itself survives a power loss. The new file is already
  // in place, so a failure here does not fail the install.
  if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace brenk::updates
