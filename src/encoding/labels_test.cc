#include <gtest/gtest.h>

#include "encoding/encoding.h"

namespace encship {
namespace {

TEST(Labels, Placeholder) { EXPECT_EQ(find_encoding("utf8")->name(), "utf-8"); }

}  // namespace
}  // namespace encship
