// src/app_db/connection_setup.h
// Work that every pooled connection to one database file gets, such as
// hooks that follow its commits.
#pragma once

#include <filesystem>
#include <functional>

#include "support/sqlite.h"

namespace brenk::app_db {

//! Runs `setup` on every connection that a pool of this process holds to
//! the file at `database` (the pool's path, as given): the open ones before
//! they are next handed out, new ones when they open. Quick work only: it
//! runs under the pool's lock. Any thread.
void add_connection_setup(const std::filesystem::path& database, std::function<void(sqlite::Connection&)> setup);

}  // namespace brenk::app_db
