// The 69 exports of NOXA32_WL_VE: those that reach the registered library through CKovPassThru,
// the fixed answers and the exports that only write their log line.
#include <cstring>
#include <string>

#include "adapter/adapter.h"
#include "passthru/passthru.h"
#include "platform/text_encoding.h"

namespace {

using adapter::Adapter;
using adapter::CurrentAdapter;

// The answers of the extension functions that the adapter gives itself.
constexpr float kDllVersion = 2.1f;
constexpr float kFirmwareVersion = 2.17f;
constexpr char kFirmwareDate[] = {'2', '0', '1', '5', ' ', '0', '8', ' ', '1', '8'};
constexpr uint16_t kApplicationModuleFirmwareVersion = 0xFFFF;
constexpr uint8_t kVciMode = 1;

// Every export works on the one owner; there is none only before load and after unload.
template <typename Body>
uint32_t WithAdapter(Body body) {
  Adapter* adapter = CurrentAdapter();
  if (adapter == nullptr) return ERR_FAILED;
  return body(*adapter);
}

uint32_t LogOnly(const char* line) {
  return WithAdapter([line](Adapter& adapter) {
    adapter.pass_thru.Log().WriteLine(line);
    return STATUS_NOERROR;
  });
}

}  // namespace

extern "C" {

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruOpen(uint32_t* pDeviceID) {
  return WithAdapter([&](Adapter& adapter) { return adapter.pass_thru.PassThruOpen(pDeviceID); });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruClose(uint32_t DeviceID) {
  return WithAdapter([&](Adapter& adapter) { return adapter.pass_thru.PassThruClose(DeviceID); });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruConnect(uint32_t ProtocolID, uint32_t Flags,
                                                       uint32_t* pChannelID) {
  return WithAdapter([&](Adapter& adapter) {
    return adapter.pass_thru.PassThruConnect(ProtocolID, Flags, pChannelID);
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruDisconnect(uint32_t ChannelID) {
  return WithAdapter(
      [&](Adapter& adapter) { return adapter.pass_thru.PassThruDisconnect(ChannelID); });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                        uint32_t* pNumMsgs, uint32_t Timeout) {
  return WithAdapter([&](Adapter& adapter) {
    return adapter.pass_thru.PassThruReadMsgs(ChannelID, pMsg, pNumMsgs, Timeout);
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadMsgsECU(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                           uint32_t* pNumMsgs, uint32_t Timeout) {
  return WithAdapter([&](Adapter& adapter) {
    return adapter.pass_thru.PassThruReadMsgsECU(ChannelID, pMsg, pNumMsgs, Timeout);
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadMsgsVCIBuffer(uint32_t ChannelID,
                                                                 PASSTHRU_MSG* pMsg,
                                                                 uint32_t* pNumMsgs,
                                                                 uint32_t Timeout) {
  return WithAdapter([&](Adapter& adapter) {
    return adapter.pass_thru.PassThruReadMsgsVCIBuffer(ChannelID, pMsg, pNumMsgs, Timeout);
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruWriteMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                         uint32_t* pNumMsgs, uint32_t Timeout) {
  return WithAdapter([&](Adapter& adapter) {
    return adapter.pass_thru.PassThruWriteMsgs(ChannelID, pMsg, pNumMsgs, Timeout);
  });
}

// A second name of PassThruWriteMsgs.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruWriteMsgsECU(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                            uint32_t* pNumMsgs, uint32_t Timeout) {
  return PassThruWriteMsgs(ChannelID, pMsg, pNumMsgs, Timeout);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStartWriteMsgs(uint32_t, PASSTHRU_MSG*, uint32_t*,
                                                              uint32_t) {
  return LogOnly("PassThruStartWriteMsgs\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStopWriteMsgs(uint32_t) {
  return LogOnly(" PassThruStopWriteMsgs\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruWriteMsgsKOV(uint32_t, uint8_t*, uint32_t, uint32_t,
                                                            uint32_t) {
  return LogOnly(" PassThruWriteMsgsKOV\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadMsgsKOV(uint32_t, uint32_t, uint32_t, uint32_t,
                                                           uint32_t) {
  return LogOnly(" PassThruReadMsgsKOV\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStartPeriodicMsg(uint32_t, PASSTHRU_MSG*, uint32_t*,
                                                                uint32_t) {
  return LogOnly("PassThruStartPeriodicMsg\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStopPeriodicMsg(uint32_t, uint32_t) {
  return LogOnly("PassThruStopPeriodicMsg\r\n");
}

// The adapter keeps its own filter: type, mask and flow-control message are not used.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStartMsgFilter(uint32_t ChannelID, uint32_t,
                                                              PASSTHRU_MSG*,
                                                              PASSTHRU_MSG* pPatternMsg,
                                                              PASSTHRU_MSG*, uint32_t* pFilterID) {
  return WithAdapter([&](Adapter& adapter) {
    return adapter.pass_thru.PassThruStartMsgFilter(ChannelID, pPatternMsg, pFilterID);
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStopMsgFilter(uint32_t ChannelID,
                                                             uint32_t FilterID) {
  return WithAdapter([&](Adapter& adapter) {
    return adapter.pass_thru.PassThruStopMsgFilter(ChannelID, FilterID);
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruSetProgrammingVoltage(uint32_t PinNumber,
                                                                     uint32_t Voltage) {
  return WithAdapter([&](Adapter& adapter) {
    adapter.pass_thru.Log().WriteFormat("PassThruSetProgrammingVoltage Pin %d, Voltage 0x%x\r\n",
                                        static_cast<int>(PinNumber), Voltage);
    return STATUS_NOERROR;
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadVersion(char*, char*, char*) {
  return LogOnly("PassThruReadVersion\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruGetLastError(char*) {
  return LogOnly("PassThruGetLastError\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID,
                                                     void* pInput, void* pOutput) {
  return WithAdapter([&](Adapter& adapter) {
    return adapter.pass_thru.PassThruIoctl(ChannelID, IoctlID, pInput, pOutput);
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruSetConfig() {
  return LogOnly(" PassThruSetConfig\r\n");
}

// No window is made.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassRunDll(void*) { return LogOnly(" PassRunDll\r\n"); }

// Nothing is stored.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSetVCICommType(int16_t) {
  return LogOnly(" KovSetVCICommType\r\n");
}

PASSTHRU_EXPORT void PASSTHRU_CALL KovTerminateProgram() { LogOnly(" KovTerminateProgram\r\n"); }

PASSTHRU_EXPORT void PASSTHRU_CALL KovTestFunction() { LogOnly(" KovTestFunction\r\n"); }

PASSTHRU_EXPORT void PASSTHRU_CALL KovDllVersion(float* pVersion) {
  WithAdapter([&](Adapter& adapter) {
    adapter.pass_thru.Log().WriteLine("KovDllVersion\r\n");
    if (pVersion != nullptr) *pVersion = kDllVersion;
    return STATUS_NOERROR;
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovWriteErrorLog(char* pText) {
  return WithAdapter([&](Adapter& adapter) {
    // The host's 8-bit text, one character per byte, so that the log writes each byte as it came.
    const std::string text = platform::Latin1ToUtf8(pText == nullptr ? "" : pText);
    adapter.pass_thru.Log().WriteFormat(" KovWriteErrorLog: %s\r\n", text.c_str());
    return STATUS_NOERROR;
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovVciCommTest(uint32_t) {
  return LogOnly(" KovVciCommTest\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSetVehicleSpeed(uint32_t, uint32_t, uint32_t) {
  return LogOnly(" KovSetVehicleSpeed\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSetHWSetting(uint32_t Unused, uint8_t* pData,
                                                       uint32_t Length) {
  return WithAdapter(
      [&](Adapter& adapter) { return adapter.pass_thru.KovSetHWSetting(Unused, pData, Length); });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovHWReValueSet(uint32_t, uint8_t*, uint32_t) {
  return LogOnly(" KovHWReValueSet\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovTCRSet(uint32_t) { return LogOnly(" KovTCRSet\r\n"); }

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovChangeProtocol(uint32_t ProtocolID) {
  return WithAdapter(
      [&](Adapter& adapter) { return adapter.pass_thru.KovChangeProtocol(ProtocolID); });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSetAckFrame(PASSTHRU_MSG*, uint32_t*) {
  return LogOnly(" KovSetAckFrame\r\n");
}

// The line ends in a line feed only.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovChangeVciMode(uint8_t) {
  return LogOnly("KovChangeVciMode\n");
}

// A null pointer among the answer's places is refused before anything is written.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovFWVersion(char* pVersionText, float* pVersion) {
  return WithAdapter([&](Adapter& adapter) {
    adapter.pass_thru.Log().WriteLine(" KovFWVersion\r\n");
    if (pVersionText == nullptr || pVersion == nullptr) return ERR_NULL_PARAMETER;
    std::memcpy(pVersionText, kFirmwareDate, sizeof kFirmwareDate);
    *pVersion = kFirmwareVersion;
    return STATUS_NOERROR;
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovAMFWVersion(uint16_t* pVersion) {
  return WithAdapter([&](Adapter& adapter) {
    adapter.pass_thru.Log().WriteLine("KovAMFWVersion\r\n");
    if (pVersion == nullptr) return ERR_NULL_PARAMETER;
    *pVersion = kApplicationModuleFirmwareVersion;
    return STATUS_NOERROR;
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSelfTest(uint8_t, uint8_t, uint32_t*) {
  return LogOnly(" KovSelfTest\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovCheckVciFRMode(uint8_t* pMode) {
  return WithAdapter([&](Adapter& adapter) {
    adapter.pass_thru.Log().WriteLine("KovCheckVciFRMode\r\n");
    if (pMode == nullptr) return ERR_NULL_PARAMETER;
    *pMode = kVciMode;
    return STATUS_NOERROR;
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovMilStart(uint8_t*) { return LogOnly(" KovMilStart\r\n"); }

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovMilRead(uint8_t*, uint16_t*) {
  return LogOnly(" KovMilRead\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovMilStop() { return LogOnly(" KovMilStop\r\n"); }

// The 8 characters of the serial setting into the caller's 8-byte field, no terminator.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadSerial(uint32_t* pSerial) {
  return WithAdapter([&](Adapter& adapter) {
    adapter.pass_thru.Log().WriteLine(" KovReadSerial\r\n");
    if (pSerial == nullptr) return ERR_NULL_PARAMETER;
    std::memcpy(pSerial, adapter.settings.serial.data(), adapter.settings.serial.size());
    return STATUS_NOERROR;
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovWriteSerial(uint32_t*) {
  return LogOnly(" KovWriteSerial\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadCanVolt(uint32_t*, uint32_t*) {
  return LogOnly(" KovReadCanVolt\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadHighCanID(uint8_t*, uint32_t*) {
  return LogOnly(" KovReadHighCanID\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadLowCanID(uint8_t*, uint32_t*) {
  return LogOnly(" KovReadLowCanID\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovCanMaskEnable(uint8_t) {
  return LogOnly("KovCanMaskEnable\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovInitHWVariable() {
  return LogOnly(" KovInitHWVariable\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovEtcFunction(uint8_t*, uint8_t*) {
  return LogOnly(" KovEtcFunction\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadVBatt(uint8_t*) {
  return LogOnly(" KovReadVBatt\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovEcuUpgradeStart(uint32_t) {
  return LogOnly("KovEcuUpgradeStart\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovEcuUpgradeRead(uint32_t, uint32_t) {
  return LogOnly("KovEcuUpgradeRead\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovEcuUpgradeStop() {
  return LogOnly("KovEcuUpgradeStop\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSetCanIDFilter(uint32_t*, uint32_t*) {
  return LogOnly(" KovSetCanIDFilter\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSetCanHWSet(uint8_t*, uint32_t) {
  return LogOnly(" KovSetCanHWSet\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovCheckVCIUSB() { return LogOnly("KovCheckVCIUSB\r\n"); }

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovFunctionTypeCurrentInfo(uint8_t*, uint32_t) {
  return STATUS_NOERROR;
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovEngineStopTriggerInfo(uint8_t*, uint32_t) {
  return LogOnly("KovEngineStopTriggerInfo\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadVciInformation(uint8_t*, uint8_t*, uint8_t*) {
  return STATUS_NOERROR;
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSendFileOpen(char*, uint32_t) {
  return LogOnly(" KovSendFileOpen\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSendFile(uint32_t, uint8_t*) {
  return LogOnly(" KovSendFile\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSendFileClose() {
  return LogOnly(" KovSendFileClose\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReceiveFileOpen(char*, uint32_t*) {
  return LogOnly(" KovReceiveFileOpen\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReceiveFile(uint32_t, uint8_t*, uint32_t*) {
  return LogOnly(" KovReceiveFile\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReceiveFileClose() {
  return LogOnly(" KovReceiveFileClose\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovEraseRecordFiles() {
  return LogOnly("KovEraseRecordFiles\r\n");
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadRecordFileList(uint8_t*, uint32_t*) {
  return LogOnly(" KovReadRecordFileList\r\n");
}

}  // extern "C"
