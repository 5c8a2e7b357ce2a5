// src/app/startup.h
#pragma once

#include <vector>

#include "app/app.h"
#include "app/dispatcher.h"
#include "support/result.h"

namespace brenk::app {

//! The core part of start-up, shared by the program and the harness, in
//! order: log "Version: {}", write the settings defaults (a failure is only
//! logged), open the database (a failure is logged as "Failed to initialize
//! app database: {}" and returned). Blocking; call before any command is
//! dispatched, from a thread that is not a runtime worker.
Status start_core(App& app);

//! Starts the background tasks of the areas on the runtime, once each, in
//! their fixed order; none is awaited. Call after start_core succeeded.
void start_background_tasks(App& app);

//! load_config, files_directory_exists, app_db_url.
std::vector<CommandSpec> shell_commands();

}  // namespace brenk::app
