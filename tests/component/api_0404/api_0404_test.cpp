// The 04.04 library through its fourteen exports, against the simulated VCI on the sim backend:
// a diagnostic session as a standard host runs it, the statuses of bad ids, pointers, rates and
// ioctls, every ioctl's outcome, the 04.04 read rules, and the export table of the shared library.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "driver/owner/driver.h"
#include "message.h"
#include "passthru/exports.h"
#include "passthru/passthru_0404.h"
#include "test_support/elf_symbols.h"
#include "test_support/scratch.h"
#include "test_support/sim_driver_world.h"
#include "test_support/sim_time.h"
#include "vci_sim/commands.h"

namespace driver::testing {
namespace {

using test_support::SimDriverWorld;
using test_support::SimTransport;

constexpr test_support::SimWorldPorts kPorts = {.tcp = 40711, .udp = 40712, .vci_udp = 40712};
constexpr uint32_t kReconnectDelayMs = 20;

std::vector<uint8_t> DataOf(const PASSTHRU_MSG& m) {
  return std::vector<uint8_t>(m.Data, m.Data + std::min<uint32_t>(m.DataSize, 16));
}

std::string LastErrorText() {
  char text[80] = {};
  EXPECT_EQ(PassThruGetLastError(text), STATUS_NOERROR);
  return text;
}

class Api0404Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registration the opens read: none unless a test writes one.
    setenv("NOXA_PASSTHRU_DIR", Registered().c_str(), 1);
    ASSERT_TRUE(world_.Start(SimTransport::kTcp, kReconnectDelayMs));
    ASSERT_TRUE(world_.AttachVci());
  }

  std::filesystem::path Registered() const { return folder_ / "passthru"; }

  void TearDown() override {
    const std::string transcript = world_.Stop();
    if (HasFailure()) std::printf("VCI transcript:\n%s\n", transcript.c_str());
  }

  vci_sim::Simulator& Vci() { return world_.Vci(); }

  void Open() {
    ASSERT_EQ(PassThruOpen(nullptr, &device_), STATUS_NOERROR);
    ASSERT_NE(device_, 0u);
  }

  // The device open and a channel of `protocol_id` at `rate`.
  void Connect(uint32_t protocol_id, uint32_t rate) {
    Open();
    ASSERT_EQ(PassThruConnect(device_, protocol_id, 0, rate, &channel_), STATUS_NOERROR);
  }

  // The flow-control filter of the engine control unit: it answers on 7E8 what comes on 7E0.
  void EngineFlowControl() {
    const PASSTHRU_MSG mask = Message(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
    const PASSTHRU_MSG pattern = Message(ISO15765, {0, 0, 0x07, 0xE8});
    const PASSTHRU_MSG flow = Message(ISO15765, {0, 0, 0x07, 0xE0});
    uint32_t id = 0;
    ASSERT_EQ(PassThruStartMsgFilter(
                  channel_, FLOW_CONTROL_FILTER, const_cast<PASSTHRU_MSG*>(&mask),
                  const_cast<PASSTHRU_MSG*>(&pattern), const_cast<PASSTHRU_MSG*>(&flow), &id),
              STATUS_NOERROR);
  }

  uint32_t SetConfig(uint32_t parameter, uint32_t value) {
    SCONFIG config{parameter, value};
    SCONFIG_LIST list{1, &config};
    return PassThruIoctl(channel_, SET_CONFIG, &list, nullptr);
  }

  uint32_t GetConfig(uint32_t parameter, uint32_t& value) {
    SCONFIG config{parameter, 0xDEAD};
    SCONFIG_LIST list{1, &config};
    const uint32_t status = PassThruIoctl(channel_, GET_CONFIG, &list, nullptr);
    value = config.Value;
    return status;
  }

  uint32_t Write(PASSTHRU_MSG message) {
    uint32_t count = 1;
    return PassThruWriteMsgs(channel_, &message, &count, 1000);
  }

  const std::filesystem::path folder_ = test_support::FreshTestFolder(NOXA_TEST_SCRATCH_DIR);
  SimDriverWorld world_{folder_ / "drive_c", kPorts};
  uint32_t device_ = 0;
  uint32_t channel_ = 0;
  PASSTHRU_MSG read_[4] = {};
};

// What a standard host does: open with NULL, the versions, ISO 15765 at 500000 with its
// flow-control filters, loopback, the engine speed, a tester present, the battery, disconnect,
// close.
TEST_F(Api0404Test, AHostReadsTheEngineSpeedOverIso15765) {
  Open();
  char firmware[80] = {}, dll[80] = {}, api[80] = {};
  ASSERT_EQ(PassThruReadVersion(device_, firmware, dll, api), STATUS_NOERROR);
  EXPECT_STREQ(api, "04.04");
  EXPECT_STRNE(firmware, "");
  EXPECT_STRNE(dll, "");

  ASSERT_EQ(PassThruConnect(device_, ISO15765, 0, 500000, &channel_), STATUS_NOERROR);
  // The rate reached the VCI as a DATA_RATE parameter.
  EXPECT_EQ(Vci().Device().config[DATA_RATE], 500000u);
  EngineFlowControl();
  const PASSTHRU_MSG mask = Message(ISO15765, {0xFF, 0xFF, 0xFF, 0xFF});
  const PASSTHRU_MSG pattern = Message(ISO15765, {0, 0, 0x07, 0xE9});
  const PASSTHRU_MSG flow = Message(ISO15765, {0, 0, 0x07, 0xE1});
  uint32_t second = 0;
  ASSERT_EQ(PassThruStartMsgFilter(channel_, FLOW_CONTROL_FILTER, const_cast<PASSTHRU_MSG*>(&mask),
                                   const_cast<PASSTHRU_MSG*>(&pattern),
                                   const_cast<PASSTHRU_MSG*>(&flow), &second),
            STATUS_NOERROR);
  ASSERT_EQ(SetConfig(LOOPBACK, 1), STATUS_NOERROR);
  // The front carries out the loopback; the VCI is not told.
  EXPECT_EQ(Vci().Device().config.count(LOOPBACK), 0u);

  ASSERT_EQ(Write(Message(ISO15765, {0, 0, 0x07, 0xE0, 0x01, 0x0C}, ISO15765_FRAME_PAD)),
            STATUS_NOERROR);
  uint32_t count = 2;
  ASSERT_EQ(PassThruReadMsgs(channel_, read_, &count, 1000), STATUS_NOERROR);
  ASSERT_EQ(count, 2u);
  // First the echo of the request, then the answer: 41 0C and the engine speed.
  EXPECT_EQ(read_[0].RxStatus & TX_MSG_TYPE, TX_MSG_TYPE);
  EXPECT_EQ(DataOf(read_[0]), (std::vector<uint8_t>{0, 0, 0x07, 0xE0, 0x01, 0x0C}));
  EXPECT_EQ(read_[1].RxStatus & TX_MSG_TYPE, 0u);
  EXPECT_EQ(read_[1].ProtocolID, ISO15765);
  ASSERT_GE(read_[1].DataSize, 8u);
  EXPECT_EQ(DataOf(read_[1]).size() >= 6 ? std::vector<uint8_t>(read_[1].Data, read_[1].Data + 6)
                                         : std::vector<uint8_t>{},
            (std::vector<uint8_t>{0, 0, 0x07, 0xE8, 0x41, 0x0C}));
  EXPECT_EQ(read_[1].ExtraDataIndex, read_[1].DataSize);

  PASSTHRU_MSG tester = Message(ISO15765, {0, 0, 0x07, 0xE0, 0x3E, 0x80});
  uint32_t periodic = 0;
  ASSERT_EQ(PassThruStartPeriodicMsg(channel_, &tester, &periodic, 2000), STATUS_NOERROR);
  test_support::RunFor(20);
  EXPECT_TRUE(Vci().Device().write_series);
  uint32_t millivolts = 0;
  ASSERT_EQ(PassThruIoctl(device_, READ_VBATT, nullptr, &millivolts), STATUS_NOERROR);
  EXPECT_EQ(millivolts, 12600u);
  ASSERT_EQ(PassThruStopPeriodicMsg(channel_, periodic), STATUS_NOERROR);
  EXPECT_FALSE(Vci().Device().write_series);
  EXPECT_EQ(PassThruIoctl(channel_, CLEAR_TX_BUFFER, nullptr, nullptr), STATUS_NOERROR);
  EXPECT_EQ(PassThruIoctl(channel_, CLEAR_RX_BUFFER, nullptr, nullptr), STATUS_NOERROR);
  EXPECT_EQ(PassThruDisconnect(channel_), STATUS_NOERROR);
  test_support::RunFor(20);
  EXPECT_FALSE(Vci().Device().protocol_connected);
  EXPECT_EQ(PassThruClose(device_), STATUS_NOERROR);
  // The device opens again after its close.
  EXPECT_EQ(PassThruOpen(const_cast<char*>(passthru::kDeviceName0404), &device_), STATUS_NOERROR);
}

TEST_F(Api0404Test, TheKLineInitialisationsReachTheVci) {
  Connect(ISO14230, 10400);
  PASSTHRU_MSG request = Message(ISO14230, {0xC1, 0x33, 0xF1, 0x81});
  PASSTHRU_MSG answer = Message(ISO14230, {});
  ASSERT_EQ(PassThruIoctl(channel_, FAST_INIT, &request, &answer), STATUS_NOERROR);
  EXPECT_EQ(DataOf(answer), (std::vector<uint8_t>{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}));
  uint8_t address = 0x33, key_bytes[2] = {};
  SBYTE_ARRAY in{1, &address}, out{sizeof key_bytes, key_bytes};
  ASSERT_EQ(PassThruIoctl(channel_, FIVE_BAUD_INIT, &in, &out), STATUS_NOERROR);
  EXPECT_EQ(out.NumOfBytes, 2u);
}

// Every ioctl on an ISO 15765 channel: what the VCI does is mapped, what it cannot do is refused
// with the 04.04 status, never answered with success.
TEST_F(Api0404Test, EveryIoctlHasItsOutcome) {
  Connect(ISO15765, 500000);
  uint32_t value = 0;
  EXPECT_EQ(GetConfig(DATA_RATE, value), STATUS_NOERROR);
  EXPECT_EQ(value, 500000u);
  EXPECT_EQ(GetConfig(LOOPBACK, value), STATUS_NOERROR);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(SetConfig(ISO15765_BS, 8), STATUS_NOERROR);
  EXPECT_EQ(Vci().Device().config[ISO15765_BS], 8u);
  EXPECT_EQ(GetConfig(ISO15765_BS, value), STATUS_NOERROR);
  EXPECT_EQ(value, 8u);
  EXPECT_EQ(SetConfig(DATA_RATE, 250000), STATUS_NOERROR);
  EXPECT_EQ(Vci().Device().config[DATA_RATE], 250000u);

  const struct {
    const char* what;
    uint32_t status;
    uint32_t expected;
  } cases[] = {
      {"DATA_RATE the VCI does not take", SetConfig(DATA_RATE, 33333), ERR_INVALID_BAUDRATE},
      {"LOOPBACK out of range", SetConfig(LOOPBACK, 2), ERR_INVALID_IOCTL_VALUE},
      {"a K-line parameter", SetConfig(P3_MIN, 20), ERR_NOT_SUPPORTED},
      {"GET_CONFIG of a K-line parameter", GetConfig(P1_MAX, value), ERR_NOT_SUPPORTED},
      {"SET_CONFIG without a list", PassThruIoctl(channel_, SET_CONFIG, nullptr, nullptr),
       ERR_NULL_PARAMETER},
      {"READ_VBATT without an output", PassThruIoctl(device_, READ_VBATT, nullptr, nullptr),
       ERR_NULL_PARAMETER},
      {"FIVE_BAUD_INIT on ISO 15765", PassThruIoctl(channel_, FIVE_BAUD_INIT, &value, &value),
       ERR_INVALID_IOCTL_ID},
      {"FAST_INIT on ISO 15765", PassThruIoctl(channel_, FAST_INIT, &value, &value),
       ERR_INVALID_IOCTL_ID},
      {"CLEAR_PERIODIC_MSGS", PassThruIoctl(channel_, CLEAR_PERIODIC_MSGS, nullptr, nullptr),
       STATUS_NOERROR},
      {"CLEAR_MSG_FILTERS", PassThruIoctl(channel_, CLEAR_MSG_FILTERS, nullptr, nullptr),
       STATUS_NOERROR},
      {"CLEAR_FUNCT_MSG_LOOKUP_TABLE",
       PassThruIoctl(channel_, CLEAR_FUNCT_MSG_LOOKUP_TABLE, nullptr, nullptr), ERR_NOT_SUPPORTED},
      {"ADD_TO_FUNCT_MSG_LOOKUP_TABLE",
       PassThruIoctl(channel_, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, nullptr, nullptr), ERR_NOT_SUPPORTED},
      {"DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE",
       PassThruIoctl(channel_, DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, nullptr, nullptr),
       ERR_NOT_SUPPORTED},
      {"READ_PROG_VOLTAGE", PassThruIoctl(device_, READ_PROG_VOLTAGE, nullptr, &value),
       ERR_NOT_SUPPORTED},
      {"identifier 0x06", PassThruIoctl(channel_, 0x06, nullptr, nullptr), ERR_INVALID_IOCTL_ID},
      {"the older form's own 0x11000", PassThruIoctl(channel_, 0x11000, nullptr, nullptr),
       ERR_INVALID_IOCTL_ID},
      {"a channel ioctl on the device id",
       PassThruIoctl(device_ + 100, CLEAR_TX_BUFFER, nullptr, nullptr), ERR_INVALID_CHANNEL_ID},
      {"READ_VBATT on no device", PassThruIoctl(device_ + 100, READ_VBATT, nullptr, &value),
       ERR_INVALID_DEVICE_ID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.status, c.expected);
  }
  // A refused SET_CONFIG sets nothing.
  EXPECT_EQ(GetConfig(DATA_RATE, value), STATUS_NOERROR);
  EXPECT_EQ(value, 250000u);
}

TEST_F(Api0404Test, BadIdsPointersProtocolsAndRatesAreRefused) {
  uint32_t id = 0;
  EXPECT_EQ(PassThruOpen(nullptr, nullptr), ERR_NULL_PARAMETER);
  EXPECT_EQ(PassThruOpen(const_cast<char*>("ANOTHER_DEVICE"), &id), ERR_DEVICE_NOT_CONNECTED);
  Open();
  PASSTHRU_MSG m = Message(ISO15765, {0, 0, 0x07, 0xE0, 0x01, 0x0C});
  PASSTHRU_MSG segmented = m;
  segmented.DataSize = 20;
  uint32_t count = 1;
  char text[80];
  const uint32_t bad_device = device_ + 1;
  const struct {
    const char* what;
    uint32_t status;
    uint32_t expected;
  } before_connect[] = {
      {"a second open", PassThruOpen(nullptr, &id), ERR_DEVICE_IN_USE},
      {"close of another device", PassThruClose(bad_device), ERR_INVALID_DEVICE_ID},
      {"connect on another device", PassThruConnect(bad_device, ISO15765, 0, 500000, &id),
       ERR_INVALID_DEVICE_ID},
      {"versions of another device", PassThruReadVersion(bad_device, text, text, text),
       ERR_INVALID_DEVICE_ID},
      {"voltage on another device", PassThruSetProgrammingVoltage(bad_device, 12, 12000),
       ERR_INVALID_DEVICE_ID},
      {"versions into no buffer", PassThruReadVersion(device_, text, nullptr, text),
       ERR_NULL_PARAMETER},
      {"connect without an id", PassThruConnect(device_, ISO15765, 0, 500000, nullptr),
       ERR_NULL_PARAMETER},
      {"a protocol the VCI lacks", PassThruConnect(device_, J1850PWM, 0, 41600, &id),
       ERR_INVALID_PROTOCOL_ID},
      {"a rate the VCI lacks", PassThruConnect(device_, ISO15765, 0, 83333, &id),
       ERR_INVALID_BAUDRATE},
      {"a K-line rate on CAN", PassThruConnect(device_, CAN, 0, 10400, &id), ERR_INVALID_BAUDRATE},
      {"a K-line flag on CAN", PassThruConnect(device_, CAN, ISO9141_NO_CHECKSUM, 500000, &id),
       ERR_INVALID_FLAGS},
      {"a read before any connect", PassThruReadMsgs(0, &m, &count, 0), ERR_INVALID_CHANNEL_ID},
      {"a pin that cannot program", PassThruSetProgrammingVoltage(device_, 3, 12000),
       ERR_PIN_INVALID},
  };
  for (const auto& c : before_connect) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.status, c.expected);
  }
  // The last error tells the last failure in words.
  EXPECT_EQ(LastErrorText(), "Invalid pin or voltage");
  EXPECT_EQ(PassThruGetLastError(nullptr), ERR_NULL_PARAMETER);

  ASSERT_EQ(PassThruConnect(device_, ISO15765, 0, 500000, &channel_), STATUS_NOERROR);
  const uint32_t bad = channel_ + 1;
  uint32_t filter = 0;
  const struct {
    const char* what;
    uint32_t status;
    uint32_t expected;
  } after_connect[] = {
      {"a second channel", PassThruConnect(device_, CAN, 0, 500000, &id), ERR_CHANNEL_IN_USE},
      {"disconnect of another channel", PassThruDisconnect(bad), ERR_INVALID_CHANNEL_ID},
      {"read on another channel", PassThruReadMsgs(bad, &m, &count, 0), ERR_INVALID_CHANNEL_ID},
      {"write on another channel", PassThruWriteMsgs(bad, &m, &count, 0), ERR_INVALID_CHANNEL_ID},
      {"periodic on another channel", PassThruStartPeriodicMsg(bad, &m, &id, 100),
       ERR_INVALID_CHANNEL_ID},
      {"filter on another channel",
       PassThruStartMsgFilter(bad, PASS_FILTER, &m, &m, nullptr, &filter), ERR_INVALID_CHANNEL_ID},
      {"ioctl on another channel", PassThruIoctl(bad, CLEAR_RX_BUFFER, nullptr, nullptr),
       ERR_INVALID_CHANNEL_ID},
      {"read into no records", PassThruReadMsgs(channel_, nullptr, &count, 0), ERR_NULL_PARAMETER},
      {"write without a count", PassThruWriteMsgs(channel_, &m, nullptr, 0), ERR_NULL_PARAMETER},
      {"a flow-control filter without its message",
       PassThruStartMsgFilter(channel_, FLOW_CONTROL_FILTER, &m, &m, nullptr, &filter),
       ERR_NULL_PARAMETER},
      {"a segmented write without a flow-control filter",
       PassThruWriteMsgs(channel_, &segmented, &count, 0), ERR_NO_FLOW_CONTROL},
      {"stop of a filter never started", PassThruStopMsgFilter(channel_, 3), ERR_INVALID_FILTER_ID},
      {"stop of a periodic message never started", PassThruStopPeriodicMsg(channel_, 1),
       ERR_INVALID_MSG_ID},
      {"a periodic message too fast", PassThruStartPeriodicMsg(channel_, &m, &id, 1),
       ERR_INVALID_TIME_INTERVAL},
  };
  for (const auto& c : after_connect) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.status, c.expected);
  }
  EXPECT_EQ(LastErrorText(), "Invalid time interval");
  EngineFlowControl();
  PASSTHRU_MSG can = Message(CAN, {0, 0, 0x07, 0xE0, 0x01, 0x0C});
  EXPECT_EQ(Write(can), ERR_MSG_PROTOCOL_ID);
  PASSTHRU_MSG empty = Message(ISO15765, {0, 0});
  EXPECT_EQ(Write(empty), ERR_INVALID_MSG);
}

// Timeout 0 hands out what is queued or ERR_BUFFER_EMPTY; a time-out gives ERR_TIMEOUT with the
// messages read so far; the filters decide what is handed out at all.
TEST_F(Api0404Test, ReadsFollowTheCountAndTimeoutRules) {
  Connect(ISO15765, 500000);
  uint32_t count = 2;
  EXPECT_EQ(PassThruReadMsgs(channel_, read_, &count, 0), ERR_BUFFER_EMPTY);
  EXPECT_EQ(count, 0u);
  // With no filter nothing passes.
  const uint8_t answer[] = {0, 0, 0x07, 0xE8, 0x41, 0x0C, 0x1A, 0xF8};
  ASSERT_TRUE(Vci().SendVehicleMessage(ISO15765, answer));
  test_support::RunFor(20);
  count = 1;
  EXPECT_EQ(PassThruReadMsgs(channel_, read_, &count, 0), ERR_BUFFER_EMPTY);

  EngineFlowControl();
  ASSERT_TRUE(Vci().SendVehicleMessage(ISO15765, answer));
  const uint8_t other[] = {0, 0, 0x07, 0xEA, 0x41, 0x0C};
  ASSERT_TRUE(Vci().SendVehicleMessage(ISO15765, other));
  test_support::RunFor(20);
  count = 2;
  const uint64_t start = platform::sim::Now();
  EXPECT_EQ(PassThruReadMsgs(channel_, read_, &count, 300), ERR_TIMEOUT);
  EXPECT_GE(platform::sim::Now() - start, 300u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(DataOf(read_[0]), std::vector<uint8_t>(std::begin(answer), std::end(answer)));

  count = 1;
  EXPECT_EQ(PassThruReadMsgs(channel_, read_, &count, 100), ERR_TIMEOUT);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(LastErrorText(), "Timed out");
}

// A VCI that does not come, does not answer or goes away: the open leaves nothing open, a failed
// exchange sets nothing and tells the driver's detail, a read tells the VCI gone.
TEST_F(Api0404Test, AVciThatFailsLeavesAClearStatus) {
  Vci().Disconnect();
  uint32_t id = 0;
  EXPECT_EQ(PassThruOpen(nullptr, &id), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(LastErrorText(), "Device not connected");
  EXPECT_EQ(PassThruClose(1), ERR_INVALID_DEVICE_ID);
  ASSERT_TRUE(world_.AttachVci());
  Connect(ISO15765, 500000);

  Vci().Faults().answers[vci_sim::kIoctl] = {.kind = vci_sim::AnswerFault::Kind::kNever,
                                             .times = 1};
  EXPECT_EQ(SetConfig(ISO15765_BS, 8), ERR_FAILED);
  EXPECT_EQ(LastErrorText(), "Read Data From Vci Error");
  uint32_t value = 0;
  EXPECT_EQ(GetConfig(ISO15765_BS, value), STATUS_NOERROR);
  EXPECT_EQ(value, 0u);

  Vci().Faults().link.reconnect_delay_ms = 60000;
  Vci().Disconnect();
  test_support::RunFor(20);
  uint32_t count = 1;
  EXPECT_EQ(PassThruReadMsgs(channel_, read_, &count, 100), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(count, 0u);
}

// The transport of each open: the registered Transport value (the driver's own choice when the
// registration or the value is missing), or the one pName names; a registered value that names
// no transport fails the open with a text that says so, and pName with an unknown word names no
// device. Each case has a VCI on one transport only, so an open over another would not come up.
TEST_F(Api0404Test, TheRegistrationOrTheDeviceNameChoosesTheTransport) {
  struct Case {
    const char* registered;  // the Transport member of the description file; null: no file
    const char* name;        // pName
    SimTransport vci;
    uint32_t status;
    int32_t transport;  // the driver's transport code after the open
  };
  constexpr char kNoValue[] = "";
  const Case cases[] = {
      {nullptr, nullptr, SimTransport::kTcp, STATUS_NOERROR, link::kCommTcp},
      {kNoValue, nullptr, SimTransport::kUsb, STATUS_NOERROR, link::kCommUsb},
      {R"("auto")", "", SimTransport::kUsb, STATUS_NOERROR, link::kCommUsb},
      {R"("auto")", nullptr, SimTransport::kTcp, STATUS_NOERROR, link::kCommTcp},
      {R"("serial")", nullptr, SimTransport::kSerial, STATUS_NOERROR, link::kCommSerial},
      {R"("serial")", "NOXA32_WL_0404", SimTransport::kSerial, STATUS_NOERROR, link::kCommSerial},
      {R"("tcp")", nullptr, SimTransport::kTcp, STATUS_NOERROR, link::kCommTcp},
      {R"("udp")", nullptr, SimTransport::kUdp, STATUS_NOERROR, link::kCommUdp},
      {R"("usb")", nullptr, SimTransport::kUsb, STATUS_NOERROR, link::kCommUsb},
      {R"("tcp")", "NOXA32_WL_0404:serial", SimTransport::kSerial, STATUS_NOERROR,
       link::kCommSerial},
      {R"("pigeon")", "NOXA32_WL_0404:udp", SimTransport::kUdp, STATUS_NOERROR, link::kCommUdp},
      {nullptr, "NOXA32_WL_0404:usb", SimTransport::kUsb, STATUS_NOERROR, link::kCommUsb},
      {R"("pigeon")", nullptr, SimTransport::kTcp, ERR_FAILED, link::kCommNone},
      {R"("Serial")", nullptr, SimTransport::kSerial, ERR_FAILED, link::kCommNone},
      {"1", nullptr, SimTransport::kSerial, ERR_FAILED, link::kCommNone},
      {R"("tcp")", "NOXA32_WL_0404:pigeon", SimTransport::kTcp, ERR_DEVICE_NOT_CONNECTED,
       link::kCommNone},
      {R"("tcp")", "NOXA32_WL_0404:", SimTransport::kTcp, ERR_DEVICE_NOT_CONNECTED,
       link::kCommNone},
      {R"("tcp")", "NOXA32_WL_0404serial", SimTransport::kTcp, ERR_DEVICE_NOT_CONNECTED,
       link::kCommNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("registered ") + (c.registered ? c.registered : "nothing") +
                 ", pName " + (c.name ? c.name : "NULL"));
    world_.Stop();
    ASSERT_TRUE(world_.Start(c.vci, kReconnectDelayMs));
    ASSERT_TRUE(world_.AttachVci());
    if (c.registered != nullptr) {
      std::filesystem::create_directories(Registered());
      std::ofstream(Registered() / "NOXA32_WL_0404.json")
          << R"({"NAME": "NOXA32_WL_0404")"
          << (c.registered[0] != '\0' ? std::string(R"(, "TRANSPORT": )") + c.registered : "")
          << "}";
    }
    device_ = 0;
    EXPECT_EQ(PassThruOpen(const_cast<char*>(c.name), &device_), c.status) << LastErrorText();
    if (c.status == ERR_FAILED) {
      EXPECT_EQ(LastErrorText(), "The registered Transport is none of auto, serial, tcp, udp, usb");
    }
    if (c.status != STATUS_NOERROR) continue;
    EXPECT_EQ(owner::CurrentDriver()->app.m_Comm.m_UartCommKov.m_VciCommType, c.transport);
    EXPECT_EQ(PassThruClose(device_), STATUS_NOERROR);
  }
}

// The transport is chosen again at each open: an open after one over the serial line takes the
// registered one, and a refused open leaves the transport of the open device alone.
TEST_F(Api0404Test, EachOpenChoosesItsTransportAgain) {
  ASSERT_EQ(PassThruOpen(const_cast<char*>("NOXA32_WL_0404:tcp"), &device_), STATUS_NOERROR);
  uint32_t second = 0;
  EXPECT_EQ(PassThruOpen(const_cast<char*>("NOXA32_WL_0404:serial"), &second), ERR_DEVICE_IN_USE);
  EXPECT_EQ(owner::CurrentDriver()->app.m_Comm.m_UartCommKov.m_VciCommType, link::kCommTcp);
  ASSERT_EQ(PassThruClose(device_), STATUS_NOERROR);
  ASSERT_EQ(PassThruOpen(const_cast<char*>("NOXA32_WL_0404:serial"), &device_),
            ERR_DEVICE_NOT_CONNECTED);
  Open();
  EXPECT_EQ(owner::CurrentDriver()->app.m_Comm.m_UartCommKov.m_VciCommType, link::kCommTcp);
}

TEST(Api0404ExportTable, SharedLibraryExportsExactlyTheFourteenNames) {
  const ::test_support::Bytes file = ::test_support::ReadElf64(NOXA_DRIVER_0404_LIBRARY);
  ASSERT_FALSE(file.empty()) << NOXA_DRIVER_0404_LIBRARY << " is no ELF64 file";
#define NOXA_NAME(name) #name,
  const std::set<std::string> expected{NOXA32_WL_0404_EXPORTS(NOXA_NAME)};
#undef NOXA_NAME
  ASSERT_EQ(expected.size(), 14u);
  EXPECT_EQ(::test_support::DynamicSymbols(file), expected);
}

}  // namespace
}  // namespace driver::testing
