// Time: the 32-bit millisecond tick count, sleep, the local date and time, and the CPU time the
// process has used.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, wrapping after 2^32 ms. Compare two readings only as an
// unsigned difference: `TickCount() - start >= timeout_ms`. Any thread; never blocks.
uint32_t TickCount();

// Blocks the calling thread for `ms` without dispatching its messages (a cross-thread Send to
// one of its windows waits until it pumps again). Any thread.
void Sleep(uint32_t ms);

// Microseconds since 1970-01-01 00:00 UTC by the system's calendar clock, which may be set back
// or forward (timestamps of captures, never a measure of waits). Any thread; never blocks.
uint64_t UnixTimeUs();

struct LocalTime {
  int year;         // e.g. 2024
  int month;        // 1 to 12
  int day;          // 1 to 31
  int hour;         // 0 to 23
  int minute;       // 0 to 59
  int second;       // 0 to 59
  int millisecond;  // 0 to 999
  int day_of_week;  // 0 Sunday to 6 Saturday
};

// The local date and time now. Any thread.
LocalTime LocalNow();

// The CPU time, user and system, that every thread of the calling process has used so far, in
// seconds; for figures and for checks that a wait blocks. Any thread; never blocks. On the sim
// backend it is the process's real CPU time: the sim makes time virtual, not the processor.
double ProcessCpuSeconds();

}  // namespace platform
