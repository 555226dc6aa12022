// The VCI's frame receiver against whole, split, corrupted and repeated streams, and its sender's
// frame cutting.
#include <gtest/gtest.h>

#include "harness.h"

namespace vci_sim::test {
namespace {

using Error = FrameReceiver::Error;

// The keep-alive packet as the first frame after a start, byte for byte as the PC sends it.
const Bytes kKeepAliveFrame = Hex("02 0D 00 80 00 01 08 00 11 E0 00 00 F9 00 03 83");

struct ReceiverCase {
  const char* name;
  std::vector<Bytes> deliveries;
  std::vector<Bytes> packets;
  std::vector<Error> errors;
};

// A packet whose data hold start and end bytes, cut into two frames.
const Bytes kTricky = Packet(0x1302, Hex("02 03 02 03 03 02 00 03"));
Bytes TrickyFirst() { return Frame(Bytes(kTricky.begin(), kTricky.begin() + 5), 0, 7); }
Bytes TrickySecond() {
  return Frame(Bytes(kTricky.begin() + 5, kTricky.end()), protocol::kModeLastFrame, 8);
}
Bytes Corrupted(Bytes frame) {
  frame.back() ^= 0x5A;
  return frame;
}
Bytes Repeated(Bytes frame) {
  MarkRepeated(frame);
  return frame;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
std::vector<Bytes> OneByteEach(const Bytes& bytes) {
  std::vector<Bytes> out;
  for (const uint8_t b : bytes) out.push_back({b});
  return out;
}

TEST(FrameReceiver, Streams) {
  const Bytes keep_alive = Packet(0xE011);
  const ReceiverCase cases[] = {
      {"whole frame", {kKeepAliveFrame}, {keep_alive}, {}},
      {"one byte per delivery", OneByteEach(kKeepAliveFrame), {keep_alive}, {}},
      {"two frames of one packet, start and end bytes in the data",
       {Cat({TrickyFirst(), TrickySecond()})},
       {kTricky},
       {}},
      {"two packets in one delivery",
       {Cat({kKeepAliveFrame, kKeepAliveFrame})},
       {keep_alive, keep_alive},
       {}},
      {"stray bytes between frames",
       {Cat({Hex("08 55"), kKeepAliveFrame})},
       {keep_alive},
       {Error::kStrayByte, Error::kStrayByte}},
      {"bad checksum, then a good frame",
       {Cat({Corrupted(kKeepAliveFrame), kKeepAliveFrame})},
       {keep_alive},
       {Error::kChecksum}},
      {"repeated frame with the same sequence number dropped",
       {Cat({TrickyFirst(), Repeated(TrickyFirst()), TrickySecond()})},
       {kTricky},
       {Error::kRepeatedFrame}},
      {"bit 6 with a new sequence number is taken",
       {Cat({TrickyFirst(), Repeated(TrickySecond())})},
       {kTricky},
       {}},
      {"LEN below the minimum",
       {Cat({Hex("02 04 00"), kKeepAliveFrame})},
       {keep_alive},
       {Error::kBadLength}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PacketCollector collector;
    FrameReceiver receiver(collector);
    for (const auto& delivery : c.deliveries) receiver.Feed(delivery);
    EXPECT_EQ(collector.packets, c.packets);
    EXPECT_EQ(collector.errors, c.errors);
    EXPECT_FALSE(receiver.InFrame());
  }
}

TEST(FrameReceiver, UsbAcknowledgementsAreTakenOnlyBetweenFramesAndOnlyWhenOn) {
  // The ready and error bytes around a frame, and as its data bytes inside it.
  const Bytes packet = Packet(0x1302, Hex("08 F8"));
  const Bytes stream =
      Cat({Hex("08"), Frame(packet, protocol::kModeLastFrame, 1), Hex("F8 08"), Hex("55")});
  PacketCollector off;
  FrameReceiver plain(off);
  plain.Feed(stream);
  EXPECT_EQ(off.packets, std::vector<Bytes>{packet});
  EXPECT_TRUE(off.acknowledgements.empty());
  EXPECT_EQ(off.errors, (std::vector<Error>(4, Error::kStrayByte)));

  PacketCollector on;
  FrameReceiver usb(on);
  usb.SetAcknowledgements(true);
  usb.Feed(stream);
  EXPECT_EQ(on.packets, std::vector<Bytes>{packet});
  EXPECT_EQ(ToHex(on.acknowledgements), "08 F8 08");
  EXPECT_EQ(on.errors, std::vector<Error>{Error::kStrayByte});
}

TEST(FrameReceiver, AbortedFrameIsDroppedAndTheNextOneTaken) {
  PacketCollector collector;
  FrameReceiver receiver(collector);
  receiver.Feed(Bytes(kKeepAliveFrame.begin(), kKeepAliveFrame.begin() + 9));
  EXPECT_TRUE(receiver.InFrame());
  receiver.AbortFrame();
  receiver.Feed(kKeepAliveFrame);
  EXPECT_EQ(collector.packets, std::vector<Bytes>{Packet(0xE011)});
  EXPECT_EQ(collector.errors, std::vector<Error>{Error::kByteTimeout});
}

TEST(FrameReceiver, PacketLongerThanAPacketCanBeIsDropped) {
  PacketCollector collector;
  FrameReceiver receiver(collector);
  const Bytes data(4000, 0x11);
  receiver.Feed(Frame(data, 0, 1));
  receiver.Feed(Frame(data, protocol::kModeLastFrame, 2));
  receiver.Feed(kKeepAliveFrame);
  EXPECT_EQ(collector.errors, std::vector<Error>{Error::kPacketTooLong});
  EXPECT_EQ(collector.packets, std::vector<Bytes>{Packet(0xE011)});
}

TEST(FrameSender, CutsAtTheFrameSizeWithRunningSequenceNumbers) {
  FrameSender sender;
  std::vector<Bytes> frames;
  const auto keep = [&](std::span<uint8_t> frame) {
    frames.emplace_back(frame.begin(), frame.end());
    return true;
  };
  EXPECT_TRUE(sender.Send(Packet(0xE011), keep));
  EXPECT_EQ(frames.at(0), kKeepAliveFrame);

  frames.clear();
  ASSERT_TRUE(sender.SetMaxFrameData(4));
  const Bytes packet = Packet(0x1302, Hex("01 02"));  // 10 bytes: 4 + 4 + 2
  EXPECT_TRUE(sender.Send(packet, keep));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], Frame(Bytes(packet.begin(), packet.begin() + 4), 0, 2));
  EXPECT_EQ(frames[1], Frame(Bytes(packet.begin() + 4, packet.begin() + 8), 0, 3));
  EXPECT_EQ(frames[2], Frame(Bytes(packet.begin() + 8, packet.end()), 0x80, 4));
  EXPECT_FALSE(sender.SetMaxFrameData(0));
  EXPECT_FALSE(sender.Send(Bytes(protocol::kMaxPacketSize + 1), keep));
}

TEST(FrameSender, SequenceZeroFollows255) {
  FrameSender sender;
  uint8_t last = 0;
  for (int i = 0; i < 256; ++i) {
    sender.Send(Packet(0xE011), [&](std::span<uint8_t> frame) {
      last = frame[protocol::kFrameSequenceOffset];
      return true;
    });
  }
  EXPECT_EQ(last, 0);
}

}  // namespace
}  // namespace vci_sim::test
