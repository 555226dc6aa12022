// The driver on the sim backend: a fresh owner per test, started on the test's thread, a drive c:
// folder of the test's own, and the VCI as a socket of the test on the in-memory network. The
// test's thread stays inside the driver's message context, so its pumps and its sockets are the
// driver's, as for a host that calls from one thread.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "driver/log/catalogue.h"
#include "driver/log/log_format.h"
#include "driver/owner/driver.h"
#include "passthru/passthru.h"
#include "platform/file.h"
#include "platform/pump.h"
#include "platform/settings.h"
#include "platform/sim.h"
#include "platform/socket.h"
#include "protocol/frame.h"
#include "protocol/packet.h"
#include "test_support/hex.h"
#include "test_support/log_text.h"
#include "test_support/scratch.h"
#include "test_support/sim_time.h"

namespace driver::testing {

using test_support::Hex;
using test_support::LogText;
using test_support::RunFor;

using Bytes = std::vector<uint8_t>;

inline constexpr uint16_t kTcpPort = 40411;
inline constexpr char kDriverAddress[] = "127.0.0.1";
inline constexpr char kLogPath[] = "c:\\QVci\\VciLog.txt";
inline constexpr size_t kLogStampSize = 34;  // "YYMMDD/HHMMSS/NOXA32_WL/NULL/NULL/"
inline constexpr char kIndent[] = "          ";

// A packet without payload, as the wire carries it.
inline Bytes EmptyPacket(uint16_t function_id) {
  Bytes packet(protocol::kPacketHeaderSize);
  protocol::FinishPacket(packet, function_id, 0, 0);
  return packet;
}

// The VCI's end of the TCP connection: collects what the driver sends and cuts it into packets.
class VciPeer : public platform::AsyncSocket {
 public:
  // Sent once, as the answer to the next bytes that come in.
  Bytes reply;

  bool ConnectTo(uint16_t port) {
    return Create(0, Type::kStream, kEventsAll) && Connect(kDriverAddress, port);
  }

  // Sends `packet` in one frame.
  bool SendPacket(const Bytes& packet) {
    uint8_t frame[protocol::kFrameBufferSize];
    const size_t length =
        protocol::EncodeFrame(frame, packet, protocol::kModeLastFrame, ++sequence_);
    return length != 0 && Send(frame, static_cast<int>(length)) == static_cast<int>(length);
  }

  // The packets whose frames have come in whole since the last call.
  std::vector<Bytes> TakePackets() {
    std::vector<Bytes> packets;
    size_t at = 0;
    while (received_.size() - at >= protocol::kFrameOverhead) {
      // LEN counts the bytes after itself, the checksum included.
      const size_t length = received_[at + 1] | received_[at + 2] << 8;
      const size_t frame_size = protocol::kFrameModeOffset + length;
      if (length < protocol::kFrameLengthExtra || received_.size() - at < frame_size) break;
      const uint8_t* data = &received_[at + protocol::kFrameDataOffset];
      joining_.insert(joining_.end(), data, data + length - protocol::kFrameLengthExtra);
      if (received_[at + protocol::kFrameModeOffset] & protocol::kModeLastFrame) {
        packets.push_back(std::move(joining_));
        joining_.clear();
      }
      at += frame_size;
    }
    received_.erase(received_.begin(), received_.begin() + static_cast<ptrdiff_t>(at));
    return packets;
  }

 protected:
  void OnReceive(int) override {
    uint8_t buffer[4096];
    int count = 0;
    while ((count = Receive(buffer, sizeof buffer)) > 0) {
      received_.insert(received_.end(), buffer, buffer + count);
    }
    if (!reply.empty()) {
      SendPacket(reply);
      reply.clear();
    }
  }

 private:
  Bytes received_;
  Bytes joining_;
  uint8_t sequence_ = 0;
};

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::Reset();
    inside_.emplace(owner::DriverContext());
    drive_c_ = test_support::FreshTestFolder(NOXA_TEST_SCRATCH_DIR);
    std::filesystem::create_directories(drive_c_ / "qvci" / "temp");
    setenv("NOXA_DRIVE_C", drive_c_.c_str(), 1);
    setenv("NOXA_TCP_PORT", std::to_string(kTcpPort).c_str(), 1);
    platform::ReloadSettings();
  }

  void TearDown() override {
    owner::StopDriver();
    inside_.reset();
    unsetenv("NOXA_DRIVE_C");
    unsetenv("NOXA_TCP_PORT");
    platform::ReloadSettings();
  }

  void Start() {
    ASSERT_TRUE(owner::StartDriver());
    platform::sim::TakeDebugOutput();
  }

  owner::Driver& D() { return *owner::CurrentDriver(); }
  owner::CNOXA32_WLApp& App() { return D().app; }
  command::C2534Comm& Comm() { return D().app.m_Comm; }
  link::CUartCommKov& Link() { return D().app.m_Comm.m_UartCommKov; }

  // Starts the link on TCP with the error log open, as the open does before it waits for the VCI
  // (this thread's peer cannot connect during that wait), and lets `vci` connect; the link is
  // then connected.
  void ConnectVci(VciPeer& vci) {
    KovSetVCICommType(link::kCommTcp);
    D().error_log.OpenLog();
    ASSERT_EQ(Link().StartComm(), 1);
    ASSERT_TRUE(vci.ConnectTo(kTcpPort));
    for (int i = 0; i < 100 && Link().m_Connected == 0; ++i) RunFor(1);
    ASSERT_EQ(Link().m_Connected, 1u);
    platform::sim::TakeDebugOutput();
  }

  // Runs `call`, an operation whose answer does not come, and checks the end of the common answer
  // wait: ERR_FAILED and m_LastError 0x1002 once `timeout_ms` has passed, tested between whole
  // slices of 500 ms.
  template <typename Call>
  void ExpectNoAnswerAfter(uint32_t timeout_ms, Call call) {
    const uint64_t start = platform::sim::Now();
    EXPECT_EQ(call(), ERR_FAILED);
    const uint64_t waited = platform::sim::Now() - start;
    EXPECT_GT(waited, timeout_ms);
    EXPECT_LE(waited, timeout_ms + 500u);
    EXPECT_EQ(D().app.m_Comm.m_LastError, 0x1002u);
  }

  // What PassThruGetLastError reports now.
  static std::string LastErrorText() {
    char text[100] = {};
    EXPECT_EQ(PassThruGetLastError(text), STATUS_NOERROR);
    return text;
  }

  // The error log's lines without their time stamps.
  static std::vector<std::string> LogLines() {
    std::ifstream in(platform::NativePath(kLogPath), std::ios::binary);
    const std::string contents((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = contents.find("\r\n", at)) != std::string::npos; at = end + 2) {
      const std::string line = contents.substr(at, end - at);
      lines.push_back(line.size() >= kLogStampSize ? line.substr(kLogStampSize) : line);
    }
    return lines;
  }

  static std::string FileContents(const char* path) {
    std::ifstream in(platform::NativePath(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::filesystem::path drive_c_;
  // Left by a test whose host threads call the driver themselves.
  std::optional<platform::MessageContext::Scope> inside_;
};

}  // namespace driver::testing
