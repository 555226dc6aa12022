// The link window on the sim backend as the command window sees it: a parent window that counts
// WM_LINK_ACTIVITY, the link as its child, deliveries sent to it as a transport sends them, and
// the error log in a drive c: folder of each test's own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "driver/link/uart_comm_kov.h"
#include "driver/log/catalogue.h"
#include "platform/file.h"
#include "platform/settings.h"
#include "platform/sim.h"
#include "platform/window.h"
#include "protocol/byte_order.h"
#include "protocol/frame.h"
#include "protocol/packet.h"
#include "test_support/hex.h"
#include "test_support/log_text.h"
#include "test_support/scratch.h"

namespace driver::link::test {

using test_support::Hex;
using test_support::LogText;

using Bytes = std::vector<uint8_t>;

inline constexpr int kLinkControlId = 1326;
inline constexpr size_t kLogStampSize = 34;  // "240605/140509/NOXA32_WL/NULL/NULL/"

// A command packet with its header and checksum.
inline Bytes MakePacket(uint16_t function_id, const Bytes& payload) {
  Bytes packet(protocol::kPacketHeaderSize + payload.size());
  std::copy(payload.begin(), payload.end(), packet.begin() + protocol::kPacketHeaderSize);
  protocol::FinishPacket(packet, function_id, 0, payload.size());
  return packet;
}

// A packet of `size` bytes whose payload counts up from `first`.
inline Bytes PacketOfSize(size_t size, uint16_t function_id = 0x1003, uint8_t first = 0) {
  Bytes payload(size - protocol::kPacketHeaderSize);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(first + i);
  return MakePacket(function_id, payload);
}

inline Bytes MakeFrame(const Bytes& data, uint8_t mode, uint8_t sequence) {
  Bytes frame(data.size() + protocol::kFrameOverhead);
  frame.resize(protocol::EncodeFrame(frame, data, mode, sequence));
  return frame;
}

inline Bytes Slice(const Bytes& bytes, size_t from, size_t count) {
  return Bytes(bytes.begin() + static_cast<long>(from),
               bytes.begin() + static_cast<long>(std::min(bytes.size(), from + count)));
}

inline Bytes Join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A debug line as the trace emits it: lines that begin with "Kov2534DLL" are indented.
template <typename... Args>
std::string TraceLine(const char* format, Args... args) {
  char line[log::kTraceLineSize];
  if constexpr (sizeof...(Args) == 0) {
    std::snprintf(line, sizeof line, "%s", format);
  } else {
    std::snprintf(line, sizeof line, format, args...);
  }
  const std::string text = line;
  return text.rfind("Kov2534DLL", 0) == 0 ? "          " + text : text;
}

template <typename... Args>
std::string TraceLine(const log::TraceText<Args...>& text, std::type_identity_t<Args>... args) {
  return TraceLine(text.format, args...);
}

inline int CountOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The command window: it counts the link's activity messages.
class ParentWindow : public platform::Window {
 public:
  int activity = 0;

 protected:
  intptr_t OnMessage(uint32_t message, uintptr_t, intptr_t) override {
    if (message == WM_LINK_ACTIVITY) ++activity;
    return 0;
  }
};

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::Reset();
    drive_c_ = test_support::FreshTestFolder(NOXA_TEST_SCRATCH_DIR);
    std::filesystem::create_directories(drive_c_ / "qvci");
    setenv("NOXA_DRIVE_C", drive_c_.c_str(), 1);
    setenv("NOXA_UDP_PEER", kUdpPeer, 1);
    platform::ReloadSettings();
    trace_.SetFlag(1);
    log_.emplace(trace_);
    ASSERT_EQ(log_->OpenLog(), 1);
    parent_.emplace();
    ASSERT_TRUE(parent_->CreateTopLevel());
    link_ = std::make_unique<CUartCommKov>(*log_, trace_, stop_);
    link_->m_pParentComm = &*parent_;
    ASSERT_TRUE(link_->CreateChild(*parent_, kLinkControlId));
    platform::sim::TakeDebugOutput();
  }

  void TearDown() override {
    link_.reset();
    parent_.reset();
    log_.reset();
  }

  // The bytes as a transport hands them to the link window.
  void Deliver(const Bytes& bytes) {
    link_->Send(WM_VCI_RECEIVE, reinterpret_cast<uintptr_t>(bytes.data()),
                static_cast<intptr_t>(bytes.size()));
  }

  // The packets that ReadFrame hands out now, oldest first, in hex.
  std::vector<std::string> TakePackets() {
    std::vector<std::string> packets;
    uint8_t buffer[protocol::kMaxPacketSize] = {};
    while (link_->ReadFrame(buffer, kReadFrameLookOnce) == 1) {
      const size_t length = protocol::LoadU16(std::span<const uint8_t, 2>(buffer, 2));
      packets.push_back(Hex(Bytes(buffer, buffer + length)));
    }
    return packets;
  }

  // The error-log texts written so far, without their time stamps.
  std::vector<std::string> LogTexts() const {
    std::ifstream in(platform::NativePath("c:\\QVci\\VciLog.txt"), std::ios::binary);
    const std::string contents{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    std::vector<std::string> texts;
    for (size_t at = 0; at < contents.size();) {
      const size_t end = contents.find("\r\n", at);
      if (end == std::string::npos) break;
      texts.push_back(contents.substr(at + kLogStampSize, end - at - kLogStampSize));
      at = end + 2;
    }
    return texts;
  }

  static constexpr char kUdpPeer[] = "10.0.0.2";

  std::filesystem::path drive_c_;
  log::TraceOutput trace_;
  std::atomic<uint32_t> stop_{0};
  std::optional<log::CErrorLog> log_;
  std::optional<ParentWindow> parent_;
  std::unique_ptr<CUartCommKov> link_;
};

}  // namespace driver::link::test
