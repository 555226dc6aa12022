// GoogleTest's main for the test programs of the Windows build (see threads_started.h).
#include <gtest/gtest.h>

#include "test_support/threads_started.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return test_support::AfterThreadsStarted(RUN_ALL_TESTS());
}
