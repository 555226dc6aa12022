// The catalogue of the driver's error log lines and of its trace texts with Korean words: every
// text once, named where it is used. A log entry carries its origin code; where one text goes
// with several codes, the text is named once and each code has its entry. Call sites write
// `error_log.Log(kConnectSendError)` or `error_log.Log(kIoctlTimeout, timeout_ms)`.
//
// Texts with Korean words come from korean_texts.inc as code page 949 bytes.
#pragma once

#include "driver/log/log_entry.h"

namespace driver::log {

namespace cp949 {
#define NOXA_CP949_TEXT(name, text) inline constexpr char name[] = text;
#include "driver/log/korean_texts_cp949.inc"
#undef NOXA_CP949_TEXT
}  // namespace cp949

// Command layer.

// Texts that go with more than one origin code.
inline constexpr char kNotUseFunctionText[] = "%x/200000/NOT USE FUNCTION";
inline constexpr char kSetCanHWSetSendErrorText[] = "%x/200040/KovSetCanHWSet send error";

// The command window's unused messages 0x721 to 0x724.
inline constexpr LogEntry<> kNotUseFunctionMsg721{kNotUseFunctionText, 0x200002};
inline constexpr LogEntry<> kNotUseFunctionMsg722{kNotUseFunctionText, 0x200003};
inline constexpr LogEntry<> kNotUseFunctionMsg723{kNotUseFunctionText, 0x200004};
inline constexpr LogEntry<> kNotUseFunctionMsg724{kNotUseFunctionText, 0x200005};
inline constexpr LogEntry<> kWriteMsgsKovNotUse{"%x/200000/PassThruWriteMsgsKOV : Not Use Function",
                                                0x200019};
inline constexpr LogEntry<> kPingSendError{"%x/200001/Ping(APP) send error.", 0x200009};
inline constexpr LogEntry<int> kVciCommTestSendError{
    "%x/200001/VciCommTest send error. DataSize = %d", 0x200038};
inline constexpr LogEntry<> kUartCommKovCreateError{"%x/200002/m_UartCommKov Create Error.",
                                                    0x20000C};
inline constexpr LogEntry<> kReadMsgsTimeError2002{
    "%x/200004/PassThruReadMsgs Time Error(0x2002) - Not Use", 0x20000E};
inline constexpr LogEntry<> kReadMsgsTimeError1{"%x/200005/PassThruReadMsgs Time Error1", 0x20000E};
inline constexpr LogEntry<> kReadMsgsTimeError2{"%x/200006/PassThruReadMsgs Time Error2", 0x20000E};
inline constexpr LogEntry<> kReadMsgsConnectionLost{
    "%x/200007/PassThruReadMsgs VCI Connection lost", 0x20000E};
inline constexpr LogEntry<> kCheckVciRecvBuffSendError{
    "%x/200008/PassThruReadMsgs : CheckVCIRecvBuff Send Error", 0x20000F};
inline constexpr LogEntry<> kCheckVciRecvBuff1SendError{
    "%x/200008/PassThruReadMsgs : CheckVCIRecvBuff1 Send Error", 0x20000F};
inline constexpr LogEntry<> kCheckVciRecvBuffConnectionLost{
    "%x/200009/PassThruReadMsgs : CheckVCIRecvBuff VCI Connection lost", 0x20000F};
inline constexpr LogEntry<> kCheckVciRecvBuff1ConnectionLost{
    "%x/200009/PassThruReadMsgs : CheckVCIRecvBuff1 VCI Connection lost", 0x20000F};
inline constexpr LogEntry<> kCheckVciRecvBuffTimeout{
    "%x/20000A/PassThruReadMsgs : CheckVCIRecvBuff Timeout(2000)", 0x20000F};
inline constexpr LogEntry<> kCheckVciRecvBuff1Timeout{
    "%x/20000A/PassThruReadMsgs : CheckVCIRecvBuff1 Timeout(10000)", 0x20000F};
inline constexpr LogEntry<> kWriteMsgsSendError{"%x/20000B/PassThruWriteMsgs Send Error", 0x200010};
inline constexpr LogEntry<unsigned> kWriteMsgsWrongConfirm{
    "%x/20000C/PassThruWriteMsgs Confirm  message(0x1003) Worng (%04X)", 0x200010};
inline constexpr LogEntry<int> kWriteMsgsConfirmTimeout{
    "%x/20000D/PassThruWriteMsgs Confirm  message(0x1003) timeout. %d", 0x200010};
inline constexpr LogEntry<> kSetProgrammingVoltageSendError{
    "%x/20000E/PassThruSetProgrammingVoltage send error", 0x200015};
inline constexpr LogEntry<> kSetProgrammingVoltageTimeout{
    "%x/20000F/PassThruSetProgrammingVoltage reponse timeout(1000)", 0x200015};
inline constexpr LogEntry<> kIoctlSendError{"%x/200010/PassThruIoctl send error", 0x200018};
inline constexpr LogEntry<int> kIoctlTimeout{"%x/200011/PassThruIoctl response timeout %d",
                                             0x200018};
inline constexpr LogEntry<> kStartWriteMsgsSendError{"%x/200012/PassThruStartWriteMsgs send error",
                                                     0x20001E};
inline constexpr LogEntry<> kStopWriteMsgsSendError{"%x/200013/PassThruStopWriteMsgs send error",
                                                    0x20001F};
inline constexpr LogEntry<> kStopWriteMsgsTimeout{
    "%x/200014/PassThruStopWriteMsgs reponse timeout (2000)", 0x20001F};
inline constexpr LogEntry<> kSetVehicleSpeedSendError{"%x/200015/KovSetVehicleSpeed send error",
                                                      0x200020};
inline constexpr LogEntry<> kSetVehicleSpeedTimeout{
    "%x/200016/KovSetVehicleSpeed response timeout (1000)", 0x200020};
inline constexpr LogEntry<> kSetHWSettingSendError{"%x/200017/KovSetHWSetting send error",
                                                   0x200021};
inline constexpr LogEntry<> kHWReValueSetSendError{"%x/200017/KovHWReValueSet send error",
                                                   0x200021};
inline constexpr LogEntry<> kSetHWSettingTimeout{
    "%x/200018/KovSetHWSetting response timeout (11000)", 0x200021};
inline constexpr LogEntry<> kHWReValueSetTimeout{
    "%x/200018/KovHWReValueSet response timeout (11000)", 0x200021};
inline constexpr LogEntry<> kTCRSetSendError{"%x/200019/KovTCRSet send error", 0x200022};
inline constexpr LogEntry<> kTCRSetTimeout{"%x/20001A/KovTCRSet response timeout error (10000)",
                                           0x200022};
inline constexpr LogEntry<> kConnectSendError{"%x/20001B/PassThruConnect send error", 0x200027};
inline constexpr LogEntry<> kConnectTimeout{"%x/20001C/PassThruConnect response timeout (7000)",
                                            0x200027};
inline constexpr LogEntry<> kDisconnectSendError{"%x/20001D/PassThruDisconnect send error",
                                                 0x200028};
inline constexpr LogEntry<> kOpenErrorWlan{"%x/20001E/PassThruOpen error : Wlan", 0x200029};
inline constexpr LogEntry<> kOpenErrorUdp{"%x/20001E/PassThruOpen error : UDP", 0x200029};
inline constexpr LogEntry<> kOpenError232{"%x/20001E/PassThruOpen error : 232", 0x200029};
inline constexpr LogEntry<> kOpenErrorUsb{"%x/20001E/PassThruOpen error : USB", 0x200029};
inline constexpr LogEntry<> kSetAckFrameSendError{"%x/20001F/KovSetAckFrame send error", 0x20002C};
inline constexpr LogEntry<> kAMFWVersionSendError{"%x/200020/KovAMFWVersion send error", 0x20002D};
inline constexpr LogEntry<> kFWVersionSendError{"%x/200020/KovFWVersion send error", 0x20002D};
inline constexpr LogEntry<> kAMFWVersionTimeout{"%x/200021/KovAMFWVersion reponse timeout (5000)",
                                                0x20002D};
inline constexpr LogEntry<> kFWVersionTimeout{"%x/200021/KovFWVersion reponse timeout (5000)",
                                              0x20002D};
inline constexpr LogEntry<> kChangeVciModeSendError{"%x/200022/KovChangeVciMode send error",
                                                    0x20002E};
inline constexpr LogEntry<> kSendFileOpenSendError{"%x/200024/KovSendFileOpen send error",
                                                   0x20002F};
inline constexpr LogEntry<> kSendFileOpenTimeout{
    "%x/200025/KovSendFileOpen response timeout (5000)", 0x20002F};
inline constexpr LogEntry<> kSendFileSendError{"%x/200026/KovSendFile send error", 0x200030};
inline constexpr LogEntry<> kSendFileTimeout{"%x/200027/KovSendFile response timeout (5000)",
                                             0x200030};
inline constexpr LogEntry<> kSendFileCloseSendError{"%x/200028/KovSendFileClose send error",
                                                    0x200031};
inline constexpr LogEntry<> kSendFileCloseTimeout{
    "%x/200029/KovSendFileClose response timeout (5000)", 0x200031};
inline constexpr LogEntry<> kReceiveFileOpenSendError{"%x/20002A/KovReceiveFileOpen send error",
                                                      0x200032};
inline constexpr LogEntry<> kReceiveFileOpenTimeout{
    "%x/20002B/KovReceiveFileOpen response timeout (10000)", 0x200032};
inline constexpr LogEntry<> kReceiveFileTimeout{"%x/20002D/KovReceiveFile response timeout (10000)",
                                                0x200033};
inline constexpr LogEntry<> kReceiveFileCloseSendError{"%x/20002E/KovReceiveFileClose send error",
                                                       0x200034};
inline constexpr LogEntry<> kReceiveFileCloseTimeout{
    "%x/20002F/KovReceiveFileClose response timeout (5000)", 0x200034};
inline constexpr LogEntry<> kEraseRecordFilesSendError{"%x/200030/KovEraseRecordFiles send error",
                                                       0x200035};
inline constexpr LogEntry<> kEraseRecordFilesTimeout{
    "%x/200031/KovEraseRecordFiles response timeout (5000)", 0x200035};
inline constexpr LogEntry<> kReadRecordFileListSendError{
    "%x/200032/KovReadRecordFileList send error", 0x200036};
inline constexpr LogEntry<> kReadRecordFileListTimeout{
    "%x/200033/KovReadRecordFileList response timeout (5000)", 0x200036};
inline constexpr LogEntry<unsigned> kVciCommTestNotE010{
    "%x/200033/VciCommTest response not 0xe010(%04X) (5000)", 0x200038};
inline constexpr LogEntry<> kVciCommTestTimeout{"%x/200033/VciCommTest response timeout (1000)",
                                                0x200038};
inline constexpr LogEntry<> kSelfTestSendError{"%x/200034/KovSelfTest send error", 0x200037};
inline constexpr LogEntry<> kSelfTestTimeout{"%x/200035/KovSelfTest response timeout (5000)",
                                             0x200037};
inline constexpr LogEntry<> kCheckVciFRModeSendError{"%x/200036/KovCheckVciFRMode send error",
                                                     0x200038};
inline constexpr LogEntry<> kCheckVciFRModeTimeout{
    "%x/200037/KovCheckVciFRMode response timeout (5000)", 0x200038};
inline constexpr LogEntry<> kMilStartSendError{"%x/200038/KovMilStart send error", 0x200039};
inline constexpr LogEntry<> kMilStartTimeout{"%x/200039/KovMilStart response timeout (5000)",
                                             0x200039};
inline constexpr LogEntry<> kEcuUpgradeStartTimeout{
    "%x/200039/KovEcuUpgradeStart response timeout (5000)", 0x200039};
inline constexpr LogEntry<> kMilStopSendError{"%x/20003A/KovMilStop send error", 0x20003A};
inline constexpr LogEntry<> kEcuUpgradeStopSendError{"%x/20003A/KovEcuUpgradeStop send error",
                                                     0x20003A};
inline constexpr LogEntry<> kMilStopTimeout{"%x/20003B/KovMilStop response timeout (5000)",
                                            0x20003A};
inline constexpr LogEntry<> kEcuUpgradeStopTimeout{
    "%x/20003B/KovEcuUpgradeStop response timeout (5000)", 0x20003A};
inline constexpr LogEntry<> kMilReadTimeout{
    "%x/20003C/KovMilRead response timeout (10) - Not Error", 0x20003B};
inline constexpr LogEntry<> kEcuUpgradeReadTimeout{
    "%x/20003C/KovEcuUpgradeRead response timeout (10) - Not Error", 0x20003B};
inline constexpr LogEntry<> kReadSerialSendError{"%x/20003D/KovReadSerial send error", 0x20003C};
// The text names another export; it stays as the system writes it.
inline constexpr LogEntry<> kSetCanIDFilterSendError{"%x/20003D/KovEcuUpgradeStop send error",
                                                     0x20003C};
inline constexpr LogEntry<> kReadSerialTimeout{"%x/20003E/KovReadSerial response timeout (5000)",
                                               0x20003C};
inline constexpr LogEntry<> kSetCanIDFilterTimeout{
    "%x/20003E/KovSetCanIDFilter response timeout (5000)", 0x20003C};
inline constexpr LogEntry<> kWriteSerialSendError{"%x/20003F/KovWriteSerial send error", 0x20003D};
inline constexpr LogEntry<> kWriteSerialTimeout{"%x/200040/KovWriteSerial response timeout (5000)",
                                                0x20003D};
inline constexpr LogEntry<> kSetCanHWSetSendError{kSetCanHWSetSendErrorText, 0x20003F};
inline constexpr LogEntry<> kFunctionTypeCurrentInfoSendError{
    "%x/200040/KovFunctionTypeCurrentInfo send error", 0x200040};
// The text names another export; it stays as the system writes it.
inline constexpr LogEntry<> kEngineStopTriggerInfoSendError{kSetCanHWSetSendErrorText, 0x200040};
inline constexpr LogEntry<> kSetCanHWSetTimeout{"%x/200041/KovSetCanHWSet response timeout (5000)",
                                                0x20003F};
inline constexpr LogEntry<> kFunctionTypeCurrentInfoTimeout{
    "%x/200041/KovFunctionTypeCurrentInfo response timeout (5000)", 0x200040};
inline constexpr LogEntry<> kEngineStopTriggerInfoTimeout{
    "%x/200041/KovEngineStopTriggerInfo response timeout (5000)", 0x200040};
inline constexpr LogEntry<> kReadCanVoltSendError{"%x/200042/KovReadCanVolt send error", 0x200041};
inline constexpr LogEntry<> kReadCanVoltTimeout{"%x/200043/KovReadCanVolt response timeout (5000)",
                                                0x200041};
inline constexpr LogEntry<> kReadHighCanIDSendError{"%x/200044/KovReadHighCanID send error",
                                                    0x200042};
inline constexpr LogEntry<> kReadHighCanIDTimeout{
    "%x/200045/KovReadHighCanID response timeout (5000)", 0x200042};
inline constexpr LogEntry<> kReadLowCanIDSendError{"%x/200046/KovReadLowCanID send error",
                                                   0x200042};
inline constexpr LogEntry<> kReadLowCanIDTimeout{
    "%x/200047/KovReadLowCanID response timeout (5000)", 0x200042};
inline constexpr LogEntry<> kCanMaskEnableSendError{"%x/200048/KovCanMaskEnable send error",
                                                    0x200043};
inline constexpr LogEntry<> kCanMaskEnableTimeout{
    "%x/200049/KovCanMaskEnable response timeout (5000)", 0x200043};
inline constexpr LogEntry<> kInitHWVariableSendError{"%x/200051/KovInitHWVariable send error",
                                                     0x200050};
inline constexpr LogEntry<> kInitHWVariableTimeout{
    "%x/200052/KovInitHWVariable response timeout (5000)", 0x200050};
inline constexpr LogEntry<> kEtcFunctionSendError{"%x/200054/KovEtcFunction send error", 0x200053};
inline constexpr LogEntry<> kEtcFunctionTimeout{"%x/200055/KovEtcFunction response timeout (5000)",
                                                0x200053};
inline constexpr LogEntry<> kReadVBattSendError{"%x/200057/KovReadVBatt send error", 0x200056};
inline constexpr LogEntry<> kReadVBattTimeout{"%x/200058/KovReadVBatt response timeout (5000)",
                                              0x200056};
inline constexpr LogEntry<> kChangeProtocolSendError{"%x/20005A/KovChangeProtocol send error",
                                                     0x200059};
inline constexpr LogEntry<> kChangeProtocolTimeout{
    "%x/20005B/KovChangeProtocol response timeout (5000)", 0x200059};
inline constexpr LogEntry<> kReadVciInformationSendError{
    "%x/200103/KovReadVciInformation send error", 0x200102};
inline constexpr LogEntry<> kReadVciInformationTimeout{
    "%x/200104/KovReadVciInformation response timeout (5000)", 0x200102};

// Link layer and transports.
inline constexpr LogEntry<> kUdpCreationError{"%x/300001/UDP Creation Error.", 0x300007};
inline constexpr LogEntry<> kChildSockLiveDestroy{"%x/300002/m_pChildSock Live DestroySocket.",
                                                  0x300008};
inline constexpr LogEntry<int> kSeverSockCreateError{
    "%x/300003/m_pSeverSock->Create Error.Error Code = %d", 0x300008};
inline constexpr LogEntry<int> kSeverSockListenError{
    "%x/300004/m_pSeverSock->Listen Error. Error Code = %d", 0x300008};
inline constexpr LogEntry<int> kTcpSendError1Byte{cp949::kTcpSendError1Byte, 0x300009};
inline constexpr LogEntry<int> kUdpSendError1Byte{cp949::kUdpSendError1Byte, 0x300009};
inline constexpr LogEntry<> kUsbSendError1Byte{cp949::kUsbSendError1Byte, 0x300009};
inline constexpr LogEntry<int> kTcpSendErrorNByte{cp949::kTcpSendErrorNByte, 0x30000A};
inline constexpr LogEntry<int> kUdpSendErrorNByte{cp949::kUdpSendErrorNByte, 0x30000A};
inline constexpr LogEntry<> kUsbSendErrorNByte{cp949::kUsbSendErrorNByte, 0x30000A};
inline constexpr LogEntry<int> kSendDataToByteError{
    "%x/30000B/SendDataToByte Error. Send Length = %d", 0x30000B};
inline constexpr LogEntry<int> kReadFrameNoData{cp949::kReadFrameNoData, 0x300010};
inline constexpr LogEntry<unsigned, unsigned> kReceiveChecksumError{cp949::kReceiveChecksumError,
                                                                    0x300011};
inline constexpr LogEntry<> kReadySendError{cp949::kReadySendError, 0x300012};
inline constexpr LogEntry<> kNakSendError{cp949::kNakSendError, 0x300077};
inline constexpr LogEntry<> kReadySendFlagTimeout{
    "%x/300010/0x08 Send Flag Error 10 Second. Only USB ", 0x300012};
inline constexpr LogEntry<> kReceiveBufferOverflow{cp949::kReceiveBufferOverflow, 0x300012};
inline constexpr LogEntry<> kRepeatedSequenceNumber{cp949::kRepeatedSequenceNumber, 0x300013};
inline constexpr LogEntry<> kByteTimeout{cp949::kByteTimeout, 0x300015};
inline constexpr LogEntry<> kUsbWritePipeOpenError{"%x/300015/USB Write Pipe Open Error", 0x300018};
inline constexpr LogEntry<> kUsbReadPipeOpenError{"%x/300016/USB Read Pipe Open Error", 0x300018};
inline constexpr LogEntry<> kUsbReadThreadCreationError{"%x/300017/USB Read Thread Creation Error",
                                                        0x300018};
inline constexpr LogEntry<> kUsbDestroyedNotError{"%x/300018/USB Destroyed. Not Error.\t",
                                                  0x300019};
inline constexpr LogEntry<> kUsbDestroyByVci{"%x/300019/USB Destroy. By VCI", 0x30001A};
inline constexpr LogEntry<> kTcpClosedByVci{cp949::kTcpClosedByVci, 0x30001E};
inline constexpr LogEntry<int> kTcpReceiveError{cp949::kTcpReceiveError, 0x30001E};
inline constexpr LogEntry<> kAcceptChildSockAlive{cp949::kAcceptChildSockAlive, 0x300022};
inline constexpr LogEntry<int> kSetOptDontLingerError{
    "%x/30001D/SetOpt SO_DONTLINGER error. Error Code = %d", 0x300023};
inline constexpr LogEntry<int> kSetOptSndBufError{
    "%x/30001E/SetOpt SO_SNDBUF error. Error Code = %d", 0x300023};
inline constexpr LogEntry<int> kSetOptRcvBufError{
    "%x/30001F/SetOpt SO_RCVBUF error. Error Code = %d", 0x300023};
inline constexpr LogEntry<int> kSetOptDontRouteError{
    "%x/300020/SetOpt SO_DONTROUTE error. Error Code = %d", 0x300023};
inline constexpr LogEntry<int> kSetOptRcvTimeoError{
    "%x/300020/SetOpt SO_RCVTIMEO error. Error Code = %d", 0x300023};

// TCP connection socket.
inline constexpr LogEntry<int> kClientSockOnReceiveError{
    "%x/400000/CClientSock::OnReceive Error Code : %d", 0x400002};
inline constexpr LogEntry<int> kClientSockOnCloseError{
    "%x/400001/CClientSock::OnClose Error Code : %d", 0x400003};

// TCP listening socket.
inline constexpr LogEntry<int> kSeverSockAcceptError{"%x/600000/CSeverSock Accept Error Code : %d",
                                                     0x600002};

// USB device.
inline constexpr LogEntry<int> kUsbOpenReadError{
    "%x/700000/usb open_fileRead Error. Error Code : %d", 0x700006};
inline constexpr LogEntry<int> kUsbOpenWriteError{
    "%x/700001/usb open_fileWrite Error. Error Code : %d", 0x700007};
inline constexpr LogEntry<int> kBulkInReadError{
    "%x/700002/usb BulkInThread. ReadFile Error Code : %d", 0x700018};
inline constexpr LogEntry<> kBulkInQuitMessage{
    "%x/700003/usb BulkInThread. Thread PM_REMOVE/WM_QUIT Message", 0x700018};
inline constexpr LogEntry<> kBulkInEndNotError{"%x/700004/usb BulkInThread End Not Error",
                                               0x700018};
inline constexpr LogEntry<int> kWriteCommBlockApiError{
    "%x/700005/usb WriteCommBlock Error(API) Error Code : %d", 0x70001B};
inline constexpr LogEntry<int, int> kWriteCommBlockLengthError{
    "%x/700006/usb WriteCommBlock Error(Data Length) Write:%d, Writed:%d", 0x70001B};

// Trace texts with Korean words; the others are written where they are emitted.
inline constexpr TraceText<> kTraceReadMsgsNoData{cp949::kTraceReadMsgsNoData};
inline constexpr TraceText<> kTraceCheckVciRecvBuffNoData{cp949::kTraceCheckVciRecvBuffNoData};
inline constexpr TraceText<> kTraceCheckVciRecvBuff1NoData{cp949::kTraceCheckVciRecvBuff1NoData};
inline constexpr TraceText<> kTraceWriteMsgsAwaitingConfirm{cp949::kTraceWriteMsgsAwaitingConfirm};
inline constexpr TraceText<> kTraceWriteMsgsConfirmReceived{cp949::kTraceWriteMsgsConfirmReceived};
// The identifier of the answer that was taken instead.
inline constexpr TraceText<unsigned> kTraceWriteMsgsWrongConfirm{
    cp949::kTraceWriteMsgsWrongConfirm};
inline constexpr TraceText<> kTraceWriteMsgsNoConfirm{cp949::kTraceWriteMsgsNoConfirm};
// The received and the computed checksum; the line's "\r\n" is a line of its own.
inline constexpr TraceText<unsigned, unsigned> kTraceChecksumMismatch{
    cp949::kTraceChecksumMismatch};
inline constexpr TraceText<> kTraceNak1{cp949::kTraceNak1};
inline constexpr TraceText<> kTraceNak2{cp949::kTraceNak2};
inline constexpr TraceText<> kTraceNak6{cp949::kTraceNak6};
inline constexpr TraceText<> kTraceRepeatedSequenceNumber{cp949::kTraceRepeatedSequenceNumber};
// The queued count, the write index and the packet's function id.
inline constexpr TraceText<int, int, unsigned> kTraceCommDataTempStored{
    cp949::kTraceCommDataTempStored};
inline constexpr TraceText<int, int> kTraceDataBroken{cp949::kTraceDataBroken};
inline constexpr TraceText<int, int> kTraceDataBufferOver{cp949::kTraceDataBufferOver};
inline constexpr TraceText<> kTraceUsbInitDone{cp949::kTraceUsbInitDone};
// The system's last error.
inline constexpr TraceText<unsigned long> kTraceUsbWriteLengthError{
    cp949::kTraceUsbWriteLengthError};
inline constexpr TraceText<unsigned long> kTraceUsbWriteApiError{cp949::kTraceUsbWriteApiError};

}  // namespace driver::log
