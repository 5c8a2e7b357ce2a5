// src/app/services.cpp
#include "app/services.h"

#include <mutex>

#include "app/app.h"

namespace brenk::app {

namespace {

// Kept as managed state of the App, created on first use.
struct ServicesCell {
  // Guards `client` only. `addresses` is handed out by reference without it, so entries must be
  // replaced before tasks read them.
  std::mutex mutex;
  ServiceAddresses addresses = ServiceAddresses::defaults();
  std::shared_ptr<http::Client> client;
};

}  // namespace

ServiceAddresses& services(App& app) { return app.ensure_state<ServicesCell>().addresses; }

http::Client& http(App& app) {
  auto& cell = app.ensure_state<ServicesCell>();
  std::lock_guard lock(cell.mutex);
  if (!cell.client) cell.client = std::make_shared<http::Client>();
  // The reference outlives the lock and is valid only while a shared_ptr keeps the client;
  // set_http and stop_http drop the cell's.
  return *cell.client;
}

void set_http(App& app, std::shared_ptr<http::Client> client) {
  auto& cell = app.ensure_state<ServicesCell>();
  std::lock_guard lock(cell.mutex);
  cell.client = std::move(client);
}

void stop_http(App& app) {
  auto* cell = app.try_state<ServicesCell>();
  if (cell == nullptr) return;
  std::shared_ptr<http::Client> client;
  {
    std::lock_guard lock(cell->mutex);
    client = std::move(cell->client);
  }
  // Releases the client after the lock is gone, so its destructor does not run under the mutex.
  client.reset();
}

}  // namespace brenk::app
