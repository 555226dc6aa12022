// The device services of the VCI outside the message traffic: identification, self test,
// measurements, configuration, MIL and ECU-upgrade monitoring, the acknowledge frame and the
// free-form request. Each is one exchange on the same pattern; the commands differ only in what
// their ServiceCommand says and in the answer fields they copy.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "driver/command/c2534_comm.h"
#include "driver/command/service_command.h"
#include "driver/log/catalogue.h"

namespace driver::command {

namespace {

constexpr ServiceCommand kReadVciInformation =
    Awaiting("KovReadVciInformation", 0x0145, 3000, kStayUp, log::kReadVciInformationSendError,
             log::kReadVciInformationTimeout);
constexpr ServiceCommand kChangeVciMode{
    "KovChangeVciMode",       0x1200, kNoAnswer, kStayUp, log::kChangeVciModeSendError, nullptr,
    ServiceTraces::kEntryOnly};
constexpr ServiceCommand kCheckVciFRMode =
    Awaiting("KovCheckVciFRMode", 0x1209, 5000, kTeardown, log::kCheckVciFRModeSendError,
             log::kCheckVciFRModeTimeout);
constexpr ServiceCommand kSelfTest = Awaiting("KovSelfTest", 0x1301, 5000, kTeardown,
                                              log::kSelfTestSendError, log::kSelfTestTimeout);
constexpr ServiceCommand kWriteSerial =
    Awaiting("KovWriteSerial", 0x1302, 5000, kTeardown, log::kWriteSerialSendError,
             log::kWriteSerialTimeout);
constexpr ServiceCommand kReadSerial = Awaiting("KovReadSerial", 0x1303, 5000, kTeardown,
                                                log::kReadSerialSendError, log::kReadSerialTimeout);
constexpr ServiceCommand kReadCanVolt = Awaiting(
    "KovReadCanVolt", 0x1304, 10000, kStayUp, log::kReadCanVoltSendError, log::kReadCanVoltTimeout);
constexpr ServiceCommand kReadHighCanID =
    Awaiting("KovReadHighCanID", 0x1305, 10000, kTeardown, log::kReadHighCanIDSendError,
             log::kReadHighCanIDTimeout);
constexpr ServiceCommand kReadLowCanID =
    Awaiting("KovReadLowCanID", 0x1306, 10000, kTeardown, log::kReadLowCanIDSendError,
             log::kReadLowCanIDTimeout);
constexpr ServiceCommand kCanMaskEnable =
    Awaiting("KovCanMaskEnable", 0x1307, 5000, kTeardown, log::kCanMaskEnableSendError,
             log::kCanMaskEnableTimeout);
constexpr ServiceCommand kInitHWVariable =
    Awaiting("KovInitHWVariable", 0x1308, 5000, kTeardown, log::kInitHWVariableSendError,
             log::kInitHWVariableTimeout);
// Its wait depends on the request; see EtcFunctionWait.
constexpr ServiceCommand kEtcFunction =
    Awaiting("KovEtcFunction", 0x1309, 5000, kTeardown, log::kEtcFunctionSendError,
             log::kEtcFunctionTimeout);
constexpr ServiceCommand kMilStart = Awaiting("KovMilStart", 0x1310, 5000, kTeardown,
                                              log::kMilStartSendError, log::kMilStartTimeout);
constexpr ServiceCommand kMilStop =
    Awaiting("KovMilStop", 0x1312, 5000, kTeardown, log::kMilStopSendError, log::kMilStopTimeout);
constexpr ServiceCommand kReadVBatt = Awaiting("KovReadVBatt", 0x1320, 10000, kTeardown,
                                               log::kReadVBattSendError, log::kReadVBattTimeout);
constexpr ServiceCommand kChangeProtocol =
    Awaiting("KovChangeProtocol", 0x1321, 1000, kTeardown, log::kChangeProtocolSendError,
             log::kChangeProtocolTimeout);
// The send-error text is the MIL start's, as the system writes it.
constexpr ServiceCommand kEcuUpgradeStart =
    Awaiting("KovEcuUpgradeStart", 0x1330, 10000, kTeardown, log::kMilStartSendError,
             log::kEcuUpgradeStartTimeout);
constexpr ServiceCommand kEcuUpgradeStop =
    Awaiting("KovEcuUpgradeStop", 0x1332, 10000, kTeardown, log::kEcuUpgradeStopSendError,
             log::kEcuUpgradeStopTimeout);
constexpr ServiceCommand kSetCanIDFilter =
    Awaiting("KovSetCanIDFilter", 0x1333, 10000, kTeardown, log::kSetCanIDFilterSendError,
             log::kSetCanIDFilterTimeout);
constexpr ServiceCommand kSetCanHWSet =
    Awaiting("KovSetCanHWSet", 0x1401, 10000, kTeardown, log::kSetCanHWSetSendError,
             log::kSetCanHWSetTimeout);
constexpr ServiceCommand kEngineStopTriggerInfo =
    Awaiting("KovEngineStopTriggerInfo", 0x1410, 10000, kTeardown,
             log::kEngineStopTriggerInfoSendError, log::kEngineStopTriggerInfoTimeout);
constexpr ServiceCommand kFunctionTypeCurrentInfo =
    Awaiting("KovFunctionTypeCurrentInfo", 0x1420, 10000, kTeardown,
             log::kFunctionTypeCurrentInfoSendError, log::kFunctionTypeCurrentInfoTimeout);
constexpr ServiceCommand kFWVersion =
    Awaiting("KovFWVersion", 0x2210, 5000, kTeardown, log::kFWVersionSendError,
             log::kFWVersionTimeout, ServiceTraces::kNone);
constexpr ServiceCommand kAMFWVersion =
    Awaiting("KovAMFWVersion", 0x2211, 5000, kTeardown, log::kAMFWVersionSendError,
             log::kAMFWVersionTimeout, ServiceTraces::kNone);

// The acknowledge frame goes out as a message write whose time-out field holds this value.
constexpr uint32_t kAckFrameTimeoutMs = 1000;
constexpr uint16_t kAckFrameId = 0x1104;

constexpr size_t kSerialSize = 8;
constexpr size_t kCanIdSize = 4;
constexpr size_t kEtcRequestSize = 700;
constexpr size_t kVciInformationThirdSize = 5;
// KovFWVersion: the version number in answer bytes 8-11, the text behind it.
constexpr size_t kFirmwareTextOffset = 4;
constexpr size_t kFirmwareTextRoom = protocol::kMaxPayloadSize - kFirmwareTextOffset;
// The lowest version this driver works with, as a hundredfold integer.
constexpr double kOldestFirmware = 209;
constexpr uint16_t kNoAMVersion = 0xFFFF;
// The poll of the MIL and ECU-upgrade event latches.
constexpr uint32_t kEventPollMs = 10;

// KovEtcFunction's wait, and whether the answer queue is emptied before the request goes, both
// chosen by the request's first byte (the service the VCI is asked for).
struct EtcWait {
  uint32_t wait_ms;
  bool empty_queue;
};
constexpr EtcWait EtcFunctionWait(uint8_t service) {
  if (service < 0xA6) return {5000, false};
  if (service <= 0xA7) return {10000, false};
  if (service == 0xA8) return {60000, false};
  if (service == 0xAB) return {180000, false};
  return {180000, true};
}

// The firmware version 2.10 as the VCI sends it is a float slightly below 2.10; its hundredfold
// rounds up from a fractional part above one half.
double HundredfoldVersion(float version) {
  const double scaled = static_cast<double>(version) * 100;
  double whole = std::trunc(scaled);
  if (scaled - whole > 0.5) whole += 1;
  return whole;
}

}  // namespace

uint32_t C2534Comm::AwaitEvent(const char* name, link::CUartCommKov::EventLatch latch,
                               const log::LogEntry<>& timeout) {
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::%s \r\n", name);
  if (m_UartCommKov.m_Connected == 0) return NotConnected(false);
  if (!PollUntil([&] { return m_UartCommKov.LatchSet(latch); }, kEventPollMs)) {
    log_.Log(timeout);
    return Fail(kErrEventMissing);
  }
  m_UartCommKov.ClearLatch(latch);
  return Succeed();
}

uint32_t C2534Comm::KovReadVciInformation(uint8_t* pValue1, uint8_t* pValue2, uint8_t* pValue3) {
  Packet packet{};
  const uint32_t result = Service(kReadVciInformation, packet);
  if (result == STATUS_NOERROR) {
    const auto answer = PayloadOf(packet);
    *pValue1 = answer[1];
    *pValue2 = answer[0];
    std::copy_n(answer.begin() + 2, kVciInformationThirdSize, pValue3);
  }
  return result;
}

uint32_t C2534Comm::KovSetAckFrame(PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs) {
  trace_.EmitIfOn("Kov2534DLL -> C2534Comm::KovSetAckFrame start \r\n");
  if (*pNumMsgs != 1) return Fail(kErrSendFailed);
  if (!RecordsFit(pMsg, 1)) return Fail(ERR_INVALID_MSG);
  Packet packet{};
  const size_t payload_size = PutWriteImage(packet, kAckFrameTimeoutMs, *pMsg);
  const uint32_t result =
      Exchange(packet, {kAckFrameId, payload_size}, nullptr, 0, Line(log::kSetAckFrameSendError),
               Line(log::kSetAckFrameSendError));
  if (result == STATUS_NOERROR) {
    trace_.EmitIfOn("Kov2534DLL -> C2534Comm::KovSetAckFrame end \r\n");
  }
  return result;
}

uint32_t C2534Comm::KovChangeVciMode(uint8_t Mode) {
  Packet packet{};
  PayloadOf(packet)[0] = Mode;
  return Service(kChangeVciMode, packet, 1);
}

uint32_t C2534Comm::KovCheckVciFRMode(uint8_t* pMode) {
  Packet packet{};
  const uint32_t result = Service(kCheckVciFRMode, packet);
  if (result == STATUS_NOERROR) *pMode = PayloadOf(packet)[0];
  return result;
}

uint32_t C2534Comm::KovSelfTest(uint8_t Test1, uint8_t Test2, uint32_t* pResult) {
  Packet packet{};
  PayloadOf(packet)[0] = Test1;
  PayloadOf(packet)[1] = Test2;
  const uint32_t result = Service(kSelfTest, packet, 2);
  if (result == STATUS_NOERROR) *pResult = PayloadOf(packet)[0];
  return result;
}

uint32_t C2534Comm::KovWriteSerial(uint32_t* pSerial) {
  Packet packet{};
  const auto payload = PayloadOf(packet);
  protocol::StoreU32(payload.subspan<0, 4>(), pSerial[0]);
  protocol::StoreU32(payload.subspan<4, 4>(), pSerial[1]);
  return Service(kWriteSerial, packet, kSerialSize);
}

uint32_t C2534Comm::KovReadSerial(uint32_t* pSerial) {
  Packet packet{};
  const uint32_t result = Service(kReadSerial, packet);
  if (result == STATUS_NOERROR) {
    const auto answer = PayloadOf(packet);
    pSerial[0] = protocol::LoadU32(answer.subspan<0, 4>());
    pSerial[1] = protocol::LoadU32(answer.subspan<4, 4>());
  }
  return result;
}

uint32_t C2534Comm::KovReadCanVolt(uint32_t* pVolt1, uint32_t* pVolt2) {
  Packet packet{};
  const uint32_t result = Service(kReadCanVolt, packet);
  if (result == STATUS_NOERROR) {
    // Both take the first value, as the system hands them out.
    *pVolt1 = protocol::LoadU32(PayloadOf(packet).subspan<0, 4>());
    *pVolt2 = *pVolt1;
  }
  return result;
}

uint32_t C2534Comm::ReadCanIds(const ServiceCommand& command, uint8_t* pCount, uint32_t* pIDs) {
  Packet packet{};
  const uint32_t result = Service(command, packet);
  if (result != STATUS_NOERROR) return result;
  // The count byte, then the identifiers: only those the answer carries are handed out, and
  // the count says how many (at most 255, the room of the caller's array).
  const auto answer = AnswerPayload(packet);
  const size_t carried = answer.empty() ? 0 : (answer.size() - 1) / kCanIdSize;
  const size_t count = std::min<size_t>(PayloadOf(packet)[0], carried);
  for (size_t i = 0; i < count; ++i) {
    pIDs[i] = protocol::LoadU32(answer.subspan(1 + i * kCanIdSize).first<kCanIdSize>());
  }
  *pCount = static_cast<uint8_t>(count);
  return result;
}

uint32_t C2534Comm::KovReadHighCanID(uint8_t* pCount, uint32_t* pIDs) {
  return ReadCanIds(kReadHighCanID, pCount, pIDs);
}

uint32_t C2534Comm::KovReadLowCanID(uint8_t* pCount, uint32_t* pIDs) {
  return ReadCanIds(kReadLowCanID, pCount, pIDs);
}

uint32_t C2534Comm::KovCanMaskEnable(uint8_t Enable) {
  Packet packet{};
  PayloadOf(packet)[0] = Enable;
  return Service(kCanMaskEnable, packet, 1);
}

uint32_t C2534Comm::KovInitHWVariable() {
  Packet packet{};
  return Service(kInitHWVariable, packet);
}

uint32_t C2534Comm::CopyAnswer(const ServiceCommand& command, Packet& packet, size_t payload_size,
                               uint8_t* out) {
  const uint32_t result = Service(command, packet, payload_size);
  if (result == STATUS_NOERROR) {
    const auto answer = AnswerPayload(packet);
    std::copy(answer.begin(), answer.end(), out);
  }
  return result;
}

uint32_t C2534Comm::KovEtcFunction(uint8_t* pRequest, uint8_t* pAnswer) {
  const EtcWait wait = EtcFunctionWait(pRequest[0]);
  ServiceCommand command = kEtcFunction;
  command.wait_ms = wait.wait_ms;
  if (wait.empty_queue) m_UartCommKov.ResetCommBuffer();
  Packet packet{};
  std::copy_n(pRequest, kEtcRequestSize, PayloadOf(packet).begin());
  return CopyAnswer(command, packet, kEtcRequestSize, pAnswer);
}

uint32_t C2534Comm::KovReadVBatt(uint8_t* pAnswer) {
  Packet packet{};
  return CopyAnswer(kReadVBatt, packet, 0, pAnswer);
}

uint32_t C2534Comm::KovMilStart(uint8_t* pStatus) {
  m_UartCommKov.ClearLatch(link::CUartCommKov::EventLatch::kMil);
  Packet packet{};
  const uint32_t result = Service(kMilStart, packet);
  if (result == STATUS_NOERROR) *pStatus = PayloadOf(packet)[0];
  return result;
}

uint32_t C2534Comm::KovMilRead(uint8_t* pStatus, uint16_t* pValue) {
  const uint32_t result =
      AwaitEvent("KovMilRead", link::CUartCommKov::EventLatch::kMil, log::kMilReadTimeout);
  if (result == STATUS_NOERROR) {
    *pStatus = m_UartCommKov.m_MilStatus;
    *pValue = m_UartCommKov.m_MilValue;
  }
  return result;
}

uint32_t C2534Comm::KovMilStop() {
  Packet packet{};
  return Service(kMilStop, packet);
}

uint32_t C2534Comm::KovChangeProtocol(uint32_t ProtocolID) {
  Packet packet{};
  protocol::StoreU32(PayloadOf(packet).subspan<0, 4>(), ProtocolID);
  return Service(kChangeProtocol, packet, sizeof ProtocolID);
}

uint32_t C2534Comm::KovEcuUpgradeStart(uint32_t /*Unused*/) {
  m_UartCommKov.ClearLatch(link::CUartCommKov::EventLatch::kMil);
  // An event of an earlier upgrade is not this one's.
  m_UartCommKov.ClearLatch(link::CUartCommKov::EventLatch::kEcuUpgrade);
  Packet packet{};
  return Service(kEcuUpgradeStart, packet);
}

uint32_t C2534Comm::KovEcuUpgradeRead(uint32_t /*Unused1*/, uint32_t /*Unused2*/) {
  return AwaitEvent("KovEcuUpgradeRead", link::CUartCommKov::EventLatch::kEcuUpgrade,
                    log::kEcuUpgradeReadTimeout);
}

uint32_t C2534Comm::KovEcuUpgradeStop() {
  Packet packet{};
  return Service(kEcuUpgradeStop, packet);
}

uint32_t C2534Comm::KovSetCanIDFilter(uint32_t* pFilter1, uint32_t* /*pFilter2*/) {
  // The request carries the first value only; the VCI takes no second one.
  Packet packet{};
  protocol::StoreU32(PayloadOf(packet).subspan<0, 4>(), *pFilter1);
  return Service(kSetCanIDFilter, packet, sizeof *pFilter1);
}

uint32_t C2534Comm::SendDataBlock(const ServiceCommand& command, const uint8_t* data,
                                  uint32_t length) {
  // A block longer than a packet carries is never sent cut.
  if (length > protocol::kMaxPayloadSize) return Fail(ERR_EXCEEDED_LIMIT);
  Packet packet{};
  std::copy_n(data, length, PayloadOf(packet).begin());
  return Service(command, packet, length);
}

uint32_t C2534Comm::KovSetCanHWSet(uint8_t* pData, uint32_t Length) {
  return SendDataBlock(kSetCanHWSet, pData, Length);
}

uint32_t C2534Comm::KovEngineStopTriggerInfo(uint8_t* pData, uint32_t Length) {
  return SendDataBlock(kEngineStopTriggerInfo, pData, Length);
}

uint32_t C2534Comm::KovFunctionTypeCurrentInfo(uint8_t* pData, uint32_t Length) {
  return SendDataBlock(kFunctionTypeCurrentInfo, pData, Length);
}

uint32_t C2534Comm::KovFWVersion(char* pVersionText, float* pVersion) {
  Packet packet{};
  const uint32_t result = Service(kFWVersion, packet);
  if (result != STATUS_NOERROR) return result;
  const auto answer = AnswerPayload(packet);
  *pVersion = std::bit_cast<float>(protocol::LoadU32(PayloadOf(packet).subspan<0, 4>()));
  // The text the answer carries (the caller has room for the longest); a text the VCI sent
  // without its terminating zero gets one where there is room.
  const size_t text_size =
      answer.size() > kFirmwareTextOffset ? answer.size() - kFirmwareTextOffset : 0;
  std::memcpy(pVersionText, answer.data() + kFirmwareTextOffset, text_size);
  const bool ended = text_size > 0 && pVersionText[text_size - 1] == '\0';
  if (!ended && text_size < kFirmwareTextRoom) pVersionText[text_size] = '\0';
  const double version = HundredfoldVersion(*pVersion);
  const int shown = std::isnan(version)  ? 0
                    : version >= INT_MAX ? INT_MAX
                    : version <= INT_MIN ? INT_MIN
                                         : static_cast<int>(version);
  trace_.Emit("FWVersion = %d %f \r\n", shown, static_cast<double>(*pVersion));
  // A version that is not a number is as unusable as an old one.
  if (!(version > kOldestFirmware)) return Fail(kErrFirmwareTooOld);
  return Succeed();
}

uint32_t C2534Comm::KovAMFWVersion(uint16_t* pVersion) {
  Packet packet{};
  const uint32_t result = Service(kAMFWVersion, packet);
  if (result == STATUS_NOERROR) {
    *pVersion = protocol::LoadU16(PayloadOf(packet).subspan<0, 2>());
  } else if (m_LastError == kErrNoAnswer) {
    // A wait that ended without the answer leaves the version "none".
    *pVersion = kNoAMVersion;
  }
  return result;
}

uint32_t C2534Comm::KovCheckVCIUSB() {
  if (m_UartCommKov.m_Usb.m_VciUsb.m_UsbConnected == 1) return Succeed();
  return Fail(ERR_DEVICE_NOT_CONNECTED);
}

}  // namespace driver::command
