// The exported interface of the 04.04 library NOXA32_WL_0404: the fourteen SAE J2534-1 04.04
// functions with their 04.04 argument lists, over the records and values of passthru/j2534.h. The
// list of exported names that the export tables are made from is NOXA32_WL_0404_EXPORTS in
// passthru/exports.h. The names are those of the driver's older argument form
// (passthru/passthru.h), so a file includes one of the two headers, never both.
//
// Integer widths: every field and argument the standard gives as `unsigned long` is uint32_t on
// every platform. On Windows, 32-bit and 64-bit alike, `unsigned long` is 32 bits, so the DLLs
// have the standard's layout exactly. On Linux `unsigned long` is 64 bits, and the .so keeps the
// Windows layout instead: a PASSTHRU_MSG is 4152 bytes and every count, identifier and status is
// 32 bits, so that a host's records and the VCI's record images are one layout everywhere. A Linux
// host declares these functions with uint32_t (or `unsigned int`), not `unsigned long`. Pointers
// keep the platform's width.
#pragma once

#include "passthru/j2534.h"

namespace passthru {
// The device name PassThruOpen accepts besides NULL: the name the library is registered under.
inline constexpr char kDeviceName0404[] = "NOXA32_WL_0404";
// The string value of the device's registered key that names the transport its opens take, and
// the words it may hold, each at the index of the driver's transport code: "auto" (also when the
// value is missing) leaves the choice to the driver (USB when its device is there, else TCP).
// pName "NOXA32_WL_0404:WORD" names the transport for one open instead.
inline constexpr char kTransportValue0404[] = "Transport";
inline constexpr const char* kTransports0404[] = {"auto", "serial", "tcp", "udp", "usb"};
inline constexpr char kTransportSeparator0404 = ':';
}  // namespace passthru

extern "C" {

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruOpen(void* pName, uint32_t* pDeviceID);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruClose(uint32_t DeviceID);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID,
                                                       uint32_t Flags, uint32_t BaudRate,
                                                       uint32_t* pChannelID);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruDisconnect(uint32_t ChannelID);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                        uint32_t* pNumMsgs, uint32_t Timeout);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruWriteMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                         uint32_t* pNumMsgs, uint32_t Timeout);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStartPeriodicMsg(uint32_t ChannelID,
                                                                PASSTHRU_MSG* pMsg,
                                                                uint32_t* pMsgID,
                                                                uint32_t TimeInterval);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStartMsgFilter(
    uint32_t ChannelID, uint32_t FilterType, PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
    PASSTHRU_MSG* pFlowControlMsg, uint32_t* pFilterID);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStopMsgFilter(uint32_t ChannelID, uint32_t FilterID);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruSetProgrammingVoltage(uint32_t DeviceID,
                                                                     uint32_t PinNumber,
                                                                     uint32_t Voltage);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadVersion(uint32_t DeviceID,
                                                           char* pFirmwareVersion,
                                                           char* pDllVersion, char* pApiVersion);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruGetLastError(char* pErrorDescription);
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID,
                                                     void* pInput, void* pOutput);

}  // extern "C"
