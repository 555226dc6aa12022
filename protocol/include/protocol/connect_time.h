// The date and time bytes of the connect request: the PC's local time when the protocol is
// connected, seven BCD bytes, BCD meaning (value / 10) * 16 + value % 10 in one byte.
//
//   year - 2000, month, day, hour | 0x80, minute, second, day of week (0 Sunday)
//
// Wednesday 5 June 2024, 14:05:09 is 24 06 05 94 05 09 03. In February the day 9 goes out as 10
// and the day 19 as 20; every other date is sent as it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace protocol {

// A local date and time as plain fields; the caller reads the clock.
struct DateTime {
  int year;         // e.g. 2024
  int month;        // 1 to 12
  int day;          // 1 to 31
  int hour;         // 0 to 23
  int minute;       // 0 to 59
  int second;       // 0 to 59
  int day_of_week;  // 0 Sunday to 6 Saturday
};

inline constexpr std::size_t kConnectTimeSize = 7;

// The seven bytes for `time`. Values outside their ranges go through the same formula, cut to one
// byte; the VCI reads whatever results.
std::array<uint8_t, kConnectTimeSize> ConnectTimeBytes(const DateTime& time);

}  // namespace protocol
