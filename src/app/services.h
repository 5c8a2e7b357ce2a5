// src/app/services.h
#pragma once

#include <memory>

#include "support/http.h"
#include "support/service_addresses.h"

namespace brenk::app {

class App;

//! The base addresses of the outside services that `app` talks to: the
//! built-in defaults until a test or `brenk-invoke --service` replaces
//! entries (before any task reads them). Any thread.
ServiceAddresses& services(App& app);

//! The process's one HTTP client (its thread starts with the first
//! request). Stopped by ~App before the runtime goes, so requests in flight
//! end while their coroutines' io_context still exists. Any thread.
http::Client& http(App& app);

//! Replaces the client (tests: a test CA, short time limits). Call before
//! any task uses it.
void set_http(App& app, std::shared_ptr<http::Client> client);

//! Stops the client (App's destructor).
void stop_http(App& app);

}  // namespace brenk::app
