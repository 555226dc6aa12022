#include "protocol/packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "protocol/byte_order.h"

namespace protocol {
namespace {

using Bytes = std::vector<uint8_t>;

struct FinishCase {
  const char* name;
  uint16_t function_id;
  uint16_t current_frame;
  Bytes payload;
  Bytes header;  // the eight header bytes the packet must start with
};

// SET_CONFIG with two parameters: ioctl id 2, NumOfParams 2, (7, 10) and (0x13, 300).
Bytes SetConfigPayload() {
  return {0x02, 0, 0, 0, 0x02, 0, 0, 0, 0x07, 0,    0, 0,
          0x0A, 0, 0, 0, 0x13, 0, 0, 0, 0x2C, 0x01, 0, 0};
}

class FinishPacketTest : public testing::TestWithParam<FinishCase> {};

TEST_P(FinishPacketTest, WritesHeaderAndChecksum) {
  const FinishCase& c = GetParam();
  std::array<uint8_t, kMaxPacketSize> packet{};
  std::copy(c.payload.begin(), c.payload.end(), packet.begin() + kPacketHeaderSize);

  const std::size_t length = FinishPacket(packet, c.function_id, c.current_frame, c.payload.size());

  ASSERT_EQ(length, kPacketHeaderSize + c.payload.size());
  EXPECT_EQ(Bytes(packet.begin(), packet.begin() + kPacketHeaderSize), c.header);
  EXPECT_TRUE(std::equal(c.payload.begin(), c.payload.end(), packet.begin() + kPacketHeaderSize));
  // A packet that carries its checksum gives the same checksum again, as a received one does.
  const auto header = ReadHeader(packet);
  ASSERT_TRUE(header);
  EXPECT_EQ(PacketChecksum(packet), header->CheckSum);
}

INSTANTIATE_TEST_SUITE_P(
    Golden, FinishPacketTest,
    testing::Values(
        FinishCase{"KeepAlive", 0xE011, 0, {}, {0x08, 0x00, 0x11, 0xE0, 0x00, 0x00, 0xF9, 0x00}},
        // 0x20+0x06+0x10 over the header, 0x55 over the payload.
        FinishCase{"SetConfig",
                   0x1006,
                   0,
                   SetConfigPayload(),
                   {0x20, 0x00, 0x06, 0x10, 0x00, 0x00, 0x8B, 0x00}},
        // 4500 x 0xFF = 0x11826C, header 0x9C+0x11+0x03+0x10+0x02: the sum keeps 16 bits.
        FinishCase{"LongestWithCurrentFrame",
                   0x1003,
                   2,
                   Bytes(kMaxPayloadSize, 0xFF),
                   {0x9C, 0x11, 0x03, 0x10, 0x02, 0x00, 0x2E, 0x83}}),
    [](const testing::TestParamInfo<FinishCase>& param_info) { return param_info.param.name; });

TEST(PacketHeaderTest, ReadsFieldsOfReceivedBytes) {
  const std::array<uint8_t, 12> received{0x0C, 0x00, 0x06, 0x10, 0x01, 0x00,
                                         0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
  const auto header = ReadHeader(received);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->DataLength, 12);
  EXPECT_EQ(header->FunctionID, 0x1006);
  EXPECT_EQ(header->CurrentFrame, 1);
  EXPECT_EQ(header->CheckSum, 0x1234);
  EXPECT_EQ(LoadU32(std::span(received).subspan<8, 4>()), 0x12345678u);
}

// Buffers are never written past, and a header that does not describe a packet has no checksum.
TEST(PacketRefusalTest, FinishPacketWritesNothingWhenItCannotFit) {
  struct Case {
    std::size_t buffer_size;
    std::size_t payload_size;
  };
  for (const Case c : {Case{kMaxPacketSize + 1, kMaxPayloadSize + 1}, Case{17, 10},
                       Case{kPacketHeaderSize - 1, 0}}) {
    std::vector<uint8_t> buffer(c.buffer_size, 0xAA);
    EXPECT_EQ(FinishPacket(buffer, 0x1000, 0, c.payload_size), 0u) << c.payload_size;
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xAA; }));
  }
}

TEST(PacketRefusalTest, ShortBuffersHaveNoHeader) {
  std::array<uint8_t, kPacketHeaderSize - 1> buffer{};
  buffer.fill(0xAA);
  EXPECT_FALSE(ReadHeader(buffer));
  EXPECT_FALSE(WriteHeader(buffer, PacketHeader{8, 0xE011, 0, 0}));
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xAA; }));
  EXPECT_FALSE(PacketChecksum(buffer));
}

TEST(PacketRefusalTest, ChecksumNeedsALengthThatFits) {
  for (const uint16_t data_length :
       {uint16_t{0}, uint16_t{7}, uint16_t{kMaxPacketSize + 1}, uint16_t{kMaxPacketSize}}) {
    std::array<uint8_t, kMaxPacketSize - 1> buffer{};
    StoreU16(std::span(buffer).first<2>(), data_length);
    EXPECT_FALSE(PacketChecksum(buffer)) << data_length;
  }
}

}  // namespace
}  // namespace protocol
