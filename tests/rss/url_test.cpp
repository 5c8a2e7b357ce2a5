// tests/rss/url_test.cpp
// Expected values come from Node's URL (tools/url_cases/gen_url_cases.js).
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "rss/detail/url.h"

namespace brenk::rss::detail {
namespace {

// Parses each input of a JSON fixture, alone or against a base, and compares the resulting href
// with the recorded one; a null href means that the input must be refused.
TEST(UrlTest, ParsesAndResolvesAsTheUrlStandardDoes) {
  std::ifstream file(BRENK_RSS_FIXTURES "/url_cases.json");
  ASSERT_TRUE(file) << "missing url_cases.json";
  const auto cases = nlohmann::json::parse(file);
  // An empty fixture would otherwise pass without testing anything.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const std::string input = c["input"];
    SCOPED_TRACE("input: " + input + " base: " + c["base"].dump());
    std::optional<Url> url;
    if (c["base"].is_null()) {
      url = parse_url(input);
    } else {
      auto base = parse_url(c["base"].get<std::string>());
      // A base that does not parse leaves the result empty, which counts as a refusal just like an
      // input that fails by itself.
      if (base) url = parse_url(input, &*base);
    }
    if (c["href"].is_null()) {
      EXPECT_FALSE(url.has_value()) << url->href();
    } else {
      ASSERT_TRUE(url.has_value());
      EXPECT_EQ(url->href(), c["href"].get<std::string>());
    }
  }
}

}  // namespace
}  // namespace brenk::rss::detail
