// src/app/app.h
#pragma once

#include <cassert>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "app/paths.h"
#include "support/events.h"
#include "support/runtime.h"

namespace brenk::settings {
class SettingsStore;
}

namespace brenk::app {

//! The application handle given to every command and background task: the
//! resolved folders, the settings store, the shared runtime, the event sink
//! and the managed state of the areas (EngineState, AppUpdateState, ...),
//! looked up by type. One per process in the program; tests make their own
//! against a temporary data folder. All members are safe from any thread.
class App {
 public:
  App(AppPaths paths, std::shared_ptr<EventSink> events, RuntimeOptions runtime = {});
  //! Stops the runtime first, so no task outlives the state it uses.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppPaths& paths() const { return paths_; }
  //! The one settings store of the process, made on first use for
  //! `<data dir>/settings.json` (and opened by its user). The settings area
  //! defines the store and this accessor (settings/settings.cpp), so the
  //! ground floor only names it. Any thread.
  settings::SettingsStore& settings();
  Runtime& runtime() { return *runtime_; }
  EventSink& events() { return *events_; }
  //! Emits an event to the front end (any thread).
  void emit(std::string_view name, const nlohmann::json& payload = nullptr) { events_->emit(name, payload); }

  //! Registers a managed state object under its type. Registering a type
  //! twice is a programming error (std::logic_error).
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(state_mutex_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::move(state));
    if (!inserted) throw std::logic_error(std::string("state registered twice: ") + typeid(T).name());
  }

  //! The managed state of type T; asking for an unregistered type is a
  //! programming error (std::logic_error).
  template <class T>
  T& state() {
    T* found = try_state<T>();
    if (found == nullptr) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
    return *found;
  }

  //! The managed state of type T, or nullptr when none is registered.
  template <class T>
  T* try_state() {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  //! The state of type T, created with T() on first use; for the core's own
  //! process-wide cells (the database URL and pool registry).
  template <class T>
  T& ensure_state() {
    std::lock_guard lock(state_mutex_);
    auto& slot = states_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  AppPaths paths_;
  std::shared_ptr<EventSink> events_;
  std::once_flag settings_once_;
  std::shared_ptr<settings::SettingsStore> settings_;
  std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  // Declared last: destroyed (and so stopped) first.
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace brenk::app
