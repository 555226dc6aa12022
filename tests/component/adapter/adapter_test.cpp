// The adapter through its exports: binding the registered library and its failures, open and
// close, and the exports that answer by themselves or only write their log line.
#include <cstring>
#include <string>
#include <vector>

#include "adapter_fixture.h"
#include "passthru/passthru.h"
#include "platform/thread.h"

namespace adapter::test {
namespace {

TEST_F(AdapterTest, EveryBindingFailureHasItsLineAndTheNextOpenTriesAgain) {
  struct Case {
    const char* name;
    void (*arrange)(AdapterTest&);
    std::string line;
  };
  const Case cases[] = {
      {"no registry folder", [](AdapterTest&) {}, "CKovPassThru::Init ERROR PassThruSupport\r\n"},
      {"no device key",
       [](AdapterTest& t) { std::filesystem::create_directories(t.folder_ / "passthru"); },
       "CKovPassThru::Init ERROR BelvraPassThru\r\n"},
      {"no value", [](AdapterTest& t) { t.Describe("{\"NAME\": \"sim\"}"); },
       "CKovPassThru::Init ERROR hModuleBLVPassThru NULL,Dll Path:\r\n"},
      {"a path that loads nothing", [](AdapterTest& t) { t.Register("/no/such/library.so"); },
       "CKovPassThru::Init ERROR hModuleBLVPassThru NULL,Dll Path:/no/such/library.so\r\n"},
      {"a value longer than the buffer", [](AdapterTest& t) { t.Register(std::string(100, 'a')); },
       "CKovPassThru::Init ERROR hModuleBLVPassThru NULL,Dll Path:\r\n"},
      {"no KovSetHWSetting",
       [](AdapterTest& t) { t.Register(NOXA_SIM_PASSTHRU_NO_SET_HW_SETTING); },
       "CKovPassThru::Init ERROR BLVKovSetHWSetting NULL\r\n"},
      {"no KovChangeProtocol",
       [](AdapterTest& t) { t.Register(NOXA_SIM_PASSTHRU_NO_CHANGE_PROTOCOL); },
       "CKovPassThru::Init ERROR BLVKovChangeProtocol NULL\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    StartAdapter();
    c.arrange(*this);
    uint32_t device_id = 77;
    EXPECT_EQ(PassThruOpen(&device_id), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(device_id, 77u);
    EXPECT_EQ(CurrentAdapter()->pass_thru.DeviceStatus(), DEVICE_STATUS_INACTIVE);

    Register(NOXA_SIM_PASSTHRU_LIBRARY);
    EXPECT_EQ(PassThruOpen(&device_id), STATUS_NOERROR) << "the next open starts again";
    EXPECT_EQ(device_id, 1u);
    EXPECT_EQ(PassThruClose(device_id), STATUS_NOERROR);
    const std::string log = LogText();
    EXPECT_TRUE(HasLine(log, c.line)) << log;
    EXPECT_TRUE(HasLine(log, "PassThruOpen(77), returns: 8\r\n"))
        << "the host's variable as it was";
    EXPECT_TRUE(HasLine(log, "CKovPassThru::Init done!\r\n"));
    EXPECT_TRUE(HasLine(log, "PassThruOpen(1), returns: 0\r\n"));
    EXPECT_TRUE(HasLine(log, "PassThruClose\r\n"));
  }
}

TEST_F(AdapterTest, OpenBindsOnceAndAFailedSecondOpenClosesWhatTheFirstOpened) {
  Register(NOXA_SIM_PASSTHRU_LIBRARY);
  StartAdapter();
  uint32_t device_id = 0;
  ASSERT_EQ(PassThruOpen(&device_id), STATUS_NOERROR);
  EXPECT_EQ(device_id, 1u);
  // The device is open already: the library answers that, and the adapter closes and unloads.
  uint32_t second_id = 5;
  EXPECT_EQ(PassThruOpen(&second_id), ERR_DEVICE_IN_USE);
  EXPECT_EQ(CurrentAdapter()->pass_thru.DeviceStatus(), DEVICE_STATUS_INACTIVE);
  EXPECT_EQ(Calls(), "PassThruOpen(NULL)\nPassThruOpen(NULL)\nPassThruClose(1)\n");

  const std::string log = LogText();
  EXPECT_EQ(log.find("CKovPassThru::Init done!"), log.rfind("CKovPassThru::Init done!"))
      << "bound once";
  EXPECT_TRUE(HasLine(log, "PassThruOpen(5), returns: 14\r\n")) << log;
}

TEST_F(AdapterTest, LibraryWithoutIoctlIsAcceptedAndAFailedOpenLeavesItUnloaded) {
  Register(NOXA_SIM_PASSTHRU_NO_IOCTL);
  StartAdapter();
  uint32_t device_id = 0;
  EXPECT_EQ(PassThruOpen(&device_id), STATUS_NOERROR);
  EXPECT_EQ(PassThruClose(device_id), STATUS_NOERROR);

  Register(NOXA_SIM_PASSTHRU_LIBRARY);
  ASSERT_EQ(script_("fail PassThruOpen 8"), STATUS_NOERROR);
  EXPECT_EQ(PassThruOpen(&device_id), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(CurrentAdapter()->pass_thru.DeviceStatus(), DEVICE_STATUS_INACTIVE);
  EXPECT_EQ(PassThruOpen(nullptr), ERR_NULL_PARAMETER) << "no host variable to fill";
  EXPECT_EQ(Calls(), "PassThruOpen(NULL)\nPassThruClose(0)\n")
      << "the failed open closes the device id it left, 0";
}

TEST_F(AdapterTest, CloseWhileInactiveClosesTheLogForGood) {
  Register(NOXA_SIM_PASSTHRU_LIBRARY);
  StartAdapter();
  EXPECT_EQ(PassThruClose(0), STATUS_NOERROR);
  uint32_t device_id = 0;
  EXPECT_EQ(PassThruOpen(&device_id), STATUS_NOERROR) << "the device still opens";
  EXPECT_EQ(PassThruClose(device_id), STATUS_NOERROR);
  const std::string log = LogText();
  EXPECT_TRUE(HasLine(log, "PassThruClose-Closed already\r\n"));
  EXPECT_TRUE(HasLine(log, "--------End of file--------"));
  EXPECT_EQ(log.find("Init done"), std::string::npos) << "later lines are dropped";
}

// The keep-alive thread made suspended by the open is never resumed here: closing and unloading
// drop it at once instead of waiting for an answer it cannot give.
TEST_F(AdapterTest, AKeepAliveThreadNeverResumedCostsNoWait) {
  Register(NOXA_SIM_PASSTHRU_LIBRARY);
  StartAdapter();
  uint32_t device_id = 0;
  ASSERT_EQ(PassThruOpen(&device_id), STATUS_NOERROR);
  const uint64_t before_close = platform::sim::Now();
  EXPECT_EQ(PassThruClose(device_id), STATUS_NOERROR);
  ASSERT_EQ(PassThruOpen(&device_id), STATUS_NOERROR);
  StopAdapter();  // unload while the device is open
  EXPECT_LT(platform::sim::Now() - before_close, 100u);
  EXPECT_EQ(Calls(), "PassThruOpen(NULL)\nPassThruClose(1)\nPassThruOpen(NULL)\n")
      << "the unload does not close the device; the library's own shutdown follows";
}

TEST_F(AdapterTest, FixedAnswersWriteExactlyTheirFields) {
  StartAdapter();
  uint8_t serial[12];
  std::memset(serial, 0xEE, sizeof serial);
  EXPECT_EQ(KovReadSerial(reinterpret_cast<uint32_t*>(serial)), STATUS_NOERROR);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(serial), 8), "NXVE0001");
  EXPECT_EQ(serial[8], 0xEE);

  char date[12];
  std::memset(date, 0xEE, sizeof date);
  float version = 0;
  EXPECT_EQ(KovFWVersion(date, &version), STATUS_NOERROR);
  EXPECT_EQ(std::string(date, 10), "2015 08 18");
  EXPECT_EQ(static_cast<uint8_t>(date[10]), 0xEE);
  uint32_t bits = 0;
  std::memcpy(&bits, &version, sizeof bits);
  EXPECT_EQ(bits, 0x400AE148u);
  KovDllVersion(&version);
  std::memcpy(&bits, &version, sizeof bits);
  EXPECT_EQ(bits, 0x40066666u);

  uint8_t mode[2] = {0xEE, 0xEE};
  EXPECT_EQ(KovCheckVciFRMode(mode), STATUS_NOERROR);
  EXPECT_EQ(mode[0], 1);
  EXPECT_EQ(mode[1], 0xEE);
  uint16_t am_version = 0;
  EXPECT_EQ(KovAMFWVersion(&am_version), STATUS_NOERROR);
  EXPECT_EQ(am_version, 0xFFFF);

  EXPECT_EQ(KovReadSerial(nullptr), ERR_NULL_PARAMETER);
  EXPECT_EQ(KovFWVersion(date, nullptr), ERR_NULL_PARAMETER);
  EXPECT_EQ(KovCheckVciFRMode(nullptr), ERR_NULL_PARAMETER);
  EXPECT_EQ(KovAMFWVersion(nullptr), ERR_NULL_PARAMETER);
  KovDllVersion(nullptr);

  const std::string log = LogText();
  for (const char* line : {" KovReadSerial\r\n", " KovFWVersion\r\n", "KovDllVersion\r\n",
                           "KovCheckVciFRMode\r\n", "KovAMFWVersion\r\n"}) {
    EXPECT_TRUE(HasLine(log, line)) << line;
  }
}

TEST_F(AdapterTest, TheSerialIsASetting) {
  setenv("NOXA_VE_SERIAL", "HOST0042", 1);
  platform::ReloadSettings();
  StartAdapter();
  unsetenv("NOXA_VE_SERIAL");
  uint32_t serial[2] = {};
  EXPECT_EQ(KovReadSerial(serial), STATUS_NOERROR);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(serial), 8), "HOST0042");
}

TEST_F(AdapterTest, LogOnlyExportsAnswerZeroAndLeaveTheirArguments) {
  StartAdapter();
  uint8_t area[64];
  std::memset(area, 0xEE, sizeof area);
  auto* msg = reinterpret_cast<PASSTHRU_MSG*>(new uint8_t[sizeof(PASSTHRU_MSG)]());
  auto* u32 = reinterpret_cast<uint32_t*>(area);
  char* text = reinterpret_cast<char*>(area);
  struct Case {
    const char* line;
    uint32_t result;
  };
  const Case cases[] = {
      {"PassThruStartPeriodicMsg\r\n", PassThruStartPeriodicMsg(1, msg, u32, 100)},
      {"PassThruStopPeriodicMsg\r\n", PassThruStopPeriodicMsg(1, 2)},
      {"PassThruSetProgrammingVoltage Pin 15, Voltage 0xffffffff\r\n",
       PassThruSetProgrammingVoltage(15, VOLTAGE_OFF)},
      {"PassThruReadVersion\r\n", PassThruReadVersion(text, text, text)},
      {"PassThruGetLastError\r\n", PassThruGetLastError(text)},
      {" PassThruSetConfig\r\n", PassThruSetConfig()},
      {"PassThruStartWriteMsgs\r\n", PassThruStartWriteMsgs(1, msg, u32, 0)},
      {" PassThruStopWriteMsgs\r\n", PassThruStopWriteMsgs(1)},
      {" PassThruReadMsgsKOV\r\n", PassThruReadMsgsKOV(0, 0, 0, 0, 0)},
      {" PassThruWriteMsgsKOV\r\n", PassThruWriteMsgsKOV(0, area, 0, 0, 4)},
      {" PassRunDll\r\n", PassRunDll(nullptr)},
      {"KovCanMaskEnable\r\n", KovCanMaskEnable(1)},
      {"KovChangeVciMode\n", KovChangeVciMode(1)},
      {"KovCheckVCIUSB\r\n", KovCheckVCIUSB()},
      {"KovEcuUpgradeRead\r\n", KovEcuUpgradeRead(0, 0)},
      {"KovEcuUpgradeStart\r\n", KovEcuUpgradeStart(0)},
      {"KovEcuUpgradeStop\r\n", KovEcuUpgradeStop()},
      {"KovEngineStopTriggerInfo\r\n", KovEngineStopTriggerInfo(area, 4)},
      {"KovEraseRecordFiles\r\n", KovEraseRecordFiles()},
      {" KovEtcFunction\r\n", KovEtcFunction(area, area)},
      {" KovInitHWVariable\r\n", KovInitHWVariable()},
      {" KovSelfTest\r\n", KovSelfTest(1, 2, u32)},
      {" KovHWReValueSet\r\n", KovHWReValueSet(0, area, 4)},
      {" KovMilRead\r\n", KovMilRead(area, reinterpret_cast<uint16_t*>(area))},
      {" KovMilStart\r\n", KovMilStart(area)},
      {" KovMilStop\r\n", KovMilStop()},
      {" KovReadCanVolt\r\n", KovReadCanVolt(u32, u32)},
      {" KovReadHighCanID\r\n", KovReadHighCanID(area, u32)},
      {" KovReadLowCanID\r\n", KovReadLowCanID(area, u32)},
      {" KovReadRecordFileList\r\n", KovReadRecordFileList(area, u32)},
      {" KovReadVBatt\r\n", KovReadVBatt(area)},
      {" KovReceiveFile\r\n", KovReceiveFile(0, area, u32)},
      {" KovReceiveFileOpen\r\n", KovReceiveFileOpen(text, u32)},
      {" KovReceiveFileClose\r\n", KovReceiveFileClose()},
      {" KovSendFile\r\n", KovSendFile(4, area)},
      {" KovSendFileOpen\r\n", KovSendFileOpen(text, 0)},
      {" KovSendFileClose\r\n", KovSendFileClose()},
      {" KovSetAckFrame\r\n", KovSetAckFrame(msg, u32)},
      {" KovSetCanHWSet\r\n", KovSetCanHWSet(area, 4)},
      {" KovSetCanIDFilter\r\n", KovSetCanIDFilter(u32, u32)},
      {" KovSetVCICommType\r\n", KovSetVCICommType(2)},
      {" KovSetVehicleSpeed\r\n", KovSetVehicleSpeed(0, 1, 2)},
      {" KovTCRSet\r\n", KovTCRSet(0)},
      {" KovVciCommTest\r\n", KovVciCommTest(10)},
      {" KovWriteSerial\r\n", KovWriteSerial(u32)},
      {"", KovFunctionTypeCurrentInfo(area, 4)},
      {"", KovReadVciInformation(area, area, area)},
  };
  KovTerminateProgram();
  KovTestFunction();
  char host_text[] = "caf\xE9 ok";
  EXPECT_EQ(KovWriteErrorLog(host_text), STATUS_NOERROR);
  for (const uint8_t byte : area) ASSERT_EQ(byte, 0xEE) << "an argument was written";
  for (const uint8_t byte : msg->Data) ASSERT_EQ(byte, 0);
  delete[] reinterpret_cast<uint8_t*>(msg);

  const std::string log = LogText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.result, STATUS_NOERROR);
    if (*c.line != '\0') {
      EXPECT_TRUE(HasLine(log, c.line));
    }
  }
  EXPECT_TRUE(HasLine(log, " KovTerminateProgram\r\n"));
  EXPECT_TRUE(HasLine(log, " KovTestFunction\r\n"));
  EXPECT_TRUE(HasLine(log, " KovWriteErrorLog: caf\xE9 ok\r\n")) << "the host's bytes as they came";
  EXPECT_EQ(log.find("KovFunctionTypeCurrentInfo"), std::string::npos);
}

}  // namespace
}  // namespace adapter::test

namespace adapter::test {
namespace {

// A host that opens and closes on one thread while another writes log lines: every open and
// close answers as alone, and the log holds every line whole.
TEST_F(AdapterTest, TwoHostThreadsKeepTheirLinesWhole) {
  Register(NOXA_SIM_PASSTHRU_LIBRARY);
  StartAdapter();
  constexpr int kRounds = 40;
  const std::string text(120, 'B');
  std::vector<char> host_text(text.begin(), text.end());
  host_text.push_back('\0');
  int opened = 0;
  platform::Thread writer;
  ASSERT_TRUE(writer.Start([&] {
    for (int i = 0; i < kRounds; ++i) KovWriteErrorLog(host_text.data());
  }));
  for (int i = 0; i < kRounds; ++i) {
    uint32_t device_id = 0;
    if (PassThruOpen(&device_id) == STATUS_NOERROR) ++opened;
    PassThruClose(device_id);
  }
  writer.Join();
  EXPECT_EQ(opened, kRounds);

  const std::string log = LogText();
  size_t whole = 0;
  for (size_t at = log.find(" KovWriteErrorLog: "); at != std::string::npos;
       at = log.find(" KovWriteErrorLog: ", at + 1)) {
    if (log.compare(at + 19, text.size() + 4, text + "\r\n\r\n") == 0) ++whole;
  }
  EXPECT_EQ(whole, static_cast<size_t>(kRounds));
  size_t opens = 0;
  for (size_t at = log.find(":PassThruOpen(1), returns: 0\r\n\r\n"); at != std::string::npos;
       at = log.find(":PassThruOpen(1), returns: 0\r\n\r\n", at + 1)) {
    ++opens;
  }
  EXPECT_EQ(opens, static_cast<size_t>(kRounds));
}

}  // namespace
}  // namespace adapter::test
