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

LocalTime LocalNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wYear,   now.wMonth,  now.wDay,          now.wHour,
          now.wMinute, now.wSecond, now.wMilliseconds, now.wDayOfWeek};
}

}  // namespace platform
