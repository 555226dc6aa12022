// The registered pass-thru library that the adapter drives: an SAE J2534-1 04.04 library with the
// fourteen standard functions and two vendor functions, each found by its export name. These are
// the types the adapter calls them through and the simulated library (tools/sim-passthru)
// defines them with.
#pragma once

#include "passthru/j2534.h"

namespace passthru::registered {

// The key below HKEY_LOCAL_MACHINE where every 04.04 host finds the registered devices, one subkey
// each (on Linux the folder of description files that the platform registry maps it to).
inline constexpr char kPassThruSupportKey[] = "SOFTWARE\\PassThruSupport.04.04";

using PassThruOpenFn = uint32_t(PASSTHRU_CALL*)(void* pName, uint32_t* pDeviceID);
using PassThruCloseFn = uint32_t(PASSTHRU_CALL*)(uint32_t DeviceID);
using PassThruConnectFn = uint32_t(PASSTHRU_CALL*)(uint32_t DeviceID, uint32_t ProtocolID,
                                                   uint32_t Flags, uint32_t BaudRate,
                                                   uint32_t* pChannelID);
using PassThruDisconnectFn = uint32_t(PASSTHRU_CALL*)(uint32_t ChannelID);
using PassThruReadMsgsFn = uint32_t(PASSTHRU_CALL*)(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                    uint32_t* pNumMsgs, uint32_t Timeout);
using PassThruWriteMsgsFn = PassThruReadMsgsFn;
using PassThruStartPeriodicMsgFn = uint32_t(PASSTHRU_CALL*)(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                            uint32_t* pMsgID,
                                                            uint32_t TimeInterval);
using PassThruStopPeriodicMsgFn = uint32_t(PASSTHRU_CALL*)(uint32_t ChannelID, uint32_t MsgID);
using PassThruStartMsgFilterFn = uint32_t(PASSTHRU_CALL*)(uint32_t ChannelID, uint32_t FilterType,
                                                          PASSTHRU_MSG* pMaskMsg,
                                                          PASSTHRU_MSG* pPatternMsg,
                                                          PASSTHRU_MSG* pFlowControlMsg,
                                                          uint32_t* pFilterID);
using PassThruStopMsgFilterFn = uint32_t(PASSTHRU_CALL*)(uint32_t ChannelID, uint32_t FilterID);
using PassThruSetProgrammingVoltageFn = uint32_t(PASSTHRU_CALL*)(uint32_t DeviceID,
                                                                 uint32_t PinNumber,
                                                                 uint32_t Voltage);
using PassThruReadVersionFn = uint32_t(PASSTHRU_CALL*)(uint32_t DeviceID, char* pFirmwareVersion,
                                                       char* pDllVersion, char* pApiVersion);
using PassThruGetLastErrorFn = uint32_t(PASSTHRU_CALL*)(char* pErrorDescription);
using PassThruIoctlFn = uint32_t(PASSTHRU_CALL*)(uint32_t ChannelID, uint32_t IoctlID, void* pInput,
                                                 void* pOutput);
// Vendor functions: a packed hardware setting block, and a change of the channel's protocol.
using KovSetHWSettingFn = uint32_t(PASSTHRU_CALL*)(uint32_t Value, uint8_t* pBlock,
                                                   uint32_t Length);
using KovChangeProtocolFn = uint32_t(PASSTHRU_CALL*)(uint32_t ProtocolID);

// The export names of the fourteen standard functions, in the order the adapter resolves them.
inline constexpr const char* kStandardFunctionNames[] = {"PassThruOpen",
                                                         "PassThruClose",
                                                         "PassThruConnect",
                                                         "PassThruDisconnect",
                                                         "PassThruStartMsgFilter",
                                                         "PassThruStopMsgFilter",
                                                         "PassThruWriteMsgs",
                                                         "PassThruReadMsgs",
                                                         "PassThruSetProgrammingVoltage",
                                                         "PassThruReadVersion",
                                                         "PassThruGetLastError",
                                                         "PassThruStartPeriodicMsg",
                                                         "PassThruStopPeriodicMsg",
                                                         "PassThruIoctl"};
inline constexpr char kSetHWSettingName[] = "KovSetHWSetting";
inline constexpr char kChangeProtocolName[] = "KovChangeProtocol";

}  // namespace passthru::registered
