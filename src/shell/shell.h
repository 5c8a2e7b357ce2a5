// src/shell/shell.h
// The roof: what wires the areas together. The only folder below the
// desktop layer that may include every area; nothing below includes it.
#pragma once

#include <functional>

#include <vector>

#include "app/app.h"
#include "app/dispatcher.h"
#include "support/result.h"

namespace brenk::shell {

//! Every command of the areas built so far, joined from each area's table
//! (shell/command_table.cpp). An area adds one line there.
std::vector<app::CommandSpec> all_commands();

//! Registers the managed state of the areas (App::manage), in the order the
//! areas need: AppUpdateState, EngineState, PatchSyncRuntimeState. Call once,
//! before start_core and before any command is dispatched. `restart` is
//! what an installed update calls to restart the application.
void register_managed_state(app::App& app, std::function<void()> restart = {});

//! The core part of start-up, shared by the program and the harness, in
//! order: log "Version: {}", write the settings defaults (a failure is only
//! logged), open the database and seed the shipped patches (a failure is
//! logged as "Failed to initialize app database: {}" and returned).
//! Blocking; call before any command is dispatched, from a thread that is
//! not a runtime worker.
Status start_core(app::App& app);

//! Opens the database (app_db::init_app_db), makes sure the news-feed cache
//! table exists and seeds the shipped patch eras: the database step of start_core, for tools and tests that need a
//! ready database without the rest of start-up. Blocking.
Status open_database(app::App& app);

//! Starts the background tasks of the areas on the runtime, once each, in
//! their fixed order; none is awaited. Call after start_core succeeded.
void start_background_tasks(app::App& app);

//! load_config, files_directory_exists, app_db_url.
std::vector<app::CommandSpec> shell_commands();

}  // namespace brenk::shell
