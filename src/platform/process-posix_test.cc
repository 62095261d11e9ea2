#include "platform/process.h"

#include <sched.h>

#include <gtest/gtest.h>

namespace encship::platform {
namespace {

// The thread leaves the processor it is told of and keeps every processor
// it was allowed.
TEST(PosixProcess, MovesOffAProcessorAndKeepsItsAffinity) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one processor only";
  // The system may move the thread back at any time after: a few tries.
  bool moved = false;
  for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
    const int here = current_processor();
    ASSERT_GE(here, 0);
    move_off_processor(here);
    moved = current_processor() != here;
  }
  EXPECT_TRUE(moved);
  cpu_set_t after;
  ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
  EXPECT_TRUE(CPU_EQUAL(&after, &allowed));
  move_off_processor(-1);
  move_off_processor(CPU_SETSIZE);
  EXPECT_TRUE(CPU_EQUAL(&after, &allowed));
}

}  // namespace
}  // namespace encship::platform
