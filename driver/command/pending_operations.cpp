// The operations of the command families still to come, with the exports' arguments so that the
// exports are final: each answers ERR_NOT_SUPPORTED until its family replaces it here. When a
// family lands, its operations move to a file of their own and leave this one.
#include "driver/command/c2534_comm.h"

namespace driver::command {

uint32_t C2534Comm::NotYetSupported() { return Fail(ERR_NOT_SUPPORTED); }

uint32_t C2534Comm::KovSetVehicleSpeed(uint32_t /*Unused*/, uint32_t /*Speed1*/,
                                       uint32_t /*Speed2*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovSetHWSetting(uint32_t /*Unused*/, uint8_t* /*pData*/, uint32_t /*Length*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovHWReValueSet(uint32_t /*Unused*/, uint8_t* /*pData*/, uint32_t /*Length*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovTCRSet(uint32_t /*Unused*/) { return NotYetSupported(); }
uint32_t C2534Comm::KovChangeProtocol(uint32_t /*ProtocolID*/) { return NotYetSupported(); }
uint32_t C2534Comm::KovSetAckFrame(PASSTHRU_MSG* /*pMsg*/, uint32_t* /*pNumMsgs*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovChangeVciMode(uint8_t /*Mode*/) { return NotYetSupported(); }
uint32_t C2534Comm::KovFWVersion(char* /*pVersionText*/, float* /*pVersion*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovAMFWVersion(uint16_t* /*pVersion*/) { return NotYetSupported(); }
uint32_t C2534Comm::KovSelfTest(uint8_t /*Test1*/, uint8_t /*Test2*/, uint32_t* /*pResult*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovCheckVciFRMode(uint8_t* /*pMode*/) { return NotYetSupported(); }
uint32_t C2534Comm::KovMilStart(uint8_t* /*pStatus*/) { return NotYetSupported(); }
uint32_t C2534Comm::KovMilRead(uint8_t* /*pStatus*/, uint16_t* /*pValue*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovMilStop() { return NotYetSupported(); }
uint32_t C2534Comm::KovReadSerial(uint32_t* /*pSerial*/) { return NotYetSupported(); }
uint32_t C2534Comm::KovWriteSerial(uint32_t* /*pSerial*/) { return NotYetSupported(); }
uint32_t C2534Comm::KovReadCanVolt(uint32_t* /*pVolt1*/, uint32_t* /*pVolt2*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovReadHighCanID(uint8_t* /*pCount*/, uint32_t* /*pIDs*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovReadLowCanID(uint8_t* /*pCount*/, uint32_t* /*pIDs*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovCanMaskEnable(uint8_t /*Enable*/) { return NotYetSupported(); }
uint32_t C2534Comm::KovInitHWVariable() { return NotYetSupported(); }
uint32_t C2534Comm::KovEtcFunction(uint8_t* /*pRequest*/, uint8_t* /*pAnswer*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovReadVBatt(uint8_t* /*pAnswer*/) { return NotYetSupported(); }
uint32_t C2534Comm::KovEcuUpgradeStart(uint32_t /*Unused*/) { return NotYetSupported(); }
uint32_t C2534Comm::KovEcuUpgradeRead(uint32_t /*Unused1*/, uint32_t /*Unused2*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovEcuUpgradeStop() { return NotYetSupported(); }
uint32_t C2534Comm::KovSetCanIDFilter(uint32_t* /*pFilter1*/, uint32_t* /*pFilter2*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovSetCanHWSet(uint8_t* /*pData*/, uint32_t /*Length*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovCheckVCIUSB() { return NotYetSupported(); }
uint32_t C2534Comm::KovFunctionTypeCurrentInfo(uint8_t* /*pData*/, uint32_t /*Length*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovEngineStopTriggerInfo(uint8_t* /*pData*/, uint32_t /*Length*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovReadVciInformation(uint8_t* /*pValue1*/, uint8_t* /*pValue2*/,
                                          uint8_t* /*pValue3*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovSendFileOpen(char* /*pFileName*/, uint32_t /*Value*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovSendFile(uint32_t /*Length*/, uint8_t* /*pData*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovSendFileClose() { return NotYetSupported(); }
uint32_t C2534Comm::KovReceiveFileOpen(char* /*pFileName*/, uint32_t* /*pValue*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovReceiveFile(uint32_t /*Unused*/, uint8_t* /*pData*/, uint32_t* /*pLength*/) {
  return NotYetSupported();
}
uint32_t C2534Comm::KovReceiveFileClose() { return NotYetSupported(); }
uint32_t C2534Comm::KovEraseRecordFiles() { return NotYetSupported(); }
uint32_t C2534Comm::KovReadRecordFileList(uint8_t* /*pList*/, uint32_t* /*pLength*/) {
  return NotYetSupported();
}

}  // namespace driver::command
