// src/app/dispatcher.h
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "support/result.h"

namespace brenk::app {

class App;

//! Where a command runs: Main commands are answered inside invoke() on the
//! calling (GTK) thread; Task commands run as a task of the shared runtime
//! and answer later.
enum class CommandKind { Main, Task };

//! A command's answer. Ordered, because several answers list their members
//! in a fixed order (get_all_settings, load_config, a patch era); a plain
//! nlohmann::json converts to it implicitly (also inside a Result).
using Json = nlohmann::ordered_json;

//! Body of a Main command: decodes its arguments (app/args.h) and answers.
//! Runs on the thread that calls invoke(); must be quick.
using MainHandler = std::function<Result<Json>(App&, const nlohmann::json& args)>;
//! Body of a Task command: a coroutine on the runtime; blocking work (SQL,
//! files) goes through app.runtime().run_blocking().
using TaskHandler = std::function<asio::awaitable<Result<Json>>(App&, nlohmann::json args)>;

//! One entry of an area's command table.
struct CommandSpec {
  std::string name;
  CommandKind kind = CommandKind::Task;
  MainHandler main;
  TaskHandler task;
};

//! Table-entry helpers: `main_command("get_setting", &get_setting_command)`.
CommandSpec main_command(std::string name, MainHandler handler);
CommandSpec task_command(std::string name, TaskHandler handler);

//! Receives the one answer of a call: a JSON value, or the error text.
//! Called exactly once per invoke(), from the invoking thread (Main
//! commands, unknown names) or a runtime thread (Task commands).
using Responder = std::function<void(Result<Json>)>;

//! The command registry: exact, case-sensitive name matching.
class Dispatcher {
 public:
  //! Fails with "duplicate command name {}" when two entries share a name.
  static Result<Dispatcher> create(App& app, std::vector<CommandSpec> commands);

  //! Runs one call. Unknown names are answered "Command {} not found" and
  //! give false. A Main command is answered before this returns; a Task
  //! command is spawned on the runtime. A body that throws is answered with
  //! "Command {} failed: internal error" and the exception is logged.
  //! Call from one thread (the GTK thread in the program).
  bool invoke(std::string_view name, nlohmann::json args, Responder respond);

  bool contains(std::string_view name) const;
  const CommandSpec* find(std::string_view name) const;
  //! Registered names, sorted.
  std::vector<std::string> names() const;

 private:
  explicit Dispatcher(App& app) : app_(&app) {}
  App* app_;
  std::unordered_map<std::string, CommandSpec> commands_;
};

}  // namespace brenk::app
