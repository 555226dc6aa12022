#include "protocol/connect_time.h"

namespace protocol {
namespace {

// Wide, so that no int field overflows.
uint8_t Bcd(int64_t value) { return static_cast<uint8_t>(value / 10 * 16 + value % 10); }

constexpr int kBaseYear = 2000;
constexpr uint8_t kHourMark = 0x80;

// 9 and 19 February go out as the 10th and the 20th; every other day as it is.
int64_t SentDay(int month, int day) {
  if (month == 2 && (day == 9 || day == 19)) return int64_t{day} + 1;
  return day;
}

}  // namespace

std::array<uint8_t, kConnectTimeSize> ConnectTimeBytes(const DateTime& time) {
  return {
      Bcd(int64_t{time.year} - kBaseYear),
      Bcd(time.month),
      Bcd(SentDay(time.month, time.day)),
      static_cast<uint8_t>(Bcd(time.hour) | kHourMark),
      Bcd(time.minute),
      Bcd(time.second),
      Bcd(time.day_of_week),
  };
}

}  // namespace protocol
