// NOXA32_WL_VE.dll as a host loads it, imported at start: it finds SimPassThru.dll beside this
// program through the registry, opens it, asks the engine control unit through it and keeps the
// link alive, and closes it; every one of its 69 exports removes exactly its arguments from the
// stack; the file's export directory holds exactly those names.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dll_checks.h"
#include "passthru/exports.h"
#include "passthru/passthru.h"
#include "sim_passthru/control.h"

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

// An OBD-II request and its answer through the registered library, and the keep-alive of the
// host's hardware settings going out on its own thread while the host is quiet.
TEST(AdapterDll, ConnectsAsksTheEngineAndKeepsTheLinkAlive) {
  const std::string library = (std::filesystem::current_path() / "SimPassThru.dll").string();
  ASSERT_EQ(Reg(std::string("add \"") + kDeviceKey + "\" /v FunctionLibrary /t REG_SZ /d \"" +
                library + "\" /f"),
            0);
  // The test's own handle reaches the instance the adapter loads, for its record of calls.
  HMODULE sim = LoadLibraryA(library.c_str());
  ASSERT_NE(sim, nullptr);
  const auto calls = reinterpret_cast<uint32_t(__stdcall*)(char*, uint32_t)>(
      reinterpret_cast<void*>(GetProcAddress(sim, "SimPassThruCalls")));
  ASSERT_NE(calls, nullptr);
  uint32_t device = 0;
  ASSERT_EQ(PassThruOpen(&device), STATUS_NOERROR);
  uint32_t channel = 0;
  ASSERT_EQ(PassThruConnect(0x20, 0, &channel), STATUS_NOERROR);
  PASSTHRU_MSG message{};
  message.ProtocolID = 0x20;
  const uint8_t request[] = {0x07, 0xE0, 0x02, 0x01, 0x0C};
  message.DataSize = sizeof request;
  std::memcpy(message.Data, request, sizeof request);
  uint32_t count = 1;
  ASSERT_EQ(PassThruWriteMsgs(channel, &message, &count, 100), STATUS_NOERROR);
  count = 1;
  ASSERT_EQ(PassThruReadMsgs(channel, &message, &count, 1000), STATUS_NOERROR);
  const std::vector<uint8_t> answer(message.Data, message.Data + message.DataSize);
  EXPECT_EQ(answer, (std::vector<uint8_t>{0x07, 0xE8, 0x41, 0x0C, 0x1A, 0xF8}));

  // Every 300 ms (three quarters of 400) without a host write: UDS tester-present.
  uint8_t block[264] = {};
  const uint8_t keep_alive[] = {0x07, 0xE0, 0x02, 0x3E, 0x00};
  block[0x54] = sizeof keep_alive;
  std::memcpy(block + 0x55, keep_alive, sizeof keep_alive);
  block[0x8C] = 400 & 0xFF;
  block[0x8D] = 400 >> 8;
  ASSERT_EQ(KovSetHWSetting(0, block, sizeof block), STATUS_NOERROR);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(PassThruDisconnect(channel), STATUS_NOERROR);
  EXPECT_EQ(PassThruClose(device), STATUS_NOERROR);
  std::string record(calls(nullptr, 0) + 1, '\0');
  calls(record.data(), static_cast<uint32_t>(record.size()));
  EXPECT_NE(record.find("  message 6 64: 00 00 07 E0 01 0C\n"), std::string::npos) << record;
  EXPECT_NE(record.find("  message 32 0: 00 00 07 E0 3E 00\n"), std::string::npos) << record;
  FreeLibrary(sim);
  ASSERT_EQ(Reg(std::string("delete \"") + kDeviceKey + "\" /f"), 0);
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
