// tests/support_lib/result_test.cpp
#include "support/result.h"

#include <gtest/gtest.h>

namespace brenk {
namespace {

// Chains two halvings to show that BRENK_TRY passes the first error on unchanged.
Result<int> half(int n) {
  if (n % 2 != 0) return fail("{} is odd", n);
  return n / 2;
}

Result<int> quarter(int n) {
  auto h = half(n);
  BRENK_TRY(h);
  return half(*h);
}

TEST(Result, CarriesValueOrError) {
  EXPECT_EQ(quarter(8).value(), 2);
  // half(6) gives 3, so the second halving fails; quarter(3) already fails at the first.
  EXPECT_EQ(quarter(6).error().message, "3 is odd");
  EXPECT_EQ(quarter(3).error().prefixed("Failed to divide").message, "Failed to divide: 3 is odd");
  Status ok;
  EXPECT_TRUE(ok.has_value());
  Status bad = fail("nope");
  EXPECT_EQ(bad.error().message, "nope");
}

}  // namespace
}  // namespace brenk
