#include "platform/clock.h"

#include <windows.h>

namespace platform {

uint32_t TickCount() { return GetTickCount(); }

// The tick count is coarse and, under Wine, lags the timer that ends a sleep by several
// milliseconds; sleeping again for what the tick count says is left keeps a sleep from ending
// early by the platform's own clock.
void Sleep(uint32_t ms) {
  const uint32_t start = GetTickCount();
  uint32_t elapsed = 0;
  do {
    ::Sleep(ms - elapsed);
    elapsed = GetTickCount() - start;
  } while (elapsed < ms);
}

uint64_t UnixTimeUs() {
  // 100-ns intervals since 1601-01-01; 1970-01-01 is 11644473600 s later.
  constexpr uint64_t kUnixEpochIn100Ns = 116444736000000000;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t since_1601 = uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime;
  return (since_1601 - kUnixEpochIn100Ns) / 10;
}

LocalTime LocalNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wYear,   now.wMonth,  now.wDay,          now.wHour,
          now.wMinute, now.wSecond, now.wMilliseconds, now.wDayOfWeek};
}

// The kernel and user times of the process, in units of 100 ns. (The C runtime's clock() counts
// wall time here.)
double ProcessCpuSeconds() {
  FILETIME creation;
  FILETIME exit;
  FILETIME kernel;
  FILETIME user;
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& t) {
    return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

}  // namespace platform
