// tests/support_lib/unicode_test.cpp
#include "support/unicode.h"

#include <gtest/gtest.h>

namespace brenk {
namespace {

TEST(Unicode, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode("  a b \t\n"), "a b");
  EXPECT_EQ(trim_unicode("\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8"), "x");  // NBSP, ideographic space, line separator
  EXPECT_EQ(trim_unicode("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");          // zero-width space is not White_Space
  EXPECT_EQ(trim_unicode(" \xFF "), "\xFF");
  EXPECT_EQ(trim_unicode(" \t "), "");
}

TEST(Unicode, LowerCase) {
  EXPECT_EQ(to_lower_unicode("FireBrand"), "firebrand");
  EXPECT_EQ(to_lower_unicode("RIRÍCHÍYO"), "riríchíyo");
  EXPECT_EQ(to_lower_unicode("\xE2\x84\xAA"), "k");  // KELVIN SIGN lower-cases to ASCII
  EXPECT_EQ(to_lower_unicode("A\xFFZ"), "a\xFFz");
}

}  // namespace
}  // namespace brenk
