#include "remote/hostkey.h"

#include <gtest/gtest.h>

namespace encship {
namespace {

TEST(Base64, StandardAlphabetWithPadding) {
  EXPECT_EQ(base64_text(""), "");
  EXPECT_EQ(base64_text("f"), "Zg==");
  EXPECT_EQ(base64_text("fo"), "Zm8=");
  EXPECT_EQ(base64_text("foo"), "Zm9v");
  EXPECT_EQ(base64_text("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_text(std::string("\xfb\xff\xbf", 3)), "+/+/");
  // A SHA-1 hash is always 28 characters with one "=".
  EXPECT_EQ(base64_text(std::string(20, '\0')), "AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  EXPECT_EQ(base64_text(std::string(20, '\xff')), "//////////////////////////8=");
}

}  // namespace
}  // namespace encship
