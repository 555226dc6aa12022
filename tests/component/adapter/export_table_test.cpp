// libNOXA32_WL_VE.so exports exactly the 69 names of the export list, PassThruWriteMsgsECU among
// them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "passthru/exports.h"
#include "test_support/elf_symbols.h"

namespace {

TEST(AdapterExportTable, SharedLibraryExportsExactlyTheListedNames) {
  const test_support::Bytes file = test_support::ReadElf64(NOXA_ADAPTER_LIBRARY);
  ASSERT_FALSE(file.empty()) << NOXA_ADAPTER_LIBRARY << " is no ELF64 file";
#define NOXA_NAME(name) #name,
  const std::set<std::string> expected{NOXA32_WL_VE_EXPORTS(NOXA_NAME)};
#undef NOXA_NAME
  ASSERT_EQ(expected.size(), 69u);
  EXPECT_EQ(test_support::DynamicSymbols(file), expected);
}

}  // namespace
