// The virtual clock and the local time that advances with it; the process's real CPU time.
#include "platform/clock.h"

#include <ctime>
#include <mutex>

#include "common/queue.h"
#include "platform/sim.h"
#include "sim/world.h"

namespace platform {
namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(yoe + era * 400 + (m <= 2));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

// The simulated local time in milliseconds since 1970-01-01 00:00 of its own calendar.
int64_t LocalMs() {
  std::lock_guard<std::mutex> lock(common::CoreLock());
  const sim::World& w = sim::TheWorld();
  const LocalTime& base = w.local_base;
  const int64_t base_ms = DaysFromCivil(base.year, base.month, base.day) * 86400000 +
                          ((base.hour * 60 + base.minute) * 60 + base.second) * 1000 +
                          base.millisecond;
  return base_ms + static_cast<int64_t>(w.now_ms - w.local_base_ms);
}

}  // namespace

uint32_t TickCount() { return static_cast<uint32_t>(sim::kStartTick + common::NowMs()); }

void Sleep(uint32_t ms) {
  common::ThreadQueue& queue = common::CurrentQueue();
  std::unique_lock<std::mutex> lock(common::CoreLock());
  const uint64_t deadline = common::NowMs() + ms;
  while (common::NowMs() < deadline) common::QueueWaiter(queue).Wait(lock, deadline);
}

// The simulated local time read as UTC: the sim knows no time zones.
uint64_t UnixTimeUs() { return static_cast<uint64_t>(LocalMs()) * 1000; }

LocalTime LocalNow() {
  const int64_t ms = LocalMs();
  const int64_t days = ms / 86400000;
  const int64_t in_day = ms % 86400000;
  LocalTime t{};
  CivilFromDays(days, &t.year, &t.month, &t.day);
  t.hour = static_cast<int>(in_day / 3600000);
  t.minute = static_cast<int>(in_day / 60000 % 60);
  t.second = static_cast<int>(in_day / 1000 % 60);
  t.millisecond = static_cast<int>(in_day % 1000);
  t.day_of_week = static_cast<int>((days + 4) % 7);  // 1970-01-01 was a Thursday
  return t;
}

// std::clock counts the CPU time of the whole process on Linux, where the sim runs.
double ProcessCpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

namespace sim {

void SetLocalTime(const LocalTime& local_time) {
  std::lock_guard<std::mutex> lock(common::CoreLock());
  World& w = TheWorld();
  w.local_base = local_time;
  w.local_base_ms = w.now_ms;
}

}  // namespace sim
}  // namespace platform
