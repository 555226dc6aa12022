// CAdapterLog: the adapter's log file, one per process, "C:\TRQLOG\%i.txt" with the first free
// number, enciphered as adapter/log_format.h describes. Lines are written at once on the caller's
// thread, each with one write to the file; one lock keeps the lines of host threads that call at
// the same time whole. A line goes through fixed buffers and costs no allocation.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "adapter/log_format.h"
#include "adapter/settings.h"
#include "platform/file.h"
#include "platform/lock.h"

namespace adapter {

inline constexpr char kLogFolder[] = "C:\\TRQLOG";
// Past this many characters written, texts longer than kLogLongText are shortened.
inline constexpr uint32_t kLogShortenAfter = 4000000;
inline constexpr size_t kLogLongText = 200;
inline constexpr size_t kLogShortenedKeep = 40;
// The characters of a text converted at a time, and the enciphered bytes written at a time.
inline constexpr size_t kLogPieceSize = 256;
inline constexpr size_t kLogOutputSize = 512;
static_assert(kLogOutputSize % kLogBlockSize == 0, "the output holds whole blocks");
// WriteFormat's room before it grows: a line with the hex text of a whole record's data.
inline constexpr size_t kLogFormattedReserve = 16384;

class CAdapterLog {
 public:
  // The key table, mask and check value come from `settings`.
  explicit CAdapterLog(const AdapterSettings& settings);
  ~CAdapterLog();  // Closes.
  CAdapterLog(const CAdapterLog&) = delete;
  CAdapterLog& operator=(const CAdapterLog&) = delete;

  // Creates the next numbered file and writes its header and first two lines. True when the log
  // is open (also when it was already). A missing folder fails silently; a file that cannot be
  // made is reported once in a message box.
  bool Open();

  // Appends `text` (UTF-8) as one line; dropped while the log is closed. Any thread.
  void WriteLine(std::string_view text);
  // WriteLine of a printf-style text.
  void WriteFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Writes the last line and the padded last block, and closes the file. Nothing when closed.
  void Close();

  bool IsOpen() const { return m_OpenFlag != 0; }
  // The path of the file in use ("C:\TRQLOG\2.txt"), empty before a successful Open.
  const std::string& Path() const { return m_Path; }
  uint32_t CharacterCount() const { return m_CharacterCount; }

 private:
  // Appends bytes through the cipher block; each full block is enciphered into the output.
  void WriteBlock(const char* bytes, size_t count);
  // Enciphers the cipher block (its free bytes zero) into the output and empties it.
  void FlushBlock();
  // Writes what the output holds to the file.
  void WriteOutput();
  void WriteLineHeld(std::string_view text);

  const LogKeyTable key_table_;
  const uint32_t key_mask_;
  const uint32_t check_;
  platform::Lock lock_;
  platform::File m_File;
  std::string m_Path;
  uint32_t m_OpenFlag = 0;
  uint32_t m_OpenTick = 0;
  uint8_t m_BlockFill = 0;
  LogBlock m_CipherBlock{};
  LogKey m_Key{};
  std::unique_ptr<LogCipher> m_Cipher;
  uint32_t m_CharacterCount = 0;
  std::array<char, kLogPieceSize> piece_{};
  std::array<uint8_t, kLogOutputSize> output_{};
  size_t output_size_ = 0;
  // Reserved at construction; it grows only for a host's text beyond kLogFormattedReserve.
  std::string formatted_;
};

}  // namespace adapter
