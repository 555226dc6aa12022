// NOXA32_WL_0404.dll as a 04.04 host loads it: imported at start, in the i686 and the x86_64
// build. In the 32-bit DLL every export is called with its 04.04 argument count and must remove
// exactly its arguments from the stack; the file is of the build's machine and its export directory
// holds exactly the fourteen names, undecorated.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>
#include <string>

#include "dll_checks.h"
#include "passthru/exports.h"
#include "passthru/passthru_0404.h"

namespace {

using dll_checks::Bytes;
using dll_checks::ExportedNames;
using dll_checks::ReadFile;

#if defined(__i386__)
const dll_checks::Export kExports[] = {NOXA32_WL_0404_EXPORTS(DLL_CHECKS_EXPORT_ENTRY)};

TEST(Driver0404Dll, EveryExportRemovesExactlyItsArguments) {
  ASSERT_EQ(std::size(kExports), 14u);
  // The open names another device, so no transport opens; every other call names an id that is
  // not open and is refused at once.
  static char other_device[] = "ANOTHER_DEVICE";
  dll_checks::ExpectEveryExportRemovesItsArguments(kExports, [](const char* name, uint32_t* args) {
    if (std::strcmp(name, "PassThruOpen") == 0) {
      args[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(other_device));
    }
  });
  uint32_t device_id = 0;
  EXPECT_EQ(PassThruOpen(other_device, &device_id), ERR_DEVICE_NOT_CONNECTED);
  char text[80] = {};
  EXPECT_EQ(PassThruReadVersion(1, text, text, text), ERR_INVALID_DEVICE_ID);
  EXPECT_EQ(PassThruGetLastError(text), STATUS_NOERROR);
  EXPECT_STREQ(text, "Invalid device id");
}
#endif

TEST(Driver0404Dll, ExportDirectoryHoldsExactlyTheFourteenNames) {
  const Bytes file = ReadFile("NOXA32_WL_0404.dll");
  ASSERT_GT(file.size(), 0x40u);
#if defined(__x86_64__)
  EXPECT_EQ(dll_checks::Machine(file), 0x8664);
#else
  EXPECT_EQ(dll_checks::Machine(file), 0x14C);
#endif
#define NOXA_NAME(name) #name,
  const std::set<std::string> expected{NOXA32_WL_0404_EXPORTS(NOXA_NAME)};
#undef NOXA_NAME
  EXPECT_EQ(ExportedNames(file), expected);
}

}  // namespace
