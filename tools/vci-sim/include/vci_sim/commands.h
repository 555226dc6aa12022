// The command identifiers (FunctionID) that cross the link, as the VCI knows them, and their names
// for the transcript.
#pragma once

#include <cstdint>

namespace vci_sim {

enum Command : uint16_t {
  kReadVciInformation = 0x0145,
  kConnect = 0x1000,
  kDisconnect = 0x1001,
  kVehicleMessage = 0x1002,  // VCI to PC, unasked
  kWriteMessages = 0x1003,
  kProgrammingVoltage = 0x1004,
  kIoctl = 0x1006,
  kStartWriteMessages = 0x1100,
  kStopWriteMessages = 0x1101,
  kSetHwSetting = 0x1102,
  kSetVehicleSpeed = 0x1103,
  kAckFrameOrTcrSet = 0x1104,  // 8 bytes: TCR setting; longer: the acknowledge frame
  kHwReValueSet = 0x1106,
  kChangeVciMode = 0x1200,
  kSendFileOpen = 0x1201,
  kSendFile = 0x1202,
  kSendFileClose = 0x1203,
  kReceiveFileOpen = 0x1204,
  kFileChunk = 0x1205,  // VCI to PC, unasked
  kReceiveFileClose = 0x1206,
  kEraseRecordFiles = 0x1207,
  kReadRecordFileList = 0x1208,
  kCheckVciFrMode = 0x1209,
  kSelfTest = 0x1301,
  kWriteSerial = 0x1302,
  kReadSerial = 0x1303,
  kReadCanVolt = 0x1304,
  kReadHighCanId = 0x1305,
  kReadLowCanId = 0x1306,
  kCanMaskEnable = 0x1307,
  kInitHwVariable = 0x1308,
  kEtcFunction = 0x1309,
  kMilStart = 0x1310,
  kMilEvent = 0x1311,  // VCI to PC, unasked
  kMilStop = 0x1312,
  kReadVBatt = 0x1320,
  kChangeProtocol = 0x1321,
  kEcuUpgradeStart = 0x1330,
  kEcuUpgradeEvent = 0x1331,  // VCI to PC, unasked
  kEcuUpgradeStop = 0x1332,
  kSetCanIdFilter = 0x1333,
  kSetCanHwSet = 0x1401,
  kEngineStopTriggerInfo = 0x1410,
  kFunctionTypeCurrentInfo = 0x1420,
  kReadTimeout = 0x2002,  // VCI to PC: the VCI's read time-out
  kFwVersion = 0x2210,
  kAmFwVersion = 0x2211,
  kReadBuffered = 0x3002,
  kReadBufferedRepeated = 0x3003,
  kLinkTest = 0xE010,
  kKeepAlive = 0xE011,
};

// "Connect", "WriteMessages", ...; "?" for an identifier the VCI does not know.
const char* CommandName(uint16_t function_id);

}  // namespace vci_sim
