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

// Texts that go with more than one origin code.
inline constexpr char kNotUseFunctionText[] = "%x/200000/NOT USE FUNCTION";
inline constexpr char kSetCanHWSetSendErrorText[] = "%x/200040/KovSetCanHWSet send error";

#define NOXA_LOG_ARGS(...) __VA_ARGS__
#define NOXA_LOG_LINE(entry, args, text, origin) \
  inline constexpr LogEntry<NOXA_LOG_ARGS args> entry{text, origin};
#include "driver/log/log_lines.inc"
#undef NOXA_LOG_LINE

// Every line of the error log, for the programs that read the log: the entry's name, its format
// and its origin code.
struct CatalogueLine {
  const char* name;
  const char* format;
  uint32_t code;
};
inline constexpr CatalogueLine kLogLines[] = {
#define NOXA_LOG_LINE(entry, args, text, origin) {#entry, entry.format, entry.code},
#include "driver/log/log_lines.inc"
#undef NOXA_LOG_LINE
};
#undef NOXA_LOG_ARGS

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
