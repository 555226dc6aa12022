#include "driver/log/error_log.h"

#include <cstring>
#include <string>

#include "platform/clock.h"

namespace driver::log {
namespace {

constexpr char kLogPath[] = "c:\\QVci\\VciLog.txt";

}  // namespace

CErrorLog::CErrorLog(TraceOutput& trace) : trace_(trace) {}

int CErrorLog::OpenLog() {
  std::lock_guard<std::mutex> hold(lock_);
  return OpenLogLocked();
}

void CErrorLog::CloseLog() {
  std::lock_guard<std::mutex> hold(lock_);
  if (m_LogOpen != 1) return;
  m_LogFile.Flush();
  m_LogFile.Close();
  m_LogOpen = 0;
}

void CErrorLog::WriteLogLine(const char* text) {
  char line[kLogLineSize];
  FormatLogLine(platform::LocalNow(), text, line);
  std::lock_guard<std::mutex> hold(lock_);
  if (m_LogOpen != 1) {
    trace_.EmitIfOn("LOG Write Error : %s \r\n", line);
    if (OpenLogLocked() != 1) return;
  }
  AppendLocked(line, std::strlen(line));
}

void CErrorLog::WriteLogText(const char* text) {
  if (text == nullptr) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (m_LogOpen != 1 && OpenLogLocked() != 1) return;
  AppendLocked(text, std::strlen(text));
}

int CErrorLog::OpenLogLocked() {
  if (m_LogOpen != 0) return m_LogOpen;
  const bool opened = m_LogFile.Open(kLogPath, platform::File::kWrite | platform::File::kCreate,
                                     platform::File::Share::kRead);
  m_LogOpen = opened ? 1 : 0;
  return m_LogOpen;
}

void CErrorLog::AppendLocked(const char* data, size_t length) {
  // One write for the line and its end: a write that fails loses the line whole, and never
  // leaves an end without its line or a line without its end, joined to the next.
  std::string record(data, length);
  record += "\r\n";
  m_LogFile.SeekToEnd();
  m_LogFile.Write(record.data(), record.size());
}

}  // namespace driver::log
