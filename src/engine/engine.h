// src/engine/engine.h
// The processing engine as the other areas see it: its state is registered
// once at start-up, a run is started and stopped, the status is announced,
// and a log can be processed outside the queue. The rest lives in
// engine/detail/ (state.h: the shared state and lifecycle; work.h: status,
// queue, jobs and processing).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "support/result.h"

namespace brenk::app {
class App;
struct CommandSpec;
}  // namespace brenk::app

namespace brenk::engine {

//! Registers a fresh engine state on `app`, also as the pipeline's state
//! (announcing the engine's status); start-up calls it once, after the
//! update state and before the patch-sync state.
void register_engine_state(app::App& app);

//! Starts a new run, replacing any current one. Fails with "Elite Insights is
//! not installed. Please install it from Settings." when no parser is
//! installed (after the previous run was cancelled and rows reset).
asio::awaitable<Status> start_engine(app::App& app);
//! Ends the current run, if any; `running` is empty when it returns.
asio::awaitable<void> stop_engine(app::App& app);
//! Whether a run is current. Any thread.
bool engine_running(app::App& app);
//! Whether a parser the engine started (a job's, a log processed by hand)
//! is still alive. Any thread.
bool engine_parsers_alive(app::App& app);

//! Emits the engine status ("engine:status"), then waits until a snapshot
//! begun after this call was made has been emitted: an event sent after
//! this returns comes after the status that shows the caller's change.
//! Gives up after a few seconds (a runtime shutting down builds no more).
asio::awaitable<void> emit_engine_status_after_change(app::App& app);

//! `status` of the row at `path`, none when there is no such row; on the
//! blocking pool (fails when the database is not open).
asio::awaitable<Result<std::optional<std::string>>> select_evtc_status(app::App& app, std::string path);

//! Processes the log at `path` outside the queue, with no job permit and no
//! claim, keeping the parser's outputs: the engine's processing of one log
//! (its parser watched by the memory watchdog like a job's). Waits while the
//! log's queue job (or another log of the same name) has its parser run.
//! Never sets the status itself; a failure returns its text.
asio::awaitable<Status> process_log_by_hand(app::App& app, std::string path, std::filesystem::path ei_exe,
                                            std::filesystem::path config_path);

//! engine_start, engine_stop, engine_set_threads,
//! engine_set_auto_process_backlog, engine_get_status, get_max_threads.
std::vector<app::CommandSpec> engine_commands();

}  // namespace brenk::engine
