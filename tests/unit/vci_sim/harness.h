// A simulator on a link of the test's own: the test plays the PC, feeding frames and reading
// the VCI's frames back as packets. Runs on the sim backend; no network.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/pump.h"
#include "platform/sim.h"
#include "vci_sim/simulator.h"
#include "wire_helpers.h"

namespace vci_sim::test {

class CaptureLink final : public Link {
 public:
  explicit CaptureLink(Events& events) : events_(events) {}
  bool Open() override {
    up_ = true;
    events_.OnLinkUp();
    return true;
  }
  void Close() override { up_ = false; }
  bool IsUp() const override { return up_; }
  bool Write(std::span<const uint8_t> bytes) override {
    if (!up_) return false;
    writes.emplace_back(bytes.begin(), bytes.end());
    return true;
  }
  std::size_t Room() const override { return room; }
  std::string Describe() const override { return "capture"; }
  // Gives the link `bytes` of room, telling the simulator as a real link does: only when a
  // write or HasRoomFor found too little before.
  void SetRoom(std::size_t bytes) {
    room = bytes;
    if (waiting_for_room_ && room > 0) {
      waiting_for_room_ = false;
      events_.OnLinkWritable();
    }
  }

  std::vector<Bytes> writes;
  std::size_t room = 1 << 20;

 private:
  Events& events_;
  bool up_ = false;
};

class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::sim::Reset();
    sim = std::make_unique<Simulator>();
    ASSERT_TRUE(sim->Start());
    auto capture = std::make_unique<CaptureLink>(sim->LinkEvents());
    link = capture.get();
    ASSERT_TRUE(sim->Attach(std::move(capture)));
  }
  void TearDown() override {
    if (HasFailure()) std::printf("transcript:\n%s", sim->TheTranscript().Dump().c_str());
    sim.reset();
  }

  // Sends `packet` as the PC would, in one frame.
  void FromPc(const Bytes& packet) {
    const Bytes frame = Frame(packet, protocol::kModeLastFrame, ++sequence);
    sim->LinkEvents().OnLinkBytes(frame);
  }

  // Lets virtual time pass for `ms`, running the simulator's timers.
  void Run(uint32_t ms) {
    const uint64_t end = platform::sim::Now() + ms;
    while (platform::sim::Now() < end) {
      platform::PumpMessages();
      platform::WaitForMessages(static_cast<uint32_t>(end - platform::sim::Now()));
    }
    platform::PumpMessages();
  }

  // The packets the VCI has sent since the last call.
  std::vector<Bytes> Answers() {
    PacketCollector collector;
    FrameReceiver receiver(collector);
    for (const auto& write : link->writes) receiver.Feed(write);
    link->writes.clear();
    EXPECT_TRUE(collector.errors.empty());
    return collector.packets;
  }

  std::unique_ptr<Simulator> sim;
  CaptureLink* link = nullptr;
  uint8_t sequence = 0;
};

}  // namespace vci_sim::test
