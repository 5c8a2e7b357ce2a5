// tests/testing/pipeline_app.h
#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "shell/shell.h"
#include "app_db/app_db.h"
#include "engine/detail/work.h"
#include "settings/settings.h"
#include "support/sqlite.h"
#include "testing/test_app.h"

namespace brenk::testing {

//! A TestApp as the pipeline sees it at run time: brenk.db open, the engine
//! state registered, every command reachable, plus a connection of its own
//! for arranging and checking rows.
class PipelineApp {
 public:
  PipelineApp() {
    engine::register_engine_state(t_.app());
    EXPECT_TRUE(shell::open_database(t_.app()).has_value());
    auto conn = sqlite::Connection::open(t_.data_dir() / "brenk.db");
    EXPECT_TRUE(conn.has_value());
    db_.emplace(std::move(*conn));
    (void)db_->exec("PRAGMA busy_timeout = 30000");
    auto dispatcher = app::Dispatcher::create(t_.app(), shell::all_commands());
    EXPECT_TRUE(dispatcher.has_value());
    dispatcher_.emplace(std::move(*dispatcher));
  }

  app::App& app() { return t_.app(); }
  RecordingSink& sink() { return t_.sink(); }
  engine::EngineState& engine() { return engine::engine_state(t_.app()); }
  sqlite::Connection& db() { return *db_; }
  std::filesystem::path data_dir() const { return t_.data_dir(); }
  const TempDir& dir() const { return t_.dir(); }

  //! Runs one command through the dispatcher and waits for its answer.
  Result<app::Json> call(std::string_view name, nlohmann::json args = nlohmann::json::object(),
                         std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto answer = std::make_shared<std::promise<Result<app::Json>>>();
    auto future = answer->get_future();
    dispatcher_->invoke(name, std::move(args), [answer](Result<app::Json> a) { answer->set_value(std::move(a)); });
    if (future.wait_for(limit) != std::future_status::ready) return fail("no answer from {}", name);
    return future.get();
  }

  //! Stores a setting as the front end does.
  void set_setting(std::string_view key, nlohmann::json value) {
    auto& store = t_.app().settings();
    ASSERT_TRUE(store.open().has_value());
    store.set(key, std::move(value));
    ASSERT_TRUE(store.save().has_value());
  }
  std::optional<nlohmann::json> setting(std::string_view key) {
    (void)t_.app().settings().open();
    return t_.app().settings().get(key);
  }

  void exec(std::string_view sql) { ASSERT_TRUE(db_->exec(sql).has_value()) << sql; }
  //! The first column of the first row as text ("" when no row).
  std::string text(std::string_view sql) {
    auto stmt = db_->prepare_uncached(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    if (!stmt) return {};
    auto row = stmt->step();
    return row && *row ? stmt->column_text(0) : std::string();
  }
  int64_t number(std::string_view sql) {
    auto stmt = db_->prepare_uncached(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    if (!stmt) return -1;
    auto row = stmt->step();
    return row && *row ? stmt->column_int64(0) : -1;
  }

 private:
  TestApp t_;
  std::optional<sqlite::Connection> db_;
  std::optional<app::Dispatcher> dispatcher_;
};

}  // namespace brenk::testing
