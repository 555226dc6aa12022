// libNOXA32_WL.so exports exactly the 68 names of the export list: its dynamic symbol table is
// read from the file itself.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "passthru/exports.h"
#include "test_support/elf_symbols.h"

namespace {

using test_support::DynamicSymbols;

TEST(ExportTable, SharedLibraryExportsExactlyTheListedNames) {
  const test_support::Bytes file = test_support::ReadElf64(NOXA_DRIVER_LIBRARY);
  ASSERT_FALSE(file.empty()) << NOXA_DRIVER_LIBRARY << " is no ELF64 file";

#define NOXA_NAME(name) #name,
  const std::set<std::string> expected{NOXA32_WL_EXPORTS(NOXA_NAME)};
#undef NOXA_NAME
  ASSERT_EQ(expected.size(), 68u);
  EXPECT_EQ(DynamicSymbols(file), expected);
}

}  // namespace
