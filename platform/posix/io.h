// Small descriptor helpers of the posix files, the file code shared with the sim included.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace platform::posix {

// Writes all `length` bytes, resuming after signals and short writes. False on an error.
inline bool WriteAll(int fd, const void* data, size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = write(fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace platform::posix
