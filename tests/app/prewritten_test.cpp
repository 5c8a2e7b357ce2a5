// tests/app/prewritten_test.cpp
// Answers written as text by their command reach the writer of the reply
// unchanged, through the dispatcher and the conversion to the bridge's JSON.
#include "app/prewritten.h"

#include <future>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "testing/test_app.h"

namespace brenk::app {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(PrewrittenAnswer, PassesThroughTheDispatcherAndTheBridgeTypeAsItsText) {
  // Key order and number forms that a parse and dump would change.
  const std::string text = R"({"z":1,"a":[1.50,"é"],"m":null})";
  brenk::testing::TestApp t;
  auto dispatcher = Dispatcher::create(
      t.app(), {task_command("written", [&](App&, nlohmann::json) -> asio::awaitable<Result<Json>> {
                  co_return prewritten_answer(bytes_of(text));
                })});
  ASSERT_TRUE(dispatcher);
  std::promise<Result<Json>> answered;
  dispatcher->invoke("written", nlohmann::json::object(), [&](Result<Json> a) { answered.set_value(std::move(a)); });
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Json answer = future.get().value();
  EXPECT_EQ(answer_text(answer), text);

  const nlohmann::json for_bridge = convert_answer<nlohmann::json>(std::move(answer));
  ASSERT_TRUE(prewritten_text(for_bridge).has_value());
  EXPECT_EQ(*prewritten_text(for_bridge), text);
  EXPECT_EQ(answer_text(for_bridge), text);
}

TEST(PrewrittenAnswer, OrdinaryValuesAreDumpedAndOtherBinariesAreNotText) {
  const Json ordinary = Json::parse(R"({"b":1,"a":"x"})");
  EXPECT_FALSE(prewritten_text(ordinary).has_value());
  EXPECT_EQ(answer_text(ordinary), R"({"b":1,"a":"x"})");
  EXPECT_EQ(answer_text(convert_answer<nlohmann::json>(Json(ordinary))), R"({"a":"x","b":1})");
  EXPECT_FALSE(prewritten_text(Json::binary(bytes_of("{}"))).has_value());
  EXPECT_FALSE(prewritten_text(Json::binary(bytes_of("{}"), 7)).has_value());
}

}  // namespace
}  // namespace brenk::app
