// src/app/dispatcher.cpp
#include "app/dispatcher.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "app/app.h"
#include "support/logging.h"

namespace brenk::app {

namespace {

// Rethrowing is the way to get at the exception behind the pointer. Its text goes to the log only;
// the caller receives a fixed message with the command name.
Error internal_error(std::string_view name, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    logger("app_lib::dispatcher").error("Command {} threw: {}", name, e.what());
  } catch (...) {
    logger("app_lib::dispatcher").error("Command {} threw an unknown exception", name);
  }
  return make_error("Command {} failed: internal error", name);
}

// Answers a Task command; the responder is shared so that exactly one
// answer goes out whether the body returns, fails or throws.
// The handler is copied so that the task does not depend on the registry.
asio::awaitable<void> run_task(App& app, std::string name, TaskHandler handler, nlohmann::json args,
                               std::shared_ptr<Responder> respond) {
  // The exception is kept and turned into an answer after the try block. The responder is called
  // outside it too, so an exception from the responder isn't caught here and answered a second
  // time.
  std::exception_ptr thrown;
  std::optional<Result<Json>> answer;
  try {
    answer.emplace(co_await handler(app, std::move(args)));
  } catch (...) {
    thrown = std::current_exception();
  }
  if (thrown) answer.emplace(internal_error(name, thrown));
  (*respond)(std::move(*answer));
}

}  // namespace

CommandSpec main_command(std::string name, MainHandler handler) {
  CommandSpec spec;
  spec.name = std::move(name);
  spec.kind = CommandKind::Main;
  spec.main = std::move(handler);
  return spec;
}

CommandSpec task_command(std::string name, TaskHandler handler) {
  CommandSpec spec;
  spec.name = std::move(name);
  spec.kind = CommandKind::Task;
  spec.task = std::move(handler);
  return spec;
}

// The first repeated name ends the build with an error, so no partly filled registry is returned.
Result<Dispatcher> Dispatcher::create(App& app, std::vector<CommandSpec> commands) {
  Dispatcher dispatcher(app);
  for (auto& spec : commands) {
    // Copied before spec is moved into the map, because the error message below still needs the
    // name and the move may have emptied the original.
    std::string name = spec.name;
    if (!dispatcher.commands_.emplace(name, std::move(spec)).second) {
      return fail("duplicate command name {}", name);
    }
  }
  return dispatcher;
}

bool Dispatcher::invoke(std::string_view name, nlohmann::json args, Responder respond) {
  const CommandSpec* spec = find(name);
  // An unknown name is answered at once on the calling thread, and false tells the caller that no
  // command ran.
  if (spec == nullptr) {
    respond(make_error("Command {} not found", name));
    return false;
  }
  // The front end always sends an object; a missing one reads as no arguments.
  if (args.is_null()) args = nlohmann::json::object();
  if (spec->kind == CommandKind::Main) {
    // As in run_task, the answer is built inside the try and sent after it, so a throwing body
    // still gives one answer.
    std::optional<Result<Json>> answer;
    try {
      answer.emplace(spec->main(*app_, args));
    } catch (...) {
      answer.emplace(internal_error(spec->name, std::current_exception()));
    }
    respond(std::move(*answer));
    return true;
  }
  auto shared = std::make_shared<Responder>(std::move(respond));
  // run_task takes the name, handler and arguments by value, so they live in the coroutine after
  // this call returns. The App is passed by reference and must outlive the task.
  app_->runtime().spawn(run_task(*app_, spec->name, spec->task, std::move(args), shared), spec->name);
  return true;
}

// The pointer refers to the entry inside the map, so it must not be kept longer than the registry.
// nullptr means the name is unknown.
const CommandSpec* Dispatcher::find(std::string_view name) const {
  auto it = commands_.find(std::string(name));
  return it == commands_.end() ? nullptr : &it->second;
}

bool Dispatcher::contains(std::string_view name) const { return find(name) != nullptr; }

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> names;
  names.reserve(commands_.size());
  for (const auto& [name, spec] : commands_) names.push_back(name);
  // An unordered_map has no dependable iteration order, so sorting makes the list repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace brenk::app
