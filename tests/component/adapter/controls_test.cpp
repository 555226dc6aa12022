// The adapter's ioctls, its hardware settings and protocol change through the library's vendor
// functions, and the keep-alive thread, on virtual time.
#include <algorithm>
#include <array>

#include "channel_fixture.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace adapter::test {
namespace {

class AdapterControlsTest : public AdapterMessagesTest {
 public:
  // A host setting block with a keep-alive `message` every `interval_ms`.
  static std::vector<uint8_t> SettingBlock(uint32_t interval_ms, const Bytes& message,
                                           size_t size = 264) {
    std::vector<uint8_t> block(std::max<size_t>(size, 264), 0);
    block[0x54] = static_cast<uint8_t>(message.size());
    std::copy(message.begin(), message.end(), block.begin() + 0x55);
    for (int i = 0; i < 4; ++i) block[0x8C + i] = static_cast<uint8_t>(interval_ms >> (8 * i));
    return block;
  }
  // How many keep-alive messages reached the library since the last look.
  size_t KeepAlivesSent() {
    const std::string calls = TakeCalls();
    size_t count = 0;
    for (size_t at = calls.find(kKeepAliveLine); at != std::string::npos;
         at = calls.find(kKeepAliveLine, at + 1)) {
      ++count;
    }
    return count;
  }
  // K-line tester-present, which the simulated vehicle answers.
  const Bytes kKeepAlive = {0x68, 0x6A, 0xF1, 0x3E, 0x00};
  static constexpr char kKeepAliveLine[] = "  message 65537 0: 68 6A F1 3E 00\n";
};

TEST_F(AdapterControlsTest, SystemSpecificIoctlsAndTheForwardedOnes) {
  const uint32_t channel = Connect(ISO14230);
  script_("reset");
  std::array<char, 64> text;
  text.fill('\xEE');
  EXPECT_EQ(PassThruIoctl(channel, 0x11FFF, nullptr, text.data()), STATUS_NOERROR);
  EXPECT_EQ(std::string(text.data()), "6B1F3C2A-8D4E-4F7A-9C21-3E5D7A9B0C14");
  EXPECT_EQ(text[37], '\xEE') << "37 bytes written";
  struct Case {
    uint32_t ioctl;
    uint32_t result;
  };
  for (const Case c : {Case{0x11002, ERR_INVALID_IOCTL_ID}, Case{0x12000, ERR_INVALID_IOCTL_ID},
                       Case{0x11004, STATUS_NOERROR}, Case{0x11007, STATUS_NOERROR}}) {
    EXPECT_EQ(PassThruIoctl(channel, c.ioctl, nullptr, nullptr), c.result) << std::hex << c.ioctl;
  }
  EXPECT_EQ(TakeCalls(), "") << "the system-specific range stays in the adapter";

  // The five-baud init's keywords: the library is told there is room for 2, unless the host's
  // room is 1, which the library refuses with nothing written.
  struct Room {
    uint32_t given;
    uint32_t result;
    uint32_t count;
  };
  for (const Room r :
       {Room{0, STATUS_NOERROR, 2}, Room{1, ERR_EXCEEDED_LIMIT, 1}, Room{8, STATUS_NOERROR, 2}}) {
    uint8_t keywords[8] = {};
    SBYTE_ARRAY output{r.given, keywords};
    EXPECT_EQ(PassThruIoctl(channel, FIVE_BAUD_INIT, nullptr, &output), r.result) << r.given;
    EXPECT_EQ(output.NumOfBytes, r.count) << r.given;
    const Bytes written = r.result == STATUS_NOERROR ? Bytes{0x08, 0x08, 0} : Bytes{0, 0, 0};
    EXPECT_EQ(Bytes(keywords, keywords + 3), written) << r.given;
  }
  EXPECT_EQ(TakeCalls(), "PassThruIoctl(1, 4)\nPassThruIoctl(1, 4)\nPassThruIoctl(1, 4)\n");
  // A fast init's message sets up the adapter's filter first.
  PASSTHRU_MSG init{};
  init.ProtocolID = ISO14230;
  init.DataSize = 5;
  init.Data[0] = 0xC1;
  PASSTHRU_MSG answer{};
  EXPECT_EQ(PassThruIoctl(channel, FAST_INIT, &init, &answer), STATUS_NOERROR);
  EXPECT_EQ(answer.DataSize, 6u);
  uint32_t millivolts = 0;
  EXPECT_EQ(PassThruIoctl(channel, READ_VBATT, nullptr, &millivolts), STATUS_NOERROR);
  EXPECT_EQ(millivolts, 12500u);
  EXPECT_EQ(TakeCalls(),
            "PassThruStartMsgFilter(1, 1)\nPassThruIoctl(1, 5)\nPassThruIoctl(1, 3)\n");

  PassThruClose(device_);
  EXPECT_EQ(PassThruIoctl(channel, READ_VBATT, nullptr, &millivolts), ERR_DEVICE_NOT_CONNECTED);
  const std::string log = LogText();
  EXPECT_TRUE(HasLine(log, "PassThruIoctl, IoctlID: 11fff\r\n"));
  EXPECT_TRUE(HasLine(log, "SystemSpecificPassThruIoctl 11fff\r\n"));
  EXPECT_TRUE(HasLine(log, "PassThruIoctl reult, 15\r\n"));
  EXPECT_TRUE(HasLine(log, "SystemSpecificPassThruIoctl 11007\r\n"));
  EXPECT_TRUE(HasLine(log, "PassThruIoctl Error DEVICE_STATUS_INACTIVE"));
}

TEST_F(AdapterControlsTest, HardwareSettingsReachTheLibraryPackedAndSetTheTiming) {
  Connect(kKLine);
  script_("reset");
  std::vector<uint8_t> block = SettingBlock(2000, kKeepAlive, 300);
  EXPECT_EQ(KovSetHWSetting(7, block.data(), 300), STATUS_NOERROR);
  EXPECT_EQ(TakeCalls(), "KovSetHWSetting(7, 264)\nPassThruIoctl(1, 2)\n");
  // Outside the bounds nothing reaches the library.
  EXPECT_EQ(KovSetHWSetting(7, block.data(), 100), ERR_INVALID_MSG);
  EXPECT_EQ(KovSetHWSetting(7, nullptr, 264), ERR_NULL_PARAMETER);
  block[0x54] = 17;
  EXPECT_EQ(KovSetHWSetting(7, block.data(), 264), ERR_EXCEEDED_LIMIT);
  EXPECT_EQ(TakeCalls(), "");
  // The library refuses: no timing parameters.
  script_("fail KovSetHWSetting 0x07");
  block[0x54] = 0;
  EXPECT_EQ(KovSetHWSetting(7, block.data(), 264), ERR_FAILED);
  EXPECT_EQ(TakeCalls(), "KovSetHWSetting(7, 264)\n");
  const std::string log = LogText();
  EXPECT_TRUE(HasLine(log, "KovSetHWSetting Error data length: 300\r\n"));
  EXPECT_TRUE(HasLine(log, "KovSetHWSetting Error in BLVKovSetHWSetting, Err:7"));
}

TEST_F(AdapterControlsTest, ChangeProtocolGovernsTheFilterRule) {
  const uint32_t channel = Connect(kKLine);
  script_("reset\nfail KovChangeProtocol 0x07");
  EXPECT_EQ(KovChangeProtocol(0x20), ERR_FAILED);
  script_("reset");
  EXPECT_EQ(KovChangeProtocol(0x20), STATUS_NOERROR);
  ASSERT_EQ(Write(channel, 0x20, {0x07, 0xE0, 0x02, 0x3E, 0x00}), STATUS_NOERROR);
  const std::string calls = TakeCalls();
  EXPECT_EQ(calls.find("KovChangeProtocol(32)\nPassThruStartMsgFilter(1, 3, flow control)\n"), 0u)
      << calls;
  EXPECT_TRUE(HasLine(LogText(), "KovChangeProtocol ID 0x20\r\n"));
}

TEST_F(AdapterControlsTest, KeepAliveAfterAQuietPeriodPausedAndResumed) {
  const uint32_t channel = Connect(kKLine);
  std::vector<uint8_t> block = SettingBlock(2000, kKeepAlive);
  ASSERT_EQ(KovSetHWSetting(0, block.data(), 264), STATUS_NOERROR);
  ASSERT_EQ(Write(channel, kKLine, kKLineRequest), STATUS_NOERROR);
  KeepAlivesSent();
  // Three quarters of the interval after the last host write, and every write starts it again.
  platform::Sleep(1400);
  EXPECT_EQ(KeepAlivesSent(), 0u);
  ASSERT_EQ(Write(channel, kKLine, kKLineRequest), STATUS_NOERROR);
  platform::Sleep(1400);
  EXPECT_EQ(KeepAlivesSent(), 0u);
  platform::Sleep(200);
  EXPECT_EQ(KeepAlivesSent(), 1u);
  platform::Sleep(1500);
  const std::string calls = TakeCalls();
  EXPECT_EQ(calls, std::string("PassThruIoctl(1, 8)\nPassThruWriteMsgs(1, 1, 1000)\n") +
                       kKeepAliveLine + "PassThruReadMsgs(1, 1, 1000)\n")
      << "the message, its answer read and dropped";

  // Disconnect pauses it, also across a new connect and new settings; 0x11001 resumes it.
  ASSERT_EQ(PassThruDisconnect(channel), STATUS_NOERROR);
  const uint32_t again = Connect(kKLine);
  ASSERT_EQ(KovSetHWSetting(0, block.data(), 264), STATUS_NOERROR);
  ASSERT_EQ(Write(again, kKLine, kKLineRequest), STATUS_NOERROR);
  platform::Sleep(5000);
  EXPECT_EQ(KeepAlivesSent(), 0u);
  ASSERT_EQ(PassThruIoctl(again, 0x11001, nullptr, nullptr), STATUS_NOERROR);
  platform::Sleep(1600);
  EXPECT_EQ(KeepAlivesSent(), 1u);
  ASSERT_EQ(PassThruIoctl(again, 0x11000, nullptr, nullptr), STATUS_NOERROR);
  platform::Sleep(5000);
  EXPECT_EQ(KeepAlivesSent(), 0u);
  // A running thread answers the stop at close at once.
  ASSERT_EQ(PassThruIoctl(again, 0x11001, nullptr, nullptr), STATUS_NOERROR);
  const uint32_t before_close = platform::TickCount();
  EXPECT_EQ(PassThruClose(device_), STATUS_NOERROR);
  EXPECT_LT(platform::TickCount() - before_close, 100u);
}

// A library that echoes each write and answers a read with nothing waiting with success and no
// message: the keep-alive reads past the echo once and stops at the empty read, rather than
// reading for ever on the echo's status; the host's calls go on and the close is prompt.
TEST_F(AdapterControlsTest, KeepAliveAnswerEndsAtAReadWithoutAMessage) {
  const uint32_t channel = Connect(kKLine);
  ASSERT_EQ(script_("echo on\nsilent on\nidle on"), STATUS_NOERROR);
  std::vector<uint8_t> block = SettingBlock(100, kKeepAlive);
  ASSERT_EQ(KovSetHWSetting(0, block.data(), 264), STATUS_NOERROR);
  ASSERT_EQ(Write(channel, kKLine, kKLineRequest), STATUS_NOERROR);
  platform::Sleep(1000);
  uint32_t result = ERR_FAILED;
  EXPECT_TRUE(Read(PassThruReadMsgs, channel, 0, &result).empty());
  EXPECT_EQ(result, STATUS_NOERROR);
  ASSERT_EQ(PassThruIoctl(channel, 0x11000, nullptr, nullptr), STATUS_NOERROR);
  const std::string calls = Calls();
  const auto occurrences = [&calls](const std::string& line) {
    size_t count = 0;
    for (size_t at = calls.find(line); at != std::string::npos; at = calls.find(line, at + 1)) {
      ++count;
    }
    return count;
  };
  const size_t sent = occurrences(kKeepAliveLine);
  EXPECT_GE(sent, 5u) << calls;
  EXPECT_EQ(occurrences("PassThruReadMsgs(1, 1, 1000)\n"), 2 * sent)
      << "the echo and the empty read";
  const uint32_t before_close = platform::TickCount();
  EXPECT_EQ(PassThruClose(device_), STATUS_NOERROR);
  EXPECT_LT(platform::TickCount() - before_close, 100u);
}

// A setting block without a keep-alive message leaves the thread waiting for its controls: the
// pauses and the stop are answered at once rather than after their whole waits, and a later
// block's message is sent after the next write.
TEST_F(AdapterControlsTest, ABlockWithoutKeepAliveAnswersPausesAtOnceAndALaterOneIsSent) {
  const uint32_t channel = Connect(kKLine);
  std::vector<uint8_t> block = SettingBlock(0, {});
  ASSERT_EQ(KovSetHWSetting(0, block.data(), 264), STATUS_NOERROR);
  const uint32_t start = platform::TickCount();
  ASSERT_EQ(PassThruIoctl(channel, 0x11000, nullptr, nullptr), STATUS_NOERROR);
  ASSERT_EQ(PassThruIoctl(channel, 0x11001, nullptr, nullptr), STATUS_NOERROR);
  EXPECT_LT(platform::TickCount() - start, 100u) << "the pause waited for an answer";

  block = SettingBlock(2000, kKeepAlive);
  ASSERT_EQ(KovSetHWSetting(0, block.data(), 264), STATUS_NOERROR);
  ASSERT_EQ(Write(channel, kKLine, kKLineRequest), STATUS_NOERROR);
  KeepAlivesSent();
  platform::Sleep(1600);
  EXPECT_EQ(KeepAlivesSent(), 1u);

  const uint32_t before_close = platform::TickCount();
  EXPECT_EQ(PassThruClose(device_), STATUS_NOERROR);
  EXPECT_LT(platform::TickCount() - before_close, 100u);
  // A thread that ended without a message answered no stop: each close waited 5 s.
  ASSERT_EQ(PassThruOpen(&device_), STATUS_NOERROR);
  const uint32_t again = Connect(kKLine);
  block = SettingBlock(0, {});
  ASSERT_EQ(KovSetHWSetting(0, block.data(), 264), STATUS_NOERROR);
  const uint32_t before_disconnect = platform::TickCount();
  EXPECT_EQ(PassThruDisconnect(again), STATUS_NOERROR);
  EXPECT_EQ(PassThruClose(device_), STATUS_NOERROR);
  EXPECT_LT(platform::TickCount() - before_disconnect, 100u);
}

// Host threads write, read and pause and resume the keep-alive while it runs: no call hangs, and
// no host call falls between a keep-alive message and the read of its answer.
TEST_F(AdapterControlsTest, HostThreadsAndTheKeepAliveNeverInterleave) {
  const uint32_t channel = Connect(kKLine);
  std::vector<uint8_t> block = SettingBlock(40, kKeepAlive);
  ASSERT_EQ(KovSetHWSetting(0, block.data(), 264), STATUS_NOERROR);
  ASSERT_EQ(Write(channel, kKLine, kKLineRequest), STATUS_NOERROR);
  constexpr int kRounds = 30;
  platform::Thread writer, controller;
  ASSERT_TRUE(writer.Start([&] {
    PASSTHRU_MSG message{};
    for (int i = 0; i < kRounds; ++i) {
      message = PASSTHRU_MSG{};
      message.ProtocolID = kKLine;
      message.DataSize = static_cast<uint32_t>(kKLineRequest.size());
      std::copy(kKLineRequest.begin(), kKLineRequest.end(), message.Data);
      uint32_t count = 1;
      PassThruWriteMsgs(channel, &message, &count, 100);
      platform::Sleep(25);
      count = 1;
      PassThruReadMsgs(channel, &message, &count, 0);
      platform::Sleep(20);
    }
  }));
  ASSERT_TRUE(controller.Start([&] {
    for (int i = 0; i < kRounds; ++i) {
      PassThruIoctl(channel, i % 2 == 0 ? 0x11000 : 0x11001, nullptr, nullptr);
      platform::Sleep(35);
    }
    PassThruIoctl(channel, 0x11001, nullptr, nullptr);
  }));
  writer.Join();
  controller.Join();
  platform::Sleep(200);
  // Paused, so that no exchange of the keep-alive is under way when the record is read.
  ASSERT_EQ(PassThruIoctl(channel, 0x11000, nullptr, nullptr), STATUS_NOERROR);
  const std::string calls = TakeCalls();
  size_t keep_alives = 0;
  for (size_t at = calls.find(kKeepAliveLine); at != std::string::npos;
       at = calls.find(kKeepAliveLine, at + 1)) {
    ++keep_alives;
    const size_t next = at + std::strlen(kKeepAliveLine);
    const std::string answer_read = "PassThruReadMsgs(1, 1, 1000)\n";
    ASSERT_EQ(calls.compare(next, answer_read.size(), answer_read), 0)
        << calls.substr(at > 200 ? at - 200 : 0, 400);
  }
  EXPECT_GT(keep_alives, 0u);
}

}  // namespace
}  // namespace adapter::test
