// A stream from a peer that sends TCP segments as large as loopback allows (64 KiB), not the
// VCI's 1460 bytes: the driver's receive window must never make such a peer wait for the window
// probes, which would hold each segment back 200 ms. The peer is the simulator library on a
// thread of its own, since only it can be told to keep the system's segment size.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "integration_setup.h"
#include "platform/clock.h"
#include "platform/pump.h"
#include "vci_sim/simulator.h"

namespace {

constexpr uint32_t kStreamCount = 20000;
// A stall-free driver takes well under a second for the stream, one that waits for window probes
// about ten; the bound catches stalls, not a slow machine.
constexpr uint32_t kStreamWithinMs = 5000;
constexpr uint32_t kReadSliceMs = 2000;
constexpr uint32_t kBatch = 100;

// The simulated VCI on a thread of its own, connected to the driver's port with the system's
// segment size; it streams `count` messages once told to.
class StreamingPeer {
 public:
  StreamingPeer(uint16_t port, uint32_t count)
      : thread_([this, port, count] { Run(port, count); }) {}
  ~StreamingPeer() {
    stop_ = true;
    thread_.join();
  }
  StreamingPeer(const StreamingPeer&) = delete;
  StreamingPeer& operator=(const StreamingPeer&) = delete;

  void StartStream() { start_ = true; }

 private:
  void Run(uint16_t port, uint32_t count) {
    vci_sim::Simulator simulator;
    if (!simulator.ConnectTcp("127.0.0.1", port, 0)) return;
    bool streaming = false;
    while (!stop_) {
      platform::WaitForMessages(10);
      platform::PumpMessages();
      if (!streaming && start_) {
        vci_sim::Stream stream;
        stream.count = count;
        simulator.StartStream(stream);
        streaming = true;
      }
    }
    simulator.Disconnect();
  }

  std::atomic<bool> start_ = false;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

class LargeSegments : public integration::DriverTest {};

TEST_F(LargeSegments, AStreamInSegmentsOf64KiBArrivesWholeWithoutWaitingForWindowProbes) {
  StreamingPeer peer(settings_.tcp_port, kStreamCount);
  uint32_t device = 0;
  uint32_t channel = 0;
  ASSERT_EQ(Api().KovSetVCICommType(2), 2u);
  ASSERT_EQ(Api().PassThruOpen(&device), STATUS_NOERROR) << LastError();
  ASSERT_EQ(Api().PassThruConnect(ISO15765, 0, &channel), STATUS_NOERROR) << LastError();

  const vci_sim::Stream sent;
  const std::string expected = integration::Hex(sent.data.data(), sent.data.size());
  std::vector<PASSTHRU_MSG> batch(kBatch);
  uint32_t received = 0;
  uint32_t unlike = 0;
  peer.StartStream();
  const uint32_t start = platform::TickCount();
  while (received < kStreamCount && platform::TickCount() - start < kStreamWithinMs) {
    uint32_t count = kBatch;
    const uint32_t status = Api().PassThruReadMsgs(channel, batch.data(), &count, kReadSliceMs);
    if (status == ERR_TIMEOUT) continue;
    ASSERT_EQ(status, STATUS_NOERROR) << LastError();
    for (uint32_t i = 0; i < count; ++i) {
      if (integration::Hex(batch[i].Data, batch[i].DataSize) != expected) ++unlike;
    }
    received += count;
  }
  EXPECT_EQ(received, kStreamCount) << "within " << kStreamWithinMs << " ms";
  EXPECT_EQ(unlike, 0u);
  EXPECT_EQ(Api().PassThruDisconnect(channel), STATUS_NOERROR) << LastError();
  EXPECT_EQ(Api().PassThruClose(device), STATUS_NOERROR) << LastError();
}

}  // namespace
