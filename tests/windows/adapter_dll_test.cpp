// NOXA32_WL_VE.dll as a host loads it, imported at start: it finds SimPassThru.dll beside this
// program through the registry and opens and closes it; every one of its 69 exports removes
// exactly its arguments from the stack; the file's export directory holds exactly those names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "dll_checks.h"
#include "passthru/exports.h"
#include "passthru/passthru.h"

namespace {

const dll_checks::Export kExports[] = {NOXA32_WL_VE_EXPORTS(DLL_CHECKS_EXPORT_ENTRY)};

constexpr char kDeviceKey[] = "HKLM\\SOFTWARE\\PassThruSupport.04.04\\BelvraPassThru";

// Runs reg.exe with `arguments`, each in double quotes; cmd.exe strips the outer pair.
int Reg(const std::string& arguments) { return std::system(("\"reg " + arguments + "\"").c_str()); }

TEST(AdapterDll, FindsTheRegisteredLibraryAndOpensAndClosesIt) {
  const std::string library = (std::filesystem::current_path() / "SimPassThru.dll").string();
  ASSERT_EQ(Reg(std::string("add \"") + kDeviceKey + "\" /v FunctionLibrary /t REG_SZ /d \"" +
                library + "\" /f"),
            0);
  uint32_t device = 0;
  EXPECT_EQ(PassThruOpen(&device), STATUS_NOERROR);
  EXPECT_EQ(device, 1u);
  EXPECT_EQ(PassThruClose(device), STATUS_NOERROR);
  EXPECT_EQ(PassThruOpen(&device), STATUS_NOERROR) << "and again";
  EXPECT_EQ(PassThruClose(device), STATUS_NOERROR);

  ASSERT_EQ(Reg(std::string("delete \"") + kDeviceKey + "\" /f"), 0);
  device = 7;
  EXPECT_EQ(PassThruOpen(&device), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(device, 7u);
}

TEST(AdapterDll, EveryExportRemovesExactlyItsArguments) {
  ASSERT_EQ(std::size(kExports), 69u);
  dll_checks::ExpectEveryExportRemovesItsArguments(kExports, [](const char*, uint32_t*) {});
  uint32_t serial[2] = {};
  EXPECT_EQ(KovReadSerial(serial), STATUS_NOERROR);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(serial), 8), "NXVE0001");
}

TEST(AdapterDll, ExportDirectoryHoldsExactlyTheListedNames) {
  const dll_checks::Bytes file = dll_checks::ReadFile("NOXA32_WL_VE.dll");
  ASSERT_GT(file.size(), 0x40u);
#define NOXA_NAME(name) #name,
  const std::set<std::string> expected{NOXA32_WL_VE_EXPORTS(NOXA_NAME)};
#undef NOXA_NAME
  EXPECT_EQ(dll_checks::ExportedNames(file), expected);
}

}  // namespace
