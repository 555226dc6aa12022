// The export list, the prototypes and the generated export tables agree (the 04.04 library's
// prototypes: export_table_0404_test.cpp, since its names are the older form's with other
// argument lists).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "passthru/exports.h"
#include "passthru/passthru.h"

namespace {

// Every listed name is declared as a function by passthru.h.
#define DECLARED(name) static_assert(std::is_function_v<decltype(name)>, #name);
NOXA32_WL_VE_EXPORTS(DECLARED)
#undef DECLARED

#define NAME(name) #name,
const std::vector<std::string> kDriverNames{NOXA32_WL_EXPORTS(NAME)};
const std::vector<std::string> kAdapterNames{NOXA32_WL_VE_EXPORTS(NAME)};
const std::vector<std::string> kNames0404{NOXA32_WL_0404_EXPORTS(NAME)};
#undef NAME

std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names of a .def file: the lines after EXPORTS.
std::vector<std::string> DefNames(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> names;
  bool in_exports = false;
  for (std::string word; in >> word;) {
    if (word == ";") {
      std::getline(in, word);
    } else if (in_exports) {
      names.push_back(word);
    } else if (word == "EXPORTS") {
      in_exports = true;
    }
  }
  return names;
}

// The names of a version script: the entries between "global:" and "local:", each ending in ';'.
std::vector<std::string> VersionScriptNames(const std::string& text) {
  const auto begin = text.find("global:");
  const auto end = text.find("local:");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return {};
  std::istringstream in(text.substr(begin + 7, end - begin - 7));
  std::vector<std::string> names;
  for (std::string word; in >> word;) {
    if (word.ends_with(';')) word.pop_back();
    names.push_back(word);
  }
  return names;
}

TEST(ExportTableTest, ListsHoldTheNamesOfEachLibrary) {
  EXPECT_EQ(kDriverNames.size(), 68u);
  ASSERT_EQ(kAdapterNames.size(), 69u);
  EXPECT_EQ(kAdapterNames.back(), "PassThruWriteMsgsECU");
  EXPECT_EQ(kNames0404.size(), 14u);
}

struct TableCase {
  const char* library;
  const char* def_file;
  const char* version_script;
  const std::vector<std::string>* names;
};

class GeneratedTableTest : public testing::TestWithParam<TableCase> {};

TEST_P(GeneratedTableTest, DefFileHoldsExactlyTheList) {
  const std::string text = ReadFile(GetParam().def_file);
  ASSERT_FALSE(text.empty()) << GetParam().def_file;
  EXPECT_EQ(DefNames(text), *GetParam().names);
}

TEST_P(GeneratedTableTest, VersionScriptExportsExactlyTheList) {
  const std::string text = ReadFile(GetParam().version_script);
  ASSERT_FALSE(text.empty()) << GetParam().version_script;
  EXPECT_EQ(VersionScriptNames(text), *GetParam().names);
  EXPECT_NE(text.find("local:\n    *;"), std::string::npos) << "everything else must stay local";
}

INSTANTIATE_TEST_SUITE_P(Libraries, GeneratedTableTest,
                         testing::Values(TableCase{"NOXA32_WL", NOXA32_WL_DEF_FILE,
                                                   NOXA32_WL_VERSION_SCRIPT, &kDriverNames},
                                         TableCase{"NOXA32_WL_VE", NOXA32_WL_VE_DEF_FILE,
                                                   NOXA32_WL_VE_VERSION_SCRIPT, &kAdapterNames},
                                         TableCase{"NOXA32_WL_0404", NOXA32_WL_0404_DEF_FILE,
                                                   NOXA32_WL_0404_VERSION_SCRIPT, &kNames0404}),
                         [](const testing::TestParamInfo<TableCase>& param_info) {
                           return std::string(param_info.param.library);
                         });

}  // namespace
