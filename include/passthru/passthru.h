// The exported interface that both libraries, the driver NOXA32_WL and the adapter NOXA32_WL_VE,
// offer to the host: the SAE J2534 records, the status, protocol, flag and ioctl values they use,
// and the prototypes of every export.
//
// Every width that the interface gives as 32 bits is uint32_t here, never `unsigned long`, which is
// 64 bits on Linux: a PASSTHRU_MSG is 4152 bytes on every platform, and the 32-bit Windows DLLs and
// the Linux libraries take the same argument widths. Results are 32-bit unsigned status values.
#pragma once

#include <cstddef>
#include <cstdint>

// The calling convention and the export mark of every exported function. On Windows the callee
// removes its arguments (__stdcall, which only the 32-bit build gives a meaning); the names stay
// undecorated because each DLL takes its export table from its .def file, which is also why
// nothing is marked dllexport there. Elsewhere
// the platform's C convention applies, and the libraries are built with hidden visibility and a
// version script, so the exports carry default visibility.
#if defined(_WIN32)
#define PASSTHRU_CALL __stdcall
#define PASSTHRU_EXPORT
#else
#define PASSTHRU_CALL
#define PASSTHRU_EXPORT __attribute__((visibility("default")))
#endif

namespace passthru {
// Data bytes of one message record.
inline constexpr std::size_t kMsgDataSize = 4128;
}  // namespace passthru

// One vehicle message as the host passes it, in arrays of consecutive records.
struct PASSTHRU_MSG {
  uint32_t ProtocolID;
  uint32_t RxStatus;
  uint32_t TxFlags;
  uint32_t Timestamp;
  uint32_t DataSize;
  uint32_t ExtraDataIndex;
  uint8_t Data[passthru::kMsgDataSize];
};

namespace passthru {
// The six u32 fields in front of the data; packets carry a record as this header and its data.
inline constexpr std::size_t kMsgHeaderSize = offsetof(PASSTHRU_MSG, Data);
}  // namespace passthru

static_assert(passthru::kMsgHeaderSize == 24);
static_assert(sizeof(PASSTHRU_MSG) == 4152, "a record is 4152 bytes on every platform");

// Ioctl structures as the SAE J2534 standard defines them; the pointers keep the platform's width.
struct SCONFIG {
  uint32_t Parameter;
  uint32_t Value;
};

struct SCONFIG_LIST {
  uint32_t NumOfParams;
  SCONFIG* ConfigPtr;
};

struct SBYTE_ARRAY {
  uint32_t NumOfBytes;
  uint8_t* BytePtr;
};

static_assert(sizeof(SCONFIG) == 8);

// SAE J2534 status values.
inline constexpr uint32_t STATUS_NOERROR = 0x00;
inline constexpr uint32_t ERR_NOT_SUPPORTED = 0x01;
inline constexpr uint32_t ERR_NULL_PARAMETER = 0x04;
inline constexpr uint32_t ERR_FAILED = 0x07;
inline constexpr uint32_t ERR_DEVICE_NOT_CONNECTED = 0x08;
inline constexpr uint32_t ERR_TIMEOUT = 0x09;
inline constexpr uint32_t ERR_INVALID_MSG = 0x0A;
inline constexpr uint32_t ERR_EXCEEDED_LIMIT = 0x0C;
inline constexpr uint32_t ERR_INVALID_IOCTL_ID = 0x0F;
inline constexpr uint32_t ERR_BUFFER_EMPTY = 0x10;
inline constexpr uint32_t ERR_PIN_INVALID = 0x13;

// SAE J2534 protocol identifiers.
inline constexpr uint32_t ISO9141 = 0x03;
inline constexpr uint32_t ISO14230 = 0x04;
inline constexpr uint32_t CAN = 0x05;
inline constexpr uint32_t ISO15765 = 0x06;

// RxStatus bits.
inline constexpr uint32_t TX_MSG_TYPE = 0x01;
inline constexpr uint32_t START_OF_MESSAGE = 0x02;
inline constexpr uint32_t TX_DONE = 0x08;

// TxFlags bits.
inline constexpr uint32_t ISO15765_FRAME_PAD = 0x40;

// Filter types.
inline constexpr uint32_t PASS_FILTER = 0x01;
inline constexpr uint32_t FLOW_CONTROL_FILTER = 0x03;

// Special values of PassThruSetProgrammingVoltage.
inline constexpr uint32_t SHORT_TO_GROUND = 0xFFFFFFFE;
inline constexpr uint32_t VOLTAGE_OFF = 0xFFFFFFFF;

// Ioctl identifiers.
inline constexpr uint32_t GET_CONFIG = 0x01;
inline constexpr uint32_t SET_CONFIG = 0x02;
inline constexpr uint32_t READ_VBATT = 0x03;
inline constexpr uint32_t FIVE_BAUD_INIT = 0x04;
inline constexpr uint32_t FAST_INIT = 0x05;
inline constexpr uint32_t CLEAR_TX_BUFFER = 0x07;
inline constexpr uint32_t CLEAR_RX_BUFFER = 0x08;
inline constexpr uint32_t CLEAR_PERIODIC_MSGS = 0x09;
inline constexpr uint32_t CLEAR_MSG_FILTERS = 0x0A;
inline constexpr uint32_t CLEAR_FUNCT_MSG_LOOKUP_TABLE = 0x0B;
inline constexpr uint32_t ADD_TO_FUNCT_MSG_LOOKUP_TABLE = 0x0C;
inline constexpr uint32_t DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE = 0x0D;
inline constexpr uint32_t READ_PROG_VOLTAGE = 0x0E;

// Configuration parameters of SET_CONFIG.
inline constexpr uint32_t P1_MAX = 0x07;
inline constexpr uint32_t P2_MAX = 0x09;
inline constexpr uint32_t P3_MIN = 0x0A;
inline constexpr uint32_t P4_MIN = 0x0C;
inline constexpr uint32_t TIDLE = 0x13;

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
