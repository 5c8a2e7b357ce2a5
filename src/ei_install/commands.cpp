// src/ei_install/commands.cpp
// The two install commands: the engine stopped and idle around the
// installer, the installed version and folder recorded afterwards.
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "app/app.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "support/logging.h"
#include "ei_install/detail.h"
#include "ei_install/ei_install.h"
#include "ei_process/ei_process.h"
#include "engine/engine.h"
#include "settings/settings.h"
#include "support/async_sync.h"
#include "support/utf8.h"

namespace brenk::ei_install {
namespace fs = std::filesystem;

namespace {

// Installs or updates the parser while nothing is running from its folder. Both commands take the
// same lock, stop the engine, wait for the remaining parsers to end, install the release from
// source, record it in the settings and restart the engine if it was running before. The
// auto-update first checks whether there is anything to do, and answers true only after an
// installation. File and settings work goes through run_blocking, away from the coroutine's own
// executor.
spdlog::logger& log() { return logger("app_lib::ei_process::commands"); }

// Two installations at once would build in each other's way and swap the
// folder twice (the start-up auto-update and a user's click may meet).
struct InstallLock {
  AsyncMutex mutex;
};

// The engine's parsers and separately started ones are counted in different places; either kind
// keeps the installer waiting.
bool parsers_running(app::App& app) {
  return engine::engine_parsers_alive(app) || ei_process::live_parser_processes() > 0;
}

asio::awaitable<Status> record_installation(app::App& app, const std::string& tag, const fs::path& dir) {
  // Capturing by reference works because this coroutine, and the caller awaiting it, stay
  // suspended until the blocking work has finished.
  co_return co_await app.runtime().run_blocking([&app, &tag, &dir]() -> Status {
    auto& store = app.settings();
    BRENK_TRY(store.open());
    store.set("eliteInsightsVersion", tag);
    store.set("eliteInsightsPath", to_utf8_lossy(dir.native()));
    return store.save();
  });
}

asio::awaitable<void> restart_engine_if(app::App& app, bool was_running) {
  // The result of the restart is dropped, so the command reports how the installation went and not
  // how the engine started.
  if (was_running) (void)co_await engine::start_engine(app);
}

asio::awaitable<Result<app::Json>> download_install(app::App& app, bool is_update) {
  // The permit stays in scope to the end of the coroutine, so a second installation waits until
  // the engine restart is over as well.
  auto permit = co_await app.ensure_state<InstallLock>().mutex.lock();
  auto was_running = co_await stop_engine_and_wait_for_ei_idle(app);
  if (!was_running) co_return std::move(was_running).error();
  const fs::path dir = co_await app.runtime().run_blocking([&app] { return ei_process::ei_install_dir(app); });
  auto release = co_await ei_process::fetch_latest_ei_release(app);
  if (!release) {
    // The engine is already stopped at this point, so a failed download of the release data has to
    // bring it back before returning.
    co_await restart_engine_if(app, *was_running);
    co_return std::move(release).error();
  }
  log().info("[EI] Installing {}", release->tag);
  Status done = co_await install_ei_from_source(app, dir, *release, is_update);
  // Recorded only after a successful install. Otherwise auto_update would find the new tag stored
  // and skip a release that is not there.
  if (done) done = co_await record_installation(app, release->tag, dir);
  // Runs on success and failure alike, which is why the error in done is returned only afterwards.
  co_await restart_engine_if(app, *was_running);
  if (!done) co_return std::move(done).error();
  co_return app::Json(nullptr);
}

asio::awaitable<Result<app::Json>> auto_update(app::App& app) {
  auto permit = co_await app.ensure_state<InstallLock>().mutex.lock();
  auto found = co_await app.runtime().run_blocking([&app] { return ei_process::find_ei_executable(app); });
  if (!found) {
    log().info("[EI] Auto-update skipped: EI not installed.");
    co_return app::Json(false);
  }
  const fs::path dir = co_await app.runtime().run_blocking([&app] { return ei_process::ei_install_dir(app); });
  auto release = co_await ei_process::fetch_latest_ei_release(app);
  if (!release) co_return std::move(release).error();
  auto stored = co_await app.runtime().run_blocking([&app] { return ei_process::stored_ei_version(app); });
  if (!stored) co_return std::move(stored).error();
  // Tags are compared for equality, not order: a stored "v2" with a latest release "v1" still
  // installs "v1". No stored version also leads to an update.
  if (*stored && **stored == release->tag) {
    log().info("[EI] Auto-update: already up to date.");
    co_return app::Json(false);
  }
  // Stopped only now that an update is certain, so the skipping paths above leave a running engine
  // undisturbed.
  auto was_running = co_await stop_engine_and_wait_for_ei_idle(app);
  if (!was_running) co_return std::move(was_running).error();
  log().info("[EI] Auto-update: updating to {}", release->tag);
  Status done = co_await install_ei_from_source(app, dir, *release, true);
  if (done) {
    done = co_await record_installation(app, release->tag, dir);
    if (done) log().info("[EI] Auto-update complete: {}", release->tag);
  }
  co_await restart_engine_if(app, *was_running);
  if (!done) co_return std::move(done).error();
  co_return app::Json(true);
}

}  // namespace

// Yields whether the engine was running before the call, which callers need to decide on the
// restart.
asio::awaitable<Result<bool>> stop_engine_and_wait_for_ei_idle(app::App& app, IdleWait wait) {
  const bool was_running = engine::engine_running(app);
  if (was_running) co_await engine::stop_engine(app);
  // Parsers outside the engine (uploads) run from the same start script,
  // so they are waited for even when no engine ran.
  const auto since = std::chrono::steady_clock::now();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (parsers_running(app)) {
    // Checked once per period, so the wait can overrun the limit: with a limit of 10 s and a
    // period of 3 s the checks fall at about 0, 3, 6, 9 and 12 s, and the last one fails.
    if (std::chrono::steady_clock::now() - since > wait.limit) {
      co_return fail("Timed out waiting for active EI processing tasks to stop before update");
    }
    timer.expires_after(wait.period);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return was_running;
}

std::vector<app::CommandSpec> ei_install_commands() {
  std::vector<app::CommandSpec> commands;
  commands.push_back(app::task_command(
      "ei_download_install", [](app::App& app, nlohmann::json args) -> asio::awaitable<Result<app::Json>> {
        auto is_update = app::arg<bool>(args, "ei_download_install", "isUpdate");
        if (!is_update) co_return std::move(is_update).error();
        co_return co_await download_install(app, *is_update);
      }));
  commands.push_back(app::task_command("ei_auto_update", [](app::App& app, nlohmann::json) {
    return auto_update(app);
  }));
  return commands;
}

}  // namespace brenk::ei_install
