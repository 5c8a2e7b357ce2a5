// src/updates/updates.h
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "support/result.h"

namespace brenk::app {
class App;
struct CommandSpec;
}  // namespace brenk::app

namespace brenk::updates {

// ---- signatures ----------------------------------------------------------------

//! A minisign public key.
struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

//! Reads the key as the build carries it: Base64 of the two-line .pub file.
//! An empty or unreadable key fails (the updater is then not built, so no
//! update is ever taken unchecked).
Result<PublicKey> parse_public_key(std::string_view base64_of_key_file);

//! Checks a .minisig text over `data`: the key id, the file signature
//! ("ED" over the BLAKE2b-512 digest, or the legacy "Ed" over the bytes) and
//! the global signature over the trusted comment.
Status verify_minisign(const PublicKey& key, std::string_view data, std::string_view signature_file);

// ---- the manifest and the updater ----------------------------------------------------

//! What the front end is told about an available update.
struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> body;
  std::optional<std::string> date;
};

//! `UpdateInfo` as JSON ({version, currentVersion, body, date}), or null.
nlohmann::ordered_json update_info_to_value(const std::optional<UpdateInfo>& info);

//! An RFC 3339 time as "2025-01-15 9:30:00.0 +00:00:00"; none when unreadable.
std::optional<std::string> format_update_date(std::string_view rfc3339);

//! Orders two "MAJOR.MINOR.PATCH[-pre][+build]" versions (a leading "v" is
//! ignored); none when either is not one.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

//! The update a manifest offers for this platform.
struct UpdateRecord {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  //!< Base64 of the .minisig text
};

//! The updater's configuration.
struct UpdaterConfig {
  std::string endpoint;         //!< the manifest's address
  std::string pubkey;           //!< Base64 of the minisign .pub file
  std::string current_version;  //!< of the running application
  std::string target;           //!< the manifest's platform key ("linux-x86_64")
  //! The AppImage the application runs from ($APPIMAGE); none otherwise.
  std::optional<std::filesystem::path> appimage;
};

//! Reads a manifest ({version, notes, pub_date, platforms: {key: {url,
//! signature}}}): the record when it offers a newer version than
//! `current_version` for `target`, none when it does not.
Result<std::optional<UpdateRecord>> read_manifest(std::string_view body, const UpdaterConfig& config);

//! The application's updater: manifest, download, signature, install.
class Updater {
 public:
  //! Fails when the public key cannot be read.
  static Result<Updater> build(UpdaterConfig config);

  //! Fetches and reads the manifest (https only, plain http to loopback in
  //! tests; at most 1 MiB). Runtime task.
  asio::awaitable<Result<std::optional<UpdateRecord>>> check(app::App& app) const;

  //! Downloads the record's file (at most 512 MiB) and checks its signature;
  //! `on_chunk` gets the bytes received since its last call (at least 256
  //! KiB except the last) and the announced length, on any thread.
  asio::awaitable<Result<std::string>> download(
      app::App& app, const UpdateRecord& record,
      std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)> on_chunk) const;

  //! Replaces the AppImage by `bytes`: written beside it, flushed, renamed
  //! over it with its mode. Blocking.
  Status install(const UpdateRecord& record, std::string_view bytes) const;

  const UpdaterConfig& config() const { return config_; }

 private:
  Updater(UpdaterConfig config, PublicKey key) : config_(std::move(config)), key_(key) {}
  UpdaterConfig config_;
  PublicKey key_;
};

// ---- state and commands ------------------------------------------------------------

//! An update found by a check, with its file once downloaded.
struct PendingUpdate {
  UpdateRecord record;
  UpdateInfo info;
  std::optional<std::string> bytes;
};

//! The application's update state, registered at start-up before any other
//! managed state. Its lock is held only to read or change `pending`.
struct AppUpdateState {
  std::mutex mutex;
  std::optional<PendingUpdate> pending;
  //! Base64 of the public key releases are signed with (a build setting).
  std::string pubkey;
  //! The file whose presence marks Arch Linux.
  std::filesystem::path arch_release = "/etc/arch-release";
  //! The AppImage being run; from $APPIMAGE at registration.
  std::optional<std::filesystem::path> appimage;
  //! Restarts the application after an install (the platform's; it ends
  //! the process). Tests record the call.
  std::function<void()> restart;
};

//! Registers a fresh AppUpdateState with the build's key and `restart`.
void register_app_update_state(app::App& app, std::function<void()> restart);

//! Whether `marker` exists (any kind of file).
bool is_arch_linux(const std::filesystem::path& marker);

//! "updates:status" with {status, info, message}; "updates:progress".
void emit_update_status(app::App& app, std::string_view status, const std::optional<UpdateInfo>& info,
                        const std::optional<std::string>& message = std::nullopt);
void emit_update_progress(app::App& app, std::uint64_t downloaded, std::optional<std::uint64_t> total,
                          double percent);

//! updates_check, updates_download (runtime tasks), updates_install (main thread).
std::vector<app::CommandSpec> updates_commands();

}  // namespace brenk::updates
