// NOXA32_WL.dll as a host loads it: imported at start, so the loader ran its entry point on this
// thread before main. Every export is called with its documented argument count and must remove
// exactly its arguments from the stack; the file's export directory holds exactly the 68 names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "dll_checks.h"
#include "passthru/exports.h"
#include "passthru/passthru.h"

namespace {

using dll_checks::Bytes;
using dll_checks::ExportedNames;
using dll_checks::ReadFile;

const dll_checks::Export kExports[] = {NOXA32_WL_EXPORTS(DLL_CHECKS_EXPORT_ENTRY)};

TEST(DriverDll, StartUpMadeItsMarkerFile) {
  const Bytes marker = ReadFile("c:\\Qvci\\Temp\\Communication.ing");
  EXPECT_EQ(marker, (Bytes{0xFF, 0xFE}));
}

TEST(DriverDll, EveryExportRemovesExactlyItsArguments) {
  ASSERT_EQ(std::size(kExports), 68u);
  // No transport opens, so the open and every command fail at once.
  EXPECT_EQ(KovSetVCICommType(-1), 0xFFFFFFFFu);
  dll_checks::ExpectEveryExportRemovesItsArguments(kExports, [](const char* name, uint32_t* args) {
    // Transport code, pin and voltage stay at harmless values; PassRunDll gets no host window.
    if (std::strcmp(name, "KovSetVCICommType") == 0) args[0] = 0xFFFFFFFF;
    if (std::strcmp(name, "PassRunDll") == 0) args[0] = 0;
    if (std::strcmp(name, "KovVciCommTest") == 0) args[0] = 0;
  });
  char version[8] = {};
  EXPECT_EQ(PassThruReadVersion(version, version, version), STATUS_NOERROR);
  EXPECT_STREQ(version, "0.5");
  uint32_t device_id = 0;
  EXPECT_EQ(PassThruOpen(&device_id), ERR_DEVICE_NOT_CONNECTED);
}

TEST(DriverDll, ExportDirectoryHoldsExactlyTheListedNames) {
  const Bytes file = ReadFile("NOXA32_WL.dll");
  ASSERT_GT(file.size(), 0x40u);
#define NOXA_NAME(name) #name,
  const std::set<std::string> expected{NOXA32_WL_EXPORTS(NOXA_NAME)};
#undef NOXA_NAME
  EXPECT_EQ(ExportedNames(file), expected);
}

}  // namespace
