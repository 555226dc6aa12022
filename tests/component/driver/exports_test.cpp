// The exports at the export level: the gate, the argument checks, the state they keep, the
// exports answered without the VCI, and the refusal of null pointers.
#include <bit>
#include <cstring>
#include <functional>
#include <string>

#include "driver_fixture.h"

namespace driver::testing {
namespace {

// A value m_LastError cannot get from the calls under test, to see whether they touched it.
constexpr uint32_t kUntouched = 0xABCD1234;

class ExportsTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    Start();
  }
};

TEST_F(ExportsTest, GatedExportsRefuseUntilAnOpenGotPastTheTransportStart) {
  PASSTHRU_MSG msg{};
  uint32_t count = 3;
  const std::function<uint32_t()> gated[] = {
      [&] { return PassThruReadMsgs(0, &msg, &count, 100); },
      [&] { return PassThruReadMsgsECU(0, &msg, &count, 100); },
      [&] { return PassThruReadMsgsVCIBuffer(0, &msg, &count, 100); },
      [&] { return PassThruWriteMsgs(0, &msg, &count, 100); },
      [&] { return PassThruStartWriteMsgs(0, &msg, &count, 100); },
      [] { return PassThruStopWriteMsgs(0); },
      [] { return PassThruIoctl(0, READ_VBATT, nullptr, nullptr); },
  };
  for (size_t i = 0; i < std::size(gated); ++i) {
    SCOPED_TRACE(i);
    Comm().m_LastError = 0;
    EXPECT_EQ(gated[i](), ERR_FAILED);
    EXPECT_EQ(Comm().m_LastError, 0x10000000u);
    EXPECT_EQ(LastErrorText(), "Not Passthru Connect Condition");
    EXPECT_EQ(count, 3u);
  }

  // An open that gets past the transport start opens the gate, whatever the command layer says.
  uint32_t device_id = 77;
  EXPECT_NE(PassThruOpen(&device_id), STATUS_NOERROR);
  EXPECT_EQ(Link().m_VciCommType, link::kCommTcp);
  EXPECT_EQ(App().m_ChannelActive, 1u);
  EXPECT_EQ(App().m_DeviceOpen, 0u);
  EXPECT_EQ(App().m_DeviceId, device_id);
  EXPECT_TRUE(platform::FileExists(kLogPath));
  Comm().m_LastError = 0;
  EXPECT_NE(PassThruReadMsgs(0, &msg, &count, 100), ERR_FAILED);
  EXPECT_NE(Comm().m_LastError, 0x10000000u);

  const uint32_t closed = PassThruClose(device_id);
  EXPECT_EQ(closed, command::ExportResult(Comm().m_LastError));
  EXPECT_EQ(App().m_ChannelActive, 0u);
  EXPECT_EQ(App().m_DeviceId, 0u);
  EXPECT_EQ(PassThruStopWriteMsgs(0), ERR_FAILED);
}

TEST_F(ExportsTest, ProgrammingVoltageChecksComeBeforeTheCommandLayer) {
  struct Case {
    uint32_t pin;
    uint32_t voltage;
    bool forwarded;
    uint32_t refusal;
  };
  const Case cases[] = {
      {15, VOLTAGE_OFF, false, ERR_NOT_SUPPORTED},
      {15, SHORT_TO_GROUND, true, 0},
      {15, 12000, false, ERR_NOT_SUPPORTED},
      {6, 4999, false, ERR_NOT_SUPPORTED},
      {6, 20001, false, ERR_NOT_SUPPORTED},
      {6, 5000, true, 0},
      {6, 20000, true, 0},
      {7, 12000, false, ERR_PIN_INVALID},
      {16, SHORT_TO_GROUND, false, ERR_PIN_INVALID},
      {0, VOLTAGE_OFF, true, 0},
      {9, SHORT_TO_GROUND, true, 0},
      {14, 12000, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pin " << c.pin << " voltage " << c.voltage);
    Comm().m_LastError = kUntouched;
    const uint32_t result = PassThruSetProgrammingVoltage(c.pin, c.voltage);
    if (c.forwarded) {
      EXPECT_NE(Comm().m_LastError, kUntouched);
      EXPECT_EQ(result, command::ExportResult(Comm().m_LastError));
    } else {
      EXPECT_EQ(result, c.refusal);
      EXPECT_EQ(Comm().m_LastError, kUntouched);
    }
  }
}

TEST_F(ExportsTest, ConnectThatFailsLeavesChannelAndProtocolAsTheyWere) {
  uint32_t channel = 42;
  EXPECT_NE(PassThruConnect(CAN, 0, &channel), STATUS_NOERROR);
  EXPECT_EQ(channel, 42u);
  EXPECT_EQ(App().m_ProtocolId, 0u);
}

TEST_F(ExportsTest, ExportsThatDoNothingLeaveTheirOutArgumentsAlone) {
  PASSTHRU_MSG msg{};
  uint32_t id = 99;
  EXPECT_EQ(PassThruStartMsgFilter(0, PASS_FILTER, &msg, &msg, &msg, &id), STATUS_NOERROR);
  EXPECT_EQ(PassThruStartPeriodicMsg(0, &msg, &id, 100), STATUS_NOERROR);
  EXPECT_EQ(id, 99u);
  EXPECT_EQ(PassThruStopMsgFilter(0, 1), STATUS_NOERROR);
  EXPECT_EQ(PassThruStopPeriodicMsg(0, 1), STATUS_NOERROR);
  EXPECT_EQ(PassThruReadMsgsKOV(1, 2, 3, 4, 5), STATUS_NOERROR);
  EXPECT_EQ(PassThruSetConfig(), ERR_NOT_SUPPORTED);
}

TEST_F(ExportsTest, TransportCodeIsWidenedAndAnUnknownOneFailsTheOpen) {
  EXPECT_EQ(KovSetVCICommType(-1), 0xFFFFFFFFu);
  EXPECT_EQ(Link().m_VciCommType, -1);
  uint32_t device_id = 5;
  EXPECT_EQ(PassThruOpen(&device_id), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(Comm().m_LastError, ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(Link().m_VciCommType, -1);
  EXPECT_EQ(device_id, 5u);
  EXPECT_EQ(App().m_ChannelActive, 0u);
  EXPECT_EQ(App().m_DeviceOpen, 0u);
  EXPECT_EQ(App().m_DeviceId, 0u);
  EXPECT_EQ(KovSetVCICommType(3), 3u);
  EXPECT_EQ(Link().m_VciCommType, 3);
}

TEST_F(ExportsTest, OpenWhileOpenClosesFirst) {
  App().m_DeviceOpen = 1;
  App().m_DeviceId = 1;
  App().m_ChannelActive = 1;
  KovSetVCICommType(-1);
  uint32_t device_id = 0;
  EXPECT_EQ(PassThruOpen(&device_id), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(platform::sim::TakeDebugOutput().front(),
            std::string(kIndent) + "Kov2534DLL ->DLL passthruclose because not cloed \r\n");
  EXPECT_EQ(App().m_DeviceOpen, 0u);
  EXPECT_EQ(App().m_DeviceId, 0u);
  EXPECT_EQ(App().m_ChannelActive, 0u);
  EXPECT_EQ(App().m_CommandWindowCreated, 0u);
}

TEST_F(ExportsTest, DllVersionIsTwoPointOneWhateverTheState) {
  float version = 0;
  KovDllVersion(&version);
  EXPECT_EQ(std::bit_cast<uint32_t>(version), 0x40066666u);
  owner::StopDriver();
  version = 0;
  KovDllVersion(&version);
  EXPECT_EQ(std::bit_cast<uint32_t>(version), 0x40066666u);
}

TEST_F(ExportsTest, ReadVersionAnswersBeforeOpen) {
  char firmware[8], dll[8], api[8];
  std::memset(firmware, 'x', sizeof firmware);
  Comm().m_LastError = 0x1002;
  EXPECT_EQ(PassThruReadVersion(firmware, dll, api), STATUS_NOERROR);
  EXPECT_STREQ(firmware, "0.5");
  EXPECT_STREQ(dll, "0.5");
  EXPECT_STREQ(api, "0.5");
  EXPECT_EQ(firmware[4], 'x');
  EXPECT_EQ(LastErrorText(), "Error Not Define");
}

TEST_F(ExportsTest, LastErrorTextsAndWhatTheExportsReturnForEachCode) {
  struct Case {
    uint32_t code;
    const char* text;
    uint32_t returned;
  };
  const Case cases[] = {
      {0x1001, "Send Data To Vci Error", ERR_FAILED},
      {0x1002, "Read Data From Vci Error", ERR_FAILED},
      {0x1003, "Vci Operation Error", ERR_FAILED},
      {0x1004, "API Not support", ERR_FAILED},
      {0x10000000, "Not Passthru Connect Condition", ERR_FAILED},
      {0x1005, "Error Not Define", 0x1005},
      {0x1007, "Error Not Define", 0x1007},
      {0x1009, "Error Not Define", 0x1009},
      {0, "Error Not Define", 0},
      {ERR_DEVICE_NOT_CONNECTED, "Error Not Define", ERR_DEVICE_NOT_CONNECTED},
      {ERR_TIMEOUT, "Error Not Define", ERR_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Comm().Fail(c.code), c.returned);
    EXPECT_EQ(LastErrorText(), c.text);
    EXPECT_EQ(Comm().m_LastError, c.code);
  }
}

TEST_F(ExportsTest, NullPointersAreRefusedWithoutTouchingAnything) {
  PASSTHRU_MSG msg{};
  uint32_t value = 0;
  uint8_t byte = 0;
  char text[8] = {};
  App().m_ChannelActive = 1;
  // The refusal is the export's outcome, so it stands in m_LastError (except for the export that
  // reports m_LastError); the exports that clear the stop request do that first.
  const struct {
    std::function<uint32_t()> call;
    bool sets_last_error;
    bool clears_stop_request;
  } cases[] = {
      {[] { return PassThruOpen(nullptr); }, true, true},
      {[] { return PassThruConnect(CAN, 0, nullptr); }, true, false},
      {[&] { return PassThruReadMsgs(0, nullptr, &value, 0); }, true, false},
      {[&] { return PassThruReadMsgs(0, &msg, nullptr, 0); }, true, false},
      {[&] { return PassThruWriteMsgs(0, &msg, nullptr, 0); }, true, false},
      {[&] { return PassThruStartWriteMsgs(0, nullptr, &value, 0); }, true, false},
      {[] { return PassThruWriteMsgsKOV(0, nullptr, 0, 0, 4); }, true, false},
      {[&] { return PassThruReadVersion(text, nullptr, text); }, true, false},
      {[] { return PassThruGetLastError(nullptr); }, false, false},
      {[] { return KovWriteErrorLog(nullptr); }, true, false},
      {[] { return KovSetHWSetting(0, nullptr, 4); }, true, true},
      {[] { return KovHWReValueSet(0, nullptr, 4); }, true, true},
      {[&] { return KovMilRead(&byte, nullptr); }, true, false},
      {[] { return KovReadSerial(nullptr); }, true, false},
      {[&] { return KovReadVciInformation(&byte, &byte, nullptr); }, true, false},
      {[&] { return KovReceiveFile(0, &byte, nullptr); }, true, false},
      {[&] { return KovSendFileOpen(nullptr, 0); }, true, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    KovTerminateProgram();
    Comm().m_LastError = kUntouched;
    EXPECT_EQ(cases[i].call(), ERR_NULL_PARAMETER);
    EXPECT_EQ(Comm().m_LastError, cases[i].sets_last_error ? ERR_NULL_PARAMETER : kUntouched);
    EXPECT_EQ(App().m_StopRequested, cases[i].clears_stop_request ? 0u : 1u);
  }
  KovDllVersion(nullptr);
  EXPECT_FALSE(platform::FileExists(kLogPath));
}

TEST_F(ExportsTest, WriteErrorLogAppendsTheTextAsItStands) {
  char text[] = "abc";
  EXPECT_EQ(KovWriteErrorLog(text), STATUS_NOERROR);
  EXPECT_EQ(FileContents(kLogPath), "abc\r\n");
  EXPECT_STREQ(text, "abc");
}

}  // namespace
}  // namespace driver::testing
