#include "driver_log_reader/log_file.h"

#include <algorithm>
#include <memory>

#include "platform/file.h"

namespace driver_log_reader {
namespace {

std::unique_ptr<platform::File> OpenForReading(const std::string& path) {
  auto file = std::make_unique<platform::File>();
  // Others keep writing while it is read: the driver holds the log open for writing.
  if (!file->Open(path.c_str(), platform::File::kRead, platform::File::Share::kReadWrite)) {
    return nullptr;
  }
  return file;
}

// Feeds what `file` holds from its position on; returns the count of bytes read.
uint64_t ReadOn(platform::File& file, LineSplitter& splitter) {
  uint64_t total = 0;
  char chunk[65536];
  while (const size_t got = file.Read(chunk, sizeof chunk)) {
    splitter.Feed(std::string_view(chunk, got));
    total += got;
  }
  return total;
}

}  // namespace

void LineSplitter::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      pending_.append(bytes);
      return;
    }
    pending_.append(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    sink_(ParseLogLine(pending_));
    pending_.clear();
  }
}

void LineSplitter::Finish() {
  if (pending_.empty()) return;
  sink_(ParseLogLine(pending_, true));
  pending_.clear();
}

bool ReadLogFile(const std::string& path, const LineSplitter::Sink& sink) {
  const std::unique_ptr<platform::File> file = OpenForReading(path);
  if (file == nullptr) return false;
  LineSplitter splitter(sink);
  ReadOn(*file, splitter);
  splitter.Finish();
  return true;
}

bool FollowLogFile(const std::string& path, const LineSplitter::Sink& sink,
                   const std::function<bool()>& wait) {
  std::unique_ptr<platform::File> file = OpenForReading(path);
  if (file == nullptr) return false;
  LineSplitter splitter(sink);
  uint64_t offset = ReadOn(*file, splitter);
  while (wait()) {
    offset += ReadOn(*file, splitter);
    // The file at the path now: the same one, shorter than what was read (truncated), or another.
    std::unique_ptr<platform::File> now = OpenForReading(path);
    platform::FileStatus read_status;
    platform::FileStatus now_status;
    if (now == nullptr || !now->Status(now_status) || !file->Status(read_status)) continue;
    if (!now_status.SameFile(read_status)) {
      offset += ReadOn(*file, splitter);
      splitter.Finish();
      file = std::move(now);
      offset = ReadOn(*file, splitter);
    } else if (now_status.size < offset) {
      splitter.Finish();
      file = std::move(now);
      offset = ReadOn(*file, splitter);
    }
  }
  return true;
}

uint64_t LogFileEnd(const std::string& path) {
  const std::unique_ptr<platform::File> file = OpenForReading(path);
  platform::FileStatus status;
  return file != nullptr && file->Status(status) ? status.size : 0;
}

std::optional<LogLine> NewestLineSince(const std::string& path, uint64_t offset) {
  const std::unique_ptr<platform::File> file = OpenForReading(path);
  platform::FileStatus status;
  if (file == nullptr || !file->Status(status)) return std::nullopt;
  if (status.size < offset) offset = 0;
  // Read up to `offset` and passed over: lines begin there, as the file's end was a line's end.
  char chunk[65536];
  for (uint64_t skipped = 0; skipped < offset;) {
    const size_t got =
        file->Read(chunk, static_cast<size_t>(std::min<uint64_t>(sizeof chunk, offset - skipped)));
    if (got == 0) break;
    skipped += got;
  }
  // A last line without its line end is still being written: not taken.
  std::optional<LogLine> newest;
  LineSplitter splitter([&](const LogLine& line) {
    if (!line.raw.empty()) newest = line;
  });
  ReadOn(*file, splitter);
  return newest;
}

}  // namespace driver_log_reader
