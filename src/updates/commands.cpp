// src/updates/commands.cpp
// The three self-update commands around the updater, with the update found
// kept in AppUpdateState between them.
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <memory>

#include "app/app.h"
#include "app/dispatcher.h"
#include "support/logging.h"
#include "app/services.h"
#include "support/service_addresses.h"
#include "updates/updates.h"

namespace brenk::updates {
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

// Carries an update through check, download and install, which share one AppUpdateState. A check
// stores the record it found in pending, a download adds the bytes to it, and an install takes
// both out and passes them to the updater. pending is touched only under the state's mutex, and no
// lock is held across a co_await, so a command works on copies and must expect pending to have
// changed after a wait. Progress and status go out as events beside the returned value.
// register_app_update_state has to run first, because the commands look the state up in the app.
spdlog::logger& log() { return logger("app_lib::updates"); }

std::string aur_message(const UpdateInfo& info) {
  return fmt::format("Version {} is available. Install it via your AUR helper: yay -S brenk", info.version);
}

// Gives for example "linux-aarch64"; when uname fails, the machine is taken to be x86_64.
std::string platform_target() {
  utsname name{};
  std::string machine = ::uname(&name) == 0 ? name.machine : "x86_64";
  return "linux-" + machine;
}

// Each command builds its own updater from the state, so a failing build is returned as that
// command's error.
Result<Updater> make_updater(app::App& app, const AppUpdateState& state) {
  return Updater::build(UpdaterConfig{
      .endpoint = app::services(app).url(ServiceAddresses::kUpdater, "/releases/latest.json"),
      .pubkey = state.pubkey,
      .current_version = BRENK_VERSION,
      .target = platform_target(),
      .appimage = state.appimage,
  });
}

UpdateInfo info_of(const UpdateRecord& record) {
  return UpdateInfo{.version = record.version,
                    .current_version = record.current_version,
                    .body = record.notes,
                    .date = record.pub_date ? format_update_date(*record.pub_date) : std::nullopt};
}

asio::awaitable<Result<Json>> check(app::App& app) {
  auto& state = app.state<AppUpdateState>();
  const bool arch = is_arch_linux(state.arch_release);
  // Copies what the events need, so that the lock is released before anything is sent.
  std::optional<std::pair<UpdateInfo, bool>> held;
  {
    std::lock_guard lock(state.mutex);
    if (state.pending) held.emplace(state.pending->info, state.pending->bytes.has_value());
  }
  // A held update answers without asking the server, so a newer release is not noticed until
  // pending has been cleared. A failed download leaves the update held; an install clears it.
  if (held) {
    const auto& [info, downloaded] = *held;
    if (arch) emit_update_status(app, "aur-available", info, aur_message(info));
    else emit_update_status(app, downloaded ? "downloaded" : "available", info);
    co_return update_info_to_value(info);
  }
  emit_update_status(app, "checking", std::nullopt);
  auto updater = make_updater(app, state);
  if (!updater) co_return std::move(updater).error();
  auto found = co_await updater->check(app);
  if (!found) co_return std::move(found).error();
  if (!*found) {
    {
      std::lock_guard lock(state.mutex);
      // Another check may have filled pending while this one waited; the latest answer wins.
      state.pending.reset();
    }
    emit_update_status(app, "not-available", std::nullopt);
    co_return Json(nullptr);
  }
  UpdateInfo info = info_of(**found);
  {
    std::lock_guard lock(state.mutex);
    // Replaces the whole entry with empty bytes, so bytes from an earlier update never stand
    // beside a new record.
    state.pending = PendingUpdate{**found, info, std::nullopt};
  }
  if (arch) emit_update_status(app, "aur-available", info, aur_message(info));
  else emit_update_status(app, "available", info);
  co_return update_info_to_value(info);
}

asio::awaitable<Result<Json>> download(app::App& app) {
  auto& state = app.state<AppUpdateState>();
  // On Arch nothing is fetched: the command only repeats the update that a check has stored, or
  // reports none.
  if (is_arch_linux(state.arch_release)) {
    log().info("Arch Linux detected — skipping in-app download (managed by AUR).");
    std::optional<UpdateInfo> held;
    {
      std::lock_guard lock(state.mutex);
      if (state.pending) held = state.pending->info;
    }
    if (!held) {
      emit_update_status(app, "not-available", std::nullopt);
      co_return Json(nullptr);
    }
    emit_update_status(app, "aur-available", held, aur_message(*held));
    co_return update_info_to_value(held);
  }
  UpdateRecord record;
  UpdateInfo info;
  {
    std::lock_guard lock(state.mutex);
    // A check must have stored an update before this point.
    if (!state.pending) co_return fail("there is no pending update");
    info = state.pending->info;
    // Bytes already held are reused, so a repeated download costs no second transfer.
    if (state.pending->bytes) {
      emit_update_status(app, "downloaded", info);
      co_return update_info_to_value(info);
    }
    // The record is copied because the lock is given up before the transfer, and pending may be
    // replaced meanwhile.
    record = state.pending->record;
  }
  emit_update_status(app, "downloading", info);
  auto updater = make_updater(app, state);
  if (!updater) co_return std::move(updater).error();
  // Named, not a temporary of the co_await expression: g++ 12 destroys
  // such temporaries twice.
  std::function<void(std::uint64_t, std::optional<std::uint64_t>)> on_chunk =
      [&app, received = std::make_shared<std::uint64_t>(0)](std::uint64_t chunk, std::optional<std::uint64_t> total) {
        *received += chunk;
        // An unknown or zero total gives 0, and 50 of 200 bytes gives 25. The cap holds the value
        // at 100 if more arrives than was announced. The counter sits behind a shared pointer, so
        // copies of the callback add to the same sum.
        const double percent =
            total && *total > 0
                ? std::min(100.0, static_cast<double>(*received) / static_cast<double>(*total) * 100.0)
                : 0.0;
        emit_update_progress(app, *received, total, percent);
      };
  auto bytes = co_await updater->download(app, record, on_chunk);
  if (!bytes) co_return std::move(bytes).error();
  // Closes the progress with the real size as total, so it ends at 100 even when the total was
  // unknown.
  emit_update_progress(app, bytes->size(), bytes->size(), 100.0);
  {
    std::lock_guard lock(state.mutex);
    // The bytes belong to the update they were downloaded for: another one
    // found meanwhile, or none held any more, does not get them.
    if (!state.pending || state.pending->record.version != record.version || state.pending->record.url != record.url) {
      co_return fail("there is no pending update");
    }
    state.pending->bytes = std::move(*bytes);
  }
  emit_update_status(app, "downloaded", info);
  co_return update_info_to_value(info);
}

Result<Json> install(app::App& app) {
  auto& state = app.state<AppUpdateState>();
  emit_update_status(app, "installing", std::nullopt);
  std::optional<PendingUpdate> taken;
  {
    std::lock_guard lock(state.mutex);
    // Taking the entry out under the lock means a second install finds nothing to do. It is gone
    // whatever happens next, so after a failure the update must be checked for and downloaded
    // again.
    taken = std::exchange(state.pending, std::nullopt);
  }
  if (!taken) return fail("there is no pending update");
  if (!taken->bytes) return fail("the pending update has not been downloaded");
  auto updater = make_updater(app, state);
  if (!updater) return std::move(updater).error();
  // A failed install returns here, before the restart is reached.
  BRENK_TRY(updater->install(taken->record, *taken->bytes));
  log().info("Update {} installed; restarting", taken->info.version);
  // The callback may be empty, in which case the command just returns.
  if (state.restart) state.restart();
  return Json(nullptr);
}

}  // namespace

void register_app_update_state(app::App& app, std::function<void()> restart) {
  auto state = std::make_shared<AppUpdateState>();
  state->pubkey = BRENK_UPDATER_PUBKEY;
  // Only an absolute path is accepted; with the variable unset, empty or relative, the field keeps
  // its default.
  if (const char* appimage = std::getenv("APPIMAGE"); appimage != nullptr && appimage[0] == '/') {
    state->appimage = fs::path(appimage);
  }
  state->restart = std::move(restart);
  app.manage(std::move(state));
}

// Tests only that the marker can be reached: any stat failure, not just a missing file, counts as
// not Arch.
bool is_arch_linux(const fs::path& marker) {
  struct stat st {};
  return ::stat(marker.c_str(), &st) == 0;
}

void emit_update_status(app::App& app, std::string_view status, const std::optional<UpdateInfo>& info,
                        const std::optional<std::string>& message) {
  Json payload;
  payload["status"] = status;
  payload["info"] = update_info_to_value(info);
  payload["message"] = message ? Json(*message) : Json(nullptr);
  // An exception from emit is logged and swallowed, so a failed event does not end the command
  // that sent it.
  try {
    app.emit("updates:status", payload);
  } catch (const std::exception& e) {
    log().warn("Failed to emit updater status event: {}", e.what());
  }
}

void emit_update_progress(app::App& app, std::uint64_t downloaded, std::optional<std::uint64_t> total,
                          double percent) {
  Json payload;
  payload["downloadedBytes"] = downloaded;
  // An unknown total is sent as null, which listeners can tell apart from a size of 0.
  payload["totalBytes"] = total ? Json(*total) : Json(nullptr);
  payload["percent"] = percent;
  try {
    app.emit("updates:progress", payload);
  } catch (const std::exception& e) {
    log().warn("Failed to emit updater progress event: {}", e.what());
  }
}

std::vector<app::CommandSpec> updates_commands() {
  std::vector<app::CommandSpec> commands;
  commands.push_back(app::task_command("updates_check", [](app::App& app, nlohmann::json) { return check(app); }));
  commands.push_back(
      app::task_command("updates_download", [](app::App& app, nlohmann::json) { return download(app); }));
  // install is a plain function that runs to its end without suspending, unlike the two coroutines
  // above, and is registered through main_command.
  commands.push_back(
      app::main_command("updates_install", [](app::App& app, const nlohmann::json&) { return install(app); }));
  return commands;
}

}  // namespace brenk::updates
