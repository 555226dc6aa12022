// The suite's entry point. `--child MODE ...` runs one side of a two-process test instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "suite.h"
#include "world.h"

int main(int argc, char** argv) {
  suite::SetSelfPath(argv[0]);
  if (argc >= 2 && std::string(argv[1]) == "--child") {
    return suite::RunChild(std::vector<std::string>(argv + 2, argv + argc));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return suite::world::Finish(RUN_ALL_TESTS());
}
