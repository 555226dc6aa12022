// The exported interface that both libraries, the driver NOXA32_WL and the adapter NOXA32_WL_VE,
// offer to the host: the prototypes of every export, over the SAE J2534 records and values of
// passthru/j2534.h. Results are 32-bit unsigned status values.
#pragma once

#include "passthru/j2534.h"

// The exports, in the order of the interface tables. Every argument is 32 bits wide on the stack;
// where a narrower type stands, only its low part is used. The list of exported names that the
// export tables are made from is passthru/exports.h.
extern "C" {

// SAE J2534 functions, older argument form.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruOpen(uint32_t* pDeviceID);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruClose(uint32_t DeviceID);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruConnect(uint32_t ProtocolID, uint32_t Flags,
                                                       uint32_t* pChannelID);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruDisconnect(uint32_t ChannelID);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                        uint32_t* pNumMsgs, uint32_t Timeout);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadMsgsECU(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                           uint32_t* pNumMsgs, uint32_t Timeout);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadMsgsVCIBuffer(uint32_t ChannelID,
                                                                 PASSTHRU_MSG* pMsg,
                                                                 uint32_t* pNumMsgs,
                                                                 uint32_t Timeout);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruWriteMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                         uint32_t* pNumMsgs, uint32_t Timeout);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStartWriteMsgs(uint32_t ChannelID,
                                                              PASSTHRU_MSG* pMsg,
                                                              uint32_t* pNumMsgs, uint32_t Value);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStopWriteMsgs(uint32_t ChannelID);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruWriteMsgsKOV(uint32_t Unused1, uint8_t* pData,
                                                            uint32_t Unused3, uint32_t Unused4,
                                                            uint32_t NumBytes);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadMsgsKOV(uint32_t Unused1, uint32_t Unused2,
                                                           uint32_t Unused3, uint32_t Unused4,
                                                           uint32_t Unused5);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStartPeriodicMsg(uint32_t ChannelID,
                                                                PASSTHRU_MSG* pMsg,
                                                                uint32_t* pMsgID,
                                                                uint32_t TimeInterval);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStartMsgFilter(
    uint32_t ChannelID, uint32_t FilterType, PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
    PASSTHRU_MSG* pFlowControlMsg, uint32_t* pFilterID);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruSetProgrammingVoltage(uint32_t PinNumber,
                                                                     uint32_t Voltage);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadVersion(char* pFirmwareVersion,
                                                           char* pDllVersion, char* pApiVersion);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruGetLastError(char* pErrorDescription);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID,
                                                     void* pInput, void* pOutput);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruSetConfig();
// The parent is a window object of the host; the result is non-zero when the window was made.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassRunDll(void* pParentWnd);

// Extension functions.
// Returns the stored transport code, the argument sign-extended to 32 bits.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSetVCICommType(int16_t CommType);
PASSTHRU_EXPORT void PASSTHRU_CALL KovTerminateProgram();
PASSTHRU_EXPORT void PASSTHRU_CALL KovTestFunction();
PASSTHRU_EXPORT void PASSTHRU_CALL KovDllVersion(float* pVersion);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovWriteErrorLog(char* pText);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovVciCommTest(uint32_t DataSize);
// Only the low byte of each speed argument is used.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSetVehicleSpeed(uint32_t Unused, uint32_t Speed1,
                                                          uint32_t Speed2);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSetHWSetting(uint32_t Unused, uint8_t* pData,
                                                       uint32_t Length);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovHWReValueSet(uint32_t Unused, uint8_t* pData,
                                                       uint32_t Length);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovTCRSet(uint32_t Unused);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovChangeProtocol(uint32_t ProtocolID);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSetAckFrame(PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovChangeVciMode(uint8_t Mode);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovFWVersion(char* pVersionText, float* pVersion);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovAMFWVersion(uint16_t* pVersion);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSelfTest(uint8_t Test1, uint8_t Test2, uint32_t* pResult);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovCheckVciFRMode(uint8_t* pMode);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovMilStart(uint8_t* pStatus);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovMilRead(uint8_t* pStatus, uint16_t* pValue);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovMilStop();
// The serial number is 8 bytes: two u32.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadSerial(uint32_t* pSerial);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovWriteSerial(uint32_t* pSerial);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadCanVolt(uint32_t* pVolt1, uint32_t* pVolt2);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadHighCanID(uint8_t* pCount, uint32_t* pIDs);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadLowCanID(uint8_t* pCount, uint32_t* pIDs);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovCanMaskEnable(uint8_t Enable);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovInitHWVariable();
// The request block is 700 bytes.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovEtcFunction(uint8_t* pRequest, uint8_t* pAnswer);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadVBatt(uint8_t* pAnswer);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovEcuUpgradeStart(uint32_t Unused);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovEcuUpgradeRead(uint32_t Unused1, uint32_t Unused2);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovEcuUpgradeStop();
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSetCanIDFilter(uint32_t* pFilter1, uint32_t* pFilter2);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSetCanHWSet(uint8_t* pData, uint32_t Length);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovCheckVCIUSB();
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovFunctionTypeCurrentInfo(uint8_t* pData, uint32_t Length);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovEngineStopTriggerInfo(uint8_t* pData, uint32_t Length);
// The third value is 5 bytes.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadVciInformation(uint8_t* pValue1, uint8_t* pValue2,
                                                             uint8_t* pValue3);
// File names are 25 bytes.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSendFileOpen(char* pFileName, uint32_t Value);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSendFile(uint32_t Length, uint8_t* pData);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSendFileClose();
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReceiveFileOpen(char* pFileName, uint32_t* pValue);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReceiveFile(uint32_t Unused, uint8_t* pData,
                                                      uint32_t* pLength);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReceiveFileClose();
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovEraseRecordFiles();
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovReadRecordFileList(uint8_t* pList, uint32_t* pLength);

// The adapter's one further export: a second name of PassThruWriteMsgs, with its arguments.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruWriteMsgsECU(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                            uint32_t* pNumMsgs, uint32_t Timeout);

}  // extern "C"
