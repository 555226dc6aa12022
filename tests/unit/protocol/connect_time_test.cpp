#include "protocol/connect_time.h"

#include <gtest/gtest.h>

#include <array>

namespace protocol {
namespace {

struct TimeCase {
  const char* name;
  DateTime time;
  std::array<uint8_t, kConnectTimeSize> bytes;
};

class ConnectTimeTest : public testing::TestWithParam<TimeCase> {};

TEST_P(ConnectTimeTest, Bytes) { EXPECT_EQ(ConnectTimeBytes(GetParam().time), GetParam().bytes); }

INSTANTIATE_TEST_SUITE_P(
    Golden, ConnectTimeTest,
    testing::Values(
        TimeCase{"Wednesday5June2024",
                 {2024, 6, 5, 14, 5, 9, 3},
                 {0x24, 0x06, 0x05, 0x94, 0x05, 0x09, 0x03}},
        TimeCase{"February9SentAs10",
                 {2024, 2, 9, 10, 0, 0, 5},
                 {0x24, 0x02, 0x10, 0x90, 0x00, 0x00, 0x05}},
        TimeCase{"February19SentAs20",
                 {2024, 2, 19, 10, 0, 0, 1},
                 {0x24, 0x02, 0x20, 0x90, 0x00, 0x00, 0x01}},
        TimeCase{"February29Unchanged",
                 {2024, 2, 29, 10, 0, 0, 4},
                 {0x24, 0x02, 0x29, 0x90, 0x00, 0x00, 0x04}},
        TimeCase{"March9Unchanged",
                 {2024, 3, 9, 10, 0, 0, 6},
                 {0x24, 0x03, 0x09, 0x90, 0x00, 0x00, 0x06}},
        TimeCase{
            "NineOClock", {2024, 6, 5, 9, 0, 0, 3}, {0x24, 0x06, 0x05, 0x89, 0x00, 0x00, 0x03}},
        TimeCase{"Midnight", {2000, 1, 1, 0, 0, 0, 6}, {0x00, 0x01, 0x01, 0x80, 0x00, 0x00, 0x06}},
        TimeCase{"LastSecondOf2031",
                 {2031, 12, 31, 23, 59, 59, 3},
                 {0x31, 0x12, 0x31, 0xA3, 0x59, 0x59, 0x03}}),
    [](const testing::TestParamInfo<TimeCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace protocol
