// The names that the three libraries export, in the order of the interface tables. This list is the
// only place that names them: CMake makes each library's .def file and Linux version script from
// it (include/CMakeLists.txt), and the unit tests check that passthru.h declares every name and
// that the generated tables hold exactly these.
#pragma once

// The driver NOXA32_WL: 22 SAE J2534 functions, then 46 extension functions.
#define NOXA32_WL_EXPORTS(X)       \
  X(PassThruOpen)                  \
  X(PassThruClose)                 \
  X(PassThruConnect)               \
  X(PassThruDisconnect)            \
  X(PassThruReadMsgs)              \
  X(PassThruReadMsgsECU)           \
  X(PassThruReadMsgsVCIBuffer)     \
  X(PassThruWriteMsgs)             \
  X(PassThruStartWriteMsgs)        \
  X(PassThruStopWriteMsgs)         \
  X(PassThruWriteMsgsKOV)          \
  X(PassThruReadMsgsKOV)           \
  X(PassThruStartPeriodicMsg)      \
  X(PassThruStopPeriodicMsg)       \
  X(PassThruStartMsgFilter)        \
  X(PassThruStopMsgFilter)         \
  X(PassThruSetProgrammingVoltage) \
  X(PassThruReadVersion)           \
  X(PassThruGetLastError)          \
  X(PassThruIoctl)                 \
  X(PassThruSetConfig)             \
  X(PassRunDll)                    \
  X(KovSetVCICommType)             \
  X(KovTerminateProgram)           \
  X(KovTestFunction)               \
  X(KovDllVersion)                 \
  X(KovWriteErrorLog)              \
  X(KovVciCommTest)                \
  X(KovSetVehicleSpeed)            \
  X(KovSetHWSetting)               \
  X(KovHWReValueSet)               \
  X(KovTCRSet)                     \
  X(KovChangeProtocol)             \
  X(KovSetAckFrame)                \
  X(KovChangeVciMode)              \
  X(KovFWVersion)                  \
  X(KovAMFWVersion)                \
  X(KovSelfTest)                   \
  X(KovCheckVciFRMode)             \
  X(KovMilStart)                   \
  X(KovMilRead)                    \
  X(KovMilStop)                    \
  X(KovReadSerial)                 \
  X(KovWriteSerial)                \
  X(KovReadCanVolt)                \
  X(KovReadHighCanID)              \
  X(KovReadLowCanID)               \
  X(KovCanMaskEnable)              \
  X(KovInitHWVariable)             \
  X(KovEtcFunction)                \
  X(KovReadVBatt)                  \
  X(KovEcuUpgradeStart)            \
  X(KovEcuUpgradeRead)             \
  X(KovEcuUpgradeStop)             \
  X(KovSetCanIDFilter)             \
  X(KovSetCanHWSet)                \
  X(KovCheckVCIUSB)                \
  X(KovFunctionTypeCurrentInfo)    \
  X(KovEngineStopTriggerInfo)      \
  X(KovReadVciInformation)         \
  X(KovSendFileOpen)               \
  X(KovSendFile)                   \
  X(KovSendFileClose)              \
  X(KovReceiveFileOpen)            \
  X(KovReceiveFile)                \
  X(KovReceiveFileClose)           \
  X(KovEraseRecordFiles)           \
  X(KovReadRecordFileList)

// The adapter NOXA32_WL_VE: the driver's names and a second name of PassThruWriteMsgs.
#define NOXA32_WL_VE_EXPORTS(X) NOXA32_WL_EXPORTS(X) X(PassThruWriteMsgsECU)

// The 04.04 library NOXA32_WL_0404: the fourteen SAE J2534-1 04.04 functions, with their 04.04
// argument lists (passthru/passthru_0404.h).
#define NOXA32_WL_0404_EXPORTS(X)  \
  X(PassThruOpen)                  \
  X(PassThruClose)                 \
  X(PassThruConnect)               \
  X(PassThruDisconnect)            \
  X(PassThruReadMsgs)              \
  X(PassThruWriteMsgs)             \
  X(PassThruStartPeriodicMsg)      \
  X(PassThruStopPeriodicMsg)       \
  X(PassThruStartMsgFilter)        \
  X(PassThruStopMsgFilter)         \
  X(PassThruSetProgrammingVoltage) \
  X(PassThruReadVersion)           \
  X(PassThruGetLastError)          \
  X(PassThruIoctl)
