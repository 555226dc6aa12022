#include "protocol/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include "protocol/byte_order.h"

namespace protocol {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kKeepAlivePacket{0x08, 0x00, 0x11, 0xE0, 0x00, 0x00, 0xF9, 0x00};
const Bytes kKeepAliveFrame{0x02, 0x0D, 0x00, 0x80, 0x00, 0x01, 0x08, 0x00,
                            0x11, 0xE0, 0x00, 0x00, 0xF9, 0x00, 0x03, 0x83};

TEST(EncodeFrameTest, KeepAliveAsFirstFrame) {
  std::array<uint8_t, kFrameBufferSize> frame{};
  ASSERT_EQ(EncodeFrame(frame, kKeepAlivePacket, kModeLastFrame, 1), kKeepAliveFrame.size());
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + kKeepAliveFrame.size()), kKeepAliveFrame);
}

TEST(EncodeFrameTest, DataMayAlreadyStandInTheBuffer) {
  std::array<uint8_t, kFrameBufferSize> frame{};
  std::copy(kKeepAlivePacket.begin(), kKeepAlivePacket.end(), frame.begin());
  ASSERT_EQ(EncodeFrame(frame, std::span(frame).first(kKeepAlivePacket.size()), kModeLastFrame, 1),
            kKeepAliveFrame.size());
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + kKeepAliveFrame.size()), kKeepAliveFrame);
}

struct ExpectedFrame {
  uint16_t len;  // the LEN field
  uint8_t mode;
};

struct SplitCase {
  std::size_t packet_size;
  std::vector<ExpectedFrame> frames;
};

class SplitTest : public testing::TestWithParam<SplitCase> {};

// Cuts a packet the way the send path does and checks each frame on the wire.
TEST_P(SplitTest, CutsPacketIntoFrames) {
  const SplitCase& c = GetParam();
  Bytes packet(c.packet_size);
  std::iota(packet.begin(), packet.end(), uint8_t{0});

  Bytes joined;
  std::size_t sent = 0;
  uint8_t sequence = 0xFF;
  for (const ExpectedFrame& expected : c.frames) {
    const FrameSlice slice = NextFrameSlice(packet.size(), sent);
    std::array<uint8_t, kFrameBufferSize> frame{};
    ++sequence;
    const std::size_t length =
        EncodeFrame(frame, std::span(packet).subspan(sent, slice.size), slice.mode, sequence);
    sent += slice.size;

    ASSERT_EQ(length, expected.len + 3u);
    EXPECT_EQ(frame[0], kFrameStart);
    EXPECT_EQ(LoadU16(std::span(frame).subspan<1, 2>()), expected.len);
    EXPECT_EQ(frame[3], expected.mode);
    EXPECT_EQ(frame[5], sequence);
    EXPECT_EQ(frame[length - 2], kFrameEnd);
    joined.insert(joined.end(), frame.begin() + 6, frame.begin() + (length - 2));
  }
  EXPECT_EQ(NextFrameSlice(packet.size(), sent).size, 0u);
  EXPECT_EQ(joined, packet);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, SplitTest,
    testing::Values(
        SplitCase{0, {}}, SplitCase{8, {{13, 0x80}}}, SplitCase{1100, {{1105, 0x80}}},
        SplitCase{1101, {{1105, 0x00}, {6, 0x80}}},
        SplitCase{4508, {{1105, 0x00}, {1105, 0x00}, {1105, 0x00}, {1105, 0x00}, {113, 0x80}}}),
    [](const testing::TestParamInfo<SplitCase>& param_info) {
      return "Bytes" + std::to_string(param_info.param.packet_size);
    });

TEST(EncodeFrameTest, WholePacketFitsTheFrameBuffer) {
  const Bytes packet(kMaxPacketSize, 0x03);
  std::array<uint8_t, kFrameBufferSize> frame{};
  EXPECT_EQ(EncodeFrame(frame, packet, kModeLastFrame, 7), kMaxPacketSize + 8);
}

TEST(EncodeFrameTest, RefusesWithoutWriting) {
  struct Case {
    std::size_t data_size;
    std::size_t buffer_size;
  };
  for (const Case c : {Case{8, 15}, Case{0, 7}, Case{kMaxPacketSize + 1, kMaxPacketSize + 9}}) {
    const Bytes data(c.data_size, 0x11);
    Bytes buffer(c.buffer_size, 0xAA);
    EXPECT_EQ(EncodeFrame(buffer, data, kModeLastFrame, 1), 0u) << c.data_size;
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xAA; }));
  }
}

}  // namespace
}  // namespace protocol
