// A folder of the running test's own, for the files a test makes, and one of a run's own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace driver::test_support {

// `root`/<suite>.<test>, empty: tests that ctest runs side by side never share it, also when two
// suites of one program have a test of the same name. The '/' of parameterised names becomes '_'.
inline std::filesystem::path FreshTestFolder(const std::filesystem::path& root) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::replace(name.begin(), name.end(), '/', '_');
  const std::filesystem::path folder = root / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

// `root`/<name>-<eight hex digits drawn here>, empty: a folder of this run's own, so that two
// runs from one build tree (two CTest runs, a campaign beside one) never share it. Short, since
// the platform's socket paths below a runtime folder must fit their bound.
inline std::filesystem::path FreshRunFolder(const std::filesystem::path& root,
                                            const std::string& name) {
  char suffix[10];
  std::snprintf(suffix, sizeof suffix, "-%08x", static_cast<unsigned>(std::random_device{}()));
  const std::filesystem::path folder = root / (name + suffix);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace driver::test_support
