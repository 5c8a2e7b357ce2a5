// tests/app/dispatcher_test.cpp
#include "app/dispatcher.h"

#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/args.h"
#include "shell/shell.h"
#include "testing/test_app.h"

namespace brenk::app {
namespace {

using brenk::testing::TestApp;
using shell::all_commands;

// Collects the answers of one invoke(); the count catches double answers.
struct Answers {
  // Guards got, since a task command may answer on another thread than the one that runs the test.
  std::mutex mutex;
  std::vector<Result<Json>> got;
  std::promise<void> first;
  Responder responder() {
    // The returned function holds this object by pointer, so the Answers must outlive every answer
    // that can still arrive.
    return [this](Result<Json> answer) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(answer));
      // A promise can be set once and a second set_value would throw, so later answers are just
      // collected for the count.
      if (got.size() == 1) first.set_value();
    };
  }
  // Blocks until the first answer, for at most 10 seconds. If none came, got is empty and at(0)
  // throws, which fails the test instead of hanging it. Call it once per object, because a promise
  // gives out its future one time.
  Result<Json> wait() {
    first.get_future().wait_for(std::chrono::seconds(10));
    std::lock_guard lock(mutex);
    return got.at(0);
  }
};

// One echoing and one throwing command of each kind. A main command returns its answer from a
// plain function, a task command co_returns it from a coroutine.
std::vector<CommandSpec> test_commands() {
  return {
      main_command("echo_main", [](App&, const nlohmann::json& args) -> Result<Json> {
        // A missing or wrongly typed value comes back as an error, which the command returns as
        // its answer. The command's name is passed in because the error text quotes it.
        auto text = arg<std::string>(args, "echo_main", "text");
        if (!text) return std::move(text).error();
        return Json(*text);
      }),
      main_command("throw_main", [](App&, const nlohmann::json&) -> Result<Json> {
        throw std::runtime_error("boom");
      }),
      task_command("echo_task", [](App& app, nlohmann::json args) -> asio::awaitable<Result<Json>> {
        // A missing or null count is a success without a value, which value_or turns into 0 below;
        // a wrong type is an error.
        auto count = opt_arg<std::int64_t>(args, "echo_task", "count");
        if (!count) co_return std::move(count).error();
        // The blocking work may refer to count because the coroutine's frame keeps it alive until
        // the co_await is done.
        int doubled = co_await app.runtime().run_blocking([&] { return static_cast<int>(count->value_or(0)) * 2; });
        co_return Json(doubled);
      }),
      task_command("throw_task", [](App&, nlohmann::json) -> asio::awaitable<Result<Json>> {
        throw std::runtime_error("task boom");
        // Control does not get here, but the co_return makes the lambda a coroutine. Without it
        // the throw would happen in the plain call and not while the task runs.
        co_return Json(nullptr);
      }),
  };
}

TEST(DispatcherTest, NamesMatchExactly) {
  TestApp t;
  auto dispatcher = Dispatcher::create(t.app(), test_commands());
  ASSERT_TRUE(dispatcher);
  // Another case, a trailing blank or line break, a mere prefix and the empty name are all
  // different names.
  for (const char* name : {"Echo_main", "echo_main ", "echo", "echo_main\n", ""}) {
    SCOPED_TRACE(name);
    Answers answers;
    EXPECT_FALSE(dispatcher->invoke(name, nlohmann::json::object(), answers.responder()));
    // Read without wait() or the lock, since an unknown name must be answered inside invoke.
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(answers.got[0].error().message, fmt::format("Command {} not found", name));
  }
}

TEST(DispatcherTest, MainCommandIsAnsweredBeforeInvokeReturns) {
  TestApp t;
  auto dispatcher = Dispatcher::create(t.app(), test_commands());
  ASSERT_TRUE(dispatcher);
  Answers answers;
  EXPECT_TRUE(dispatcher->invoke("echo_main", {{"text", "hi"}}, answers.responder()));
  ASSERT_EQ(answers.got.size(), 1u);
  EXPECT_EQ(*answers.got[0], Json("hi"));
}

TEST(DispatcherTest, ArgumentErrorsUseTheFrontEndTexts) {
  TestApp t;
  auto dispatcher = Dispatcher::create(t.app(), test_commands());
  ASSERT_TRUE(dispatcher);
  // Null in place of the whole argument object counts as an empty one, so text is reported
  // missing. A text that is present but null is a type error instead.
  struct Case {
    const char* name;
    nlohmann::json args;
    const char* error;
  } cases[] = {
      {"echo_main", nlohmann::json::object(),
       "invalid args `text` for command `echo_main`: command echo_main missing required key text"},
      {"echo_main", nullptr, "invalid args `text` for command `echo_main`: command echo_main missing required key text"},
      {"echo_main", {{"text", 5}}, "invalid args `text` for command `echo_main`: invalid type: integer `5`, expected a string"},
      {"echo_main", {{"text", nullptr}}, "invalid args `text` for command `echo_main`: invalid type: null, expected a string"},
      {"echo_task", {{"count", "3"}}, "invalid args `count` for command `echo_task`: invalid type: string \"3\", expected i64"},
      {"echo_task", {{"count", 1.5}}, "invalid args `count` for command `echo_task`: invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Answers answers;
    dispatcher->invoke(c.name, c.args, answers.responder());
    // Serves both kinds: a main command has answered already, a task command answers later.
    auto answer = answers.wait();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, c.error);
  }
}

TEST(DispatcherTest, TaskCommandRunsOnRuntimeAndOptionalArgsMayBeMissingOrNull) {
  TestApp t;
  auto dispatcher = Dispatcher::create(t.app(), test_commands());
  ASSERT_TRUE(dispatcher);
  // A count of 4 is doubled to 8; an empty object and a null count both fall back to 0.
  for (auto [args, expected] : std::vector<std::pair<nlohmann::json, int>>{
           {{{"count", 4}}, 8}, {nlohmann::json::object(), 0}, {{{"count", nullptr}}, 0}}) {
    Answers answers;
    EXPECT_TRUE(dispatcher->invoke("echo_task", args, answers.responder()));
    auto answer = answers.wait();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, Json(expected));
  }
}

TEST(DispatcherTest, ThrowingBodiesAreAnsweredExactlyOnce) {
  TestApp t;
  auto dispatcher = Dispatcher::create(t.app(), test_commands());
  ASSERT_TRUE(dispatcher);
  for (const char* name : {"throw_main", "throw_task"}) {
    SCOPED_TRACE(name);
    Answers answers;
    dispatcher->invoke(name, nlohmann::json::object(), answers.responder());
    auto answer = answers.wait();
    ASSERT_FALSE(answer);
    // The text of the exception, "boom" or "task boom", does not reach the caller; the answer
    // names just the command.
    EXPECT_EQ(answer.error().message, fmt::format("Command {} failed: internal error", name));
    // A second answer would come after wait() has returned, so it gets 20 ms to show up before the
    // count. It could come from another thread, hence the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(answers.mutex);
    EXPECT_EQ(answers.got.size(), 1u);
  }
}

TEST(DispatcherTest, DuplicateNamesAreRefused) {
  TestApp t;
  auto commands = test_commands();
  // The clash crosses the two kinds: echo_task is already a task command, and a main command may
  // not take its name either.
  commands.push_back(main_command("echo_task", [](App&, const nlohmann::json&) -> Result<Json> { return Json(1); }));
  auto dispatcher = Dispatcher::create(t.app(), std::move(commands));
  ASSERT_FALSE(dispatcher);
  EXPECT_EQ(dispatcher.error().message, "duplicate command name echo_task");
}

TEST(DispatcherTest, TheJoinedCommandTableHasNoDuplicates) {
  TestApp t;
  // Building the dispatcher is the whole check, because create refuses a table in which a name
  // occurs twice.
  auto dispatcher = Dispatcher::create(t.app(), all_commands());
  ASSERT_TRUE(dispatcher) << dispatcher.error().message;
}

}  // namespace
}  // namespace brenk::app
