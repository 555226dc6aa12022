#include "adapter/adapter_log.h"

#include <algorithm>
#include <cstdio>

#include "platform/clock.h"
#include "platform/debug.h"

namespace adapter {

namespace {

constexpr char kFirstLine[] = "TRQ Log\r\n";
constexpr char kLastLine[] = "--------End of file--------";
constexpr char kShortenedMark[] = "....";
constexpr char kLineEnd[] = "\r\n";
constexpr char kMessageBoxCaption[] = "NOXA32_WL_VE";

}  // namespace

CAdapterLog::CAdapterLog(const AdapterSettings& settings)
    : key_table_(settings.log_key_table),
      key_mask_(settings.log_key_mask),
      check_(settings.log_check) {
  formatted_.reserve(kLogFormattedReserve);
}

CAdapterLog::~CAdapterLog() { Close(); }

bool CAdapterLog::Open() {
  platform::LockGuard hold(lock_);
  if (m_OpenFlag != 0) return true;
  // A folder that is not there means no log at all, and no message.
  if (!platform::FileExists(kLogFolder)) return false;
  std::string path;
  for (uint32_t n = 0;; ++n) {
    path = std::string(kLogFolder) + "\\" + std::to_string(n) + ".txt";
    platform::File probe;
    if (!probe.Open(path.c_str(), platform::File::kRead, platform::File::Share::kReadWrite)) break;
  }
  if (!m_File.Open(path.c_str(),
                   platform::File::kRead | platform::File::kWrite | platform::File::kCreate,
                   platform::File::Share::kReadWrite)) {
    platform::ShowMessageBox((path + " cannot be created.").c_str(), kMessageBoxCaption);
    return false;
  }
  m_Path = path;
  const auto header = LogHeader(key_mask_, check_);
  m_File.Write(header.data(), header.size());
  m_File.Flush();
  m_Key = BuildLogKey(key_table_, key_mask_);
  m_Cipher = std::make_unique<LogCipher>(m_Key, LogCipher::Direction::kEncipher);
  m_OpenTick = platform::TickCount();
  m_BlockFill = 0;
  m_CipherBlock = {};
  m_OpenFlag = 1;
  WriteLineHeld(kFirstLine);
  const platform::LocalTime now = platform::LocalNow();
  char date[96];
  std::snprintf(date, sizeof date, "-------------Date:%d,%d,%d-------------\r\n\r\n", now.year,
                now.month, now.day);
  WriteLineHeld(date);
  return true;
}

void CAdapterLog::WriteLine(std::string_view text) {
  platform::LockGuard hold(lock_);
  WriteLineHeld(text);
}

void CAdapterLog::WriteFormat(const char* format, ...) {
  platform::LockGuard hold(lock_);
  if (m_OpenFlag == 0) return;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (size > 0) {
    formatted_.resize(static_cast<size_t>(size) + 1);
    std::vsnprintf(formatted_.data(), formatted_.size(), format, again);
    formatted_.resize(static_cast<size_t>(size));
  } else {
    formatted_.clear();
  }
  va_end(again);
  WriteLineHeld(formatted_);
}

void CAdapterLog::WriteLineHeld(std::string_view text) {
  if (m_OpenFlag == 0) return;
  const auto prefix = LogPrefix(platform::TickCount() - m_OpenTick);
  const size_t units = LogCharacterCount(text);
  size_t counted = units;
  if (m_CharacterCount > kLogShortenAfter && units > kLogLongText) {
    // The first 40 characters and a mark, without a prefix. One more byte of room lets the
    // conversion reach 40 even when a pair of units straddles the cut.
    std::array<char, kLogShortenedKeep + 1> first;
    size_t at = 0;
    ConvertLogCharacters(text, at, first.data(), first.size());
    WriteBlock(first.data(), kLogShortenedKeep);
    WriteBlock(kShortenedMark, sizeof kShortenedMark - 1);
    counted = kLogShortenedKeep + sizeof kShortenedMark - 1;
  } else {
    WriteBlock(prefix.data(), prefix.size());
    for (size_t at = 0; at < text.size();) {
      WriteBlock(piece_.data(), ConvertLogCharacters(text, at, piece_.data(), piece_.size()));
    }
  }
  WriteBlock(kLineEnd, sizeof kLineEnd - 1);
  WriteOutput();
  m_CharacterCount += static_cast<uint32_t>(counted);
}

void CAdapterLog::WriteBlock(const char* bytes, size_t count) {
  while (count > 0) {
    const size_t take = std::min(count, kLogBlockSize - m_BlockFill);
    for (size_t i = 0; i < take; ++i)
      m_CipherBlock[m_BlockFill + i] = static_cast<uint8_t>(bytes[i]);
    m_BlockFill = static_cast<uint8_t>(m_BlockFill + take);
    bytes += take;
    count -= take;
    if (m_BlockFill == kLogBlockSize) FlushBlock();
  }
}

void CAdapterLog::FlushBlock() {
  if (output_size_ == output_.size()) WriteOutput();
  const LogBlock cipher = m_Cipher->Apply(m_CipherBlock);
  std::copy(cipher.begin(), cipher.end(), output_.begin() + static_cast<ptrdiff_t>(output_size_));
  output_size_ += cipher.size();
  m_CipherBlock = {};
  m_BlockFill = 0;
}

void CAdapterLog::WriteOutput() {
  if (output_size_ != 0) m_File.Write(output_.data(), output_size_);
  output_size_ = 0;
}

void CAdapterLog::Close() {
  platform::LockGuard hold(lock_);
  if (m_OpenFlag == 0) return;
  WriteLineHeld(kLastLine);
  // The free bytes of the last block are zeros.
  if (m_BlockFill != 0) FlushBlock();
  WriteOutput();
  m_File.Flush();
  m_File.Close();
  m_OpenFlag = 0;
}

}  // namespace adapter
