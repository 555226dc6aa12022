// A folder of the running test's own, for the files a test makes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

}  // namespace driver::test_support
