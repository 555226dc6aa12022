// Files, with the Windows path forms the system names.
//
// Paths are given as the system names them ("c:\QVci\VciLog.txt"). On Windows they are used as
// they stand. On Linux a path on drive c: lives below the NOXA_DRIVE_C folder with every
// component lower-cased, so "c:\QVci" and "c:\qvci" are one folder; other paths stand as given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The file-system path that `path` names on this backend (the mapping above).
std::string NativePath(const char* path);

// True when a file or a folder is at `path`.
bool FileExists(const char* path);
// True when the file is gone afterwards because this call removed it.
bool RemoveFile(const char* path);

// What a reader that follows a growing file compares between two looks: the size, and the
// identity of the file, which stays while the file exists (a file put in its place has another).
struct FileStatus {
  uint64_t size = 0;
  uint64_t volume = 0;
  uint64_t index = 0;

  bool SameFile(const FileStatus& other) const {
    return volume == other.volume && index == other.index;
  }
};

class File {
 public:
  enum Mode : uint32_t {
    kRead = 1,
    kWrite = 2,
    kCreate = 4,    // create if missing; an existing file keeps its contents
    kTruncate = 8,  // with kWrite: an existing file is emptied, once the share modes allow it
  };
  // What others may do while this handle is open. On Linux this holds between the system's own
  // processes (advisory locks).
  enum class Share { kExclusive, kRead, kReadWrite };

  File();
  ~File();  // Closes.
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // False when the file cannot be opened (missing folder, missing file without kCreate, or a
  // sharing conflict).
  bool Open(const char* path, uint32_t mode, Share share);
  bool SeekToEnd();
  // True when all bytes were written.
  bool Write(const void* data, size_t length);
  // Reads up to `length` bytes at the current position; returns the count, 0 at the end.
  size_t Read(void* buffer, size_t length);
  bool Flush();
  void Close();
  bool IsOpen() const;
  // The open file's status; false when it is not open or the system cannot tell.
  bool Status(FileStatus& status) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A named mutex shared by the processes of this user, kept while the object lives.
class NamedMutex {
 public:
  NamedMutex();
  ~NamedMutex();  // Closes the handle.
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates or opens the mutex, taking ownership when `initially_owned` and it did not exist
  // before (an existing mutex ignores the flag).
  // `already_existed` (optional) tells whether another handle had it open before.
  bool Create(const char* name, bool initially_owned, bool* already_existed = nullptr);
  void Release();  // Gives up ownership; the handle stays open.

  // Whether some process holds a handle of the named mutex.
  static bool Exists(const char* name);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
