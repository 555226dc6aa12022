// The 68 exports of NOXA32_WL: the export-level state and checks, and the hand-over to the command
// layer.
#include "driver/command/result_codes.h"
#include "driver/owner/call_frame.h"
#include "passthru/passthru.h"

namespace {

using driver::command::C2534Comm;
using driver::owner::CurrentDriver;
using driver::owner::Driver;
using driver::owner::FramePump;
using driver::owner::IsNullPointer;
using driver::owner::WithDriver;

// The version KovDllVersion reports.
constexpr float kDllVersion = 2.1f;

// The command layer's operation with the export's arguments, its result unchanged. A null pointer
// among the arguments is refused (ERR_NULL_PARAMETER, kept in m_LastError) before anything else
// is touched.
template <typename... Params, typename... Args>
uint32_t Forward(uint32_t (C2534Comm::*operation)(Params...), Args... args) {
  return WithDriver([&](Driver& driver) {
    if ((IsNullPointer(args) || ...)) return driver.app.m_Comm.Fail(ERR_NULL_PARAMETER);
    return (driver.app.m_Comm.*operation)(args...);
  });
}

// The gate of the message, write-control and ioctl exports: closed until a PassThruOpen got past
// the transport start. Returns false, having set the result, when it is closed.
bool GateOpen(Driver& driver, uint32_t& result) {
  if (driver.app.m_ChannelActive != 0) return true;
  result = driver.app.m_Comm.Fail(driver::command::kErrDeviceNotOpen);
  return false;
}

// Forward behind the gate, in a call frame that pumps as `pump` says.
template <FramePump pump = FramePump::kAll, typename... Params, typename... Args>
uint32_t ForwardGated(uint32_t (C2534Comm::*operation)(Params...), Args... args) {
  return WithDriver(
      [&](Driver& driver) {
        uint32_t result = ERR_FAILED;
        if (!GateOpen(driver, result)) return result;
        if ((IsNullPointer(args) || ...)) return driver.app.m_Comm.Fail(ERR_NULL_PARAMETER);
        return (driver.app.m_Comm.*operation)(args...);
      },
      pump);
}

}  // namespace

extern "C" {

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruOpen(uint32_t* pDeviceID) {
  return WithDriver([&](Driver& driver) {
    driver::owner::CNOXA32_WLApp& app = driver.app;
    app.m_StopRequested = 0;
    if (pDeviceID == nullptr) return app.m_Comm.Fail(ERR_NULL_PARAMETER);
    if (app.m_DeviceOpen == 1) {
      driver.trace.EmitIfOn("Kov2534DLL ->DLL passthruclose because not cloed \r\n");
      // As a call of the close export would: its call frame pumps first.
      app.m_Comm.PumpMessages();
      driver::owner::CloseDevice(driver, app.m_DeviceId);
    }
    return driver::owner::OpenDevice(driver, pDeviceID);
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruClose(uint32_t DeviceID) {
  return WithDriver([&](Driver& driver) { return driver::owner::CloseDevice(driver, DeviceID); });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruConnect(uint32_t ProtocolID, uint32_t Flags,
                                                       uint32_t* pChannelID) {
  return WithDriver([&](Driver& driver) {
    if (pChannelID == nullptr) return driver.app.m_Comm.Fail(ERR_NULL_PARAMETER);
    const uint32_t result = driver.app.m_Comm.PassThruConnect(ProtocolID, Flags, pChannelID);
    if (result == STATUS_NOERROR) {
      driver.app.m_ProtocolId = ProtocolID;
      *pChannelID = 0;
    }
    return result;
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruDisconnect(uint32_t ChannelID) {
  return Forward(&C2534Comm::PassThruDisconnect, ChannelID);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                        uint32_t* pNumMsgs, uint32_t Timeout) {
  return ForwardGated<FramePump::kRead>(&C2534Comm::PassThruReadMsgs, ChannelID, pMsg, pNumMsgs,
                                        Timeout);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadMsgsECU(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                           uint32_t* pNumMsgs, uint32_t Timeout) {
  return ForwardGated<FramePump::kRead>(&C2534Comm::PassThruReadMsgsECU, ChannelID, pMsg, pNumMsgs,
                                        Timeout);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadMsgsVCIBuffer(uint32_t ChannelID,
                                                                 PASSTHRU_MSG* pMsg,
                                                                 uint32_t* pNumMsgs,
                                                                 uint32_t Timeout) {
  return ForwardGated(&C2534Comm::PassThruReadMsgsVCIBuffer, ChannelID, pMsg, pNumMsgs, Timeout);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruWriteMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                         uint32_t* pNumMsgs, uint32_t Timeout) {
  return ForwardGated(&C2534Comm::PassThruWriteMsgs, ChannelID, pMsg, pNumMsgs, Timeout);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStartWriteMsgs(uint32_t ChannelID,
                                                              PASSTHRU_MSG* pMsg,
                                                              uint32_t* pNumMsgs, uint32_t Value) {
  return ForwardGated(&C2534Comm::PassThruStartWriteMsgs, ChannelID, pMsg, pNumMsgs, Value);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStopWriteMsgs(uint32_t ChannelID) {
  return ForwardGated(&C2534Comm::PassThruStopWriteMsgs, ChannelID);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruWriteMsgsKOV(uint32_t Unused1, uint8_t* pData,
                                                            uint32_t Unused3, uint32_t Unused4,
                                                            uint32_t NumBytes) {
  return Forward(&C2534Comm::PassThruWriteMsgsKOV, Unused1, pData, Unused3, Unused4, NumBytes);
}

// The exports that do nothing; their out arguments are not written.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadMsgsKOV(uint32_t, uint32_t, uint32_t, uint32_t,
                                                           uint32_t) {
  return STATUS_NOERROR;
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStartPeriodicMsg(uint32_t, PASSTHRU_MSG*, uint32_t*,
                                                                uint32_t) {
  return STATUS_NOERROR;
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStopPeriodicMsg(uint32_t, uint32_t) {
  return STATUS_NOERROR;
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStartMsgFilter(uint32_t, uint32_t, PASSTHRU_MSG*,
                                                              PASSTHRU_MSG*, PASSTHRU_MSG*,
                                                              uint32_t*) {
  return STATUS_NOERROR;
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStopMsgFilter(uint32_t, uint32_t) {
  return STATUS_NOERROR;
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruSetProgrammingVoltage(uint32_t PinNumber,
                                                                     uint32_t Voltage) {
  return WithDriver([&](Driver& driver) {
    const uint32_t refused = driver::owner::CheckProgrammingVoltage(PinNumber, Voltage);
    if (refused != 0) return refused;
    return driver.app.m_Comm.PassThruSetProgrammingVoltage(PinNumber, Voltage);
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadVersion(char* pFirmwareVersion,
                                                           char* pDllVersion, char* pApiVersion) {
  return Forward(&C2534Comm::PassThruReadVersion, pFirmwareVersion, pDllVersion, pApiVersion);
}

// The last error is reported, never changed: a null buffer is refused without a trace in it.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruGetLastError(char* pErrorDescription) {
  return WithDriver([&](Driver& driver) {
    if (pErrorDescription == nullptr) return ERR_NULL_PARAMETER;
    return driver.app.m_Comm.PassThruGetLastError(pErrorDescription);
  });
}

// Which of input and output an ioctl uses depends on the ioctl, so its pointers are left to the
// command layer.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID,
                                                     void* pInput, void* pOutput) {
  return WithDriver([&](Driver& driver) {
    uint32_t result = ERR_FAILED;
    if (!GateOpen(driver, result)) return result;
    return driver.app.m_Comm.PassThruIoctl(ChannelID, IoctlID, pInput, pOutput);
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruSetConfig() { return ERR_NOT_SUPPORTED; }

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassRunDll(void* pParentWnd) {
  // The result is non-zero on success, so a failure is 0 here, a missing owner included.
  return WithDriver([&](Driver& driver) { return driver.app.PassRunDll(pParentWnd); }, 0u);
}

// Only the transport code is stored; the result is the code, with or without an owner.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSetVCICommType(int16_t CommType) {
  const int32_t widened = CommType;
  WithDriver(
      [&](Driver& driver) {
        driver.app.m_Comm.SetCommType(widened);
        return true;
      },
      false);
  return static_cast<uint32_t>(widened);
}

// Outside the call frame: it is meant to reach a call that waits on another thread, which holds
// the driver. It only sets the stop request and posts the wake-up message, both safe from any
// thread.
PASSTHRU_EXPORT void PASSTHRU_CALL KovTerminateProgram() {
  if (Driver* driver = CurrentDriver()) driver->app.KovTerminateProgram();
}

PASSTHRU_EXPORT void PASSTHRU_CALL KovTestFunction() {
  WithDriver(
      [&](Driver& driver) {
        driver.app.KovTestFunction();
        return true;
      },
      false);
}

PASSTHRU_EXPORT void PASSTHRU_CALL KovDllVersion(float* pVersion) {
  if (pVersion != nullptr) *pVersion = kDllVersion;
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovWriteErrorLog(char* pText) {
  return WithDriver([&](Driver& driver) {
    if (pText == nullptr) return driver.app.m_Comm.Fail(ERR_NULL_PARAMETER);
    driver.error_log.WriteLogText(pText);
    return STATUS_NOERROR;
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovVciCommTest(uint32_t DataSize) {
  return Forward(&C2534Comm::KovVciCommTest, DataSize);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSetVehicleSpeed(uint32_t Unused, uint32_t Speed1,
                                                          uint32_t Speed2) {
  return Forward(&C2534Comm::KovSetVehicleSpeed, Unused, Speed1, Speed2);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSetHWSetting(uint32_t Unused, uint8_t* pData,
                                                       uint32_t Length) {
  return WithDriver([&](Driver& driver) {
    driver.app.m_StopRequested = 0;
    if (pData == nullptr) return driver.app.m_Comm.Fail(ERR_NULL_PARAMETER);
    return driver.app.m_Comm.KovSetHWSetting(Unused, pData, Length);
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovHWReValueSet(uint32_t Unused, uint8_t* pData,
                                                       uint32_t Length) {
  return WithDriver([&](Driver& driver) {
    driver.app.m_StopRequested = 0;
    if (pData == nullptr) return driver.app.m_Comm.Fail(ERR_NULL_PARAMETER);
    return driver.app.m_Comm.KovHWReValueSet(Unused, pData, Length);
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovTCRSet(uint32_t Unused) {
  return Forward(&C2534Comm::KovTCRSet, Unused);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovChangeProtocol(uint32_t ProtocolID) {
  return WithDriver([&](Driver& driver) {
    driver.app.m_ProtocolId = ProtocolID;
    return driver.app.m_Comm.KovChangeProtocol(ProtocolID);
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSetAckFrame(PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs) {
  return Forward(&C2534Comm::KovSetAckFrame, pMsg, pNumMsgs);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovChangeVciMode(uint8_t Mode) {
  return Forward(&C2534Comm::KovChangeVciMode, Mode);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovFWVersion(char* pVersionText, float* pVersion) {
  return Forward(&C2534Comm::KovFWVersion, pVersionText, pVersion);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovAMFWVersion(uint16_t* pVersion) {
  return Forward(&C2534Comm::KovAMFWVersion, pVersion);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSelfTest(uint8_t Test1, uint8_t Test2,
                                                   uint32_t* pResult) {
  return Forward(&C2534Comm::KovSelfTest, Test1, Test2, pResult);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovCheckVciFRMode(uint8_t* pMode) {
  return Forward(&C2534Comm::KovCheckVciFRMode, pMode);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovMilStart(uint8_t* pStatus) {
  return Forward(&C2534Comm::KovMilStart, pStatus);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovMilRead(uint8_t* pStatus, uint16_t* pValue) {
  return Forward(&C2534Comm::KovMilRead, pStatus, pValue);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovMilStop() { return Forward(&C2534Comm::KovMilStop); }

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadSerial(uint32_t* pSerial) {
  return Forward(&C2534Comm::KovReadSerial, pSerial);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovWriteSerial(uint32_t* pSerial) {
  return Forward(&C2534Comm::KovWriteSerial, pSerial);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadCanVolt(uint32_t* pVolt1, uint32_t* pVolt2) {
  return Forward(&C2534Comm::KovReadCanVolt, pVolt1, pVolt2);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadHighCanID(uint8_t* pCount, uint32_t* pIDs) {
  return Forward(&C2534Comm::KovReadHighCanID, pCount, pIDs);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadLowCanID(uint8_t* pCount, uint32_t* pIDs) {
  return Forward(&C2534Comm::KovReadLowCanID, pCount, pIDs);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovCanMaskEnable(uint8_t Enable) {
  return Forward(&C2534Comm::KovCanMaskEnable, Enable);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovInitHWVariable() {
  return Forward(&C2534Comm::KovInitHWVariable);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovEtcFunction(uint8_t* pRequest, uint8_t* pAnswer) {
  return Forward(&C2534Comm::KovEtcFunction, pRequest, pAnswer);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadVBatt(uint8_t* pAnswer) {
  return Forward(&C2534Comm::KovReadVBatt, pAnswer);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovEcuUpgradeStart(uint32_t Unused) {
  return Forward(&C2534Comm::KovEcuUpgradeStart, Unused);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovEcuUpgradeRead(uint32_t Unused1, uint32_t Unused2) {
  return Forward(&C2534Comm::KovEcuUpgradeRead, Unused1, Unused2);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovEcuUpgradeStop() {
  return Forward(&C2534Comm::KovEcuUpgradeStop);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSetCanIDFilter(uint32_t* pFilter1, uint32_t* pFilter2) {
  return Forward(&C2534Comm::KovSetCanIDFilter, pFilter1, pFilter2);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSetCanHWSet(uint8_t* pData, uint32_t Length) {
  return Forward(&C2534Comm::KovSetCanHWSet, pData, Length);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovCheckVCIUSB() {
  return Forward(&C2534Comm::KovCheckVCIUSB);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovFunctionTypeCurrentInfo(uint8_t* pData, uint32_t Length) {
  return Forward(&C2534Comm::KovFunctionTypeCurrentInfo, pData, Length);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovEngineStopTriggerInfo(uint8_t* pData, uint32_t Length) {
  return Forward(&C2534Comm::KovEngineStopTriggerInfo, pData, Length);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadVciInformation(uint8_t* pValue1, uint8_t* pValue2,
                                                             uint8_t* pValue3) {
  return Forward(&C2534Comm::KovReadVciInformation, pValue1, pValue2, pValue3);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSendFileOpen(char* pFileName, uint32_t Value) {
  return Forward(&C2534Comm::KovSendFileOpen, pFileName, Value);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSendFile(uint32_t Length, uint8_t* pData) {
  return Forward(&C2534Comm::KovSendFile, Length, pData);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSendFileClose() {
  return Forward(&C2534Comm::KovSendFileClose);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReceiveFileOpen(char* pFileName, uint32_t* pValue) {
  return Forward(&C2534Comm::KovReceiveFileOpen, pFileName, pValue);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReceiveFile(uint32_t Unused, uint8_t* pData,
                                                      uint32_t* pLength) {
  return Forward(&C2534Comm::KovReceiveFile, Unused, pData, pLength);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReceiveFileClose() {
  return Forward(&C2534Comm::KovReceiveFileClose);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovEraseRecordFiles() {
  return Forward(&C2534Comm::KovEraseRecordFiles);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadRecordFileList(uint8_t* pList, uint32_t* pLength) {
  return Forward(&C2534Comm::KovReadRecordFileList, pList, pLength);
}

}  // extern "C"
