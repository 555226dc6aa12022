// The reload of the tests and fuzz targets: after it the driver behaves as one freshly loaded, and
// nothing of an earlier session reaches the next.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "test_support/reload_driver.h"
#include "vci_sim/simulator.h"

namespace driver::testing {
namespace {

// Everything a session shows: the statuses of its calls, the data it read, what crossed the link,
// the world's event trace, the debug output and the error-log lines it added.
struct Session {
  std::vector<uint32_t> statuses;
  Bytes read;
  std::string transcript;
  std::vector<std::string> trace;
  std::vector<std::string> debug_output;
  std::vector<std::string> log_lines;
};

class ReloadTest : public DriverTest {
 protected:
  // Reloads the driver, then opens it on TCP against a simulated VCI, connects ISO 15765, asks
  // for the engine speed and reads the answer, and leaves behind all it can: the device open, the
  // channel connected, a second answer unread in the receive ring, a stop requested.
  Session RunAndLeaveBehind() {
    inside_.reset();
    EXPECT_TRUE(test_support::ReloadDriver());
    inside_.emplace(owner::DriverContext());
    const size_t log_before = LogLines().size();
    Session session;
    {
      vci_sim::Simulator vci;
      EXPECT_TRUE(vci.Start());
      vci.Faults().link.reconnect_delay_ms = 20;
      vci.ConnectTcp(kDriverAddress, kTcpPort);
      KovSetVCICommType(static_cast<int16_t>(link::kCommTcp));
      uint32_t device = 0;
      uint32_t channel = 0;
      session.statuses.push_back(PassThruOpen(&device));
      session.statuses.push_back(PassThruConnect(ISO15765, 0, &channel));
      PASSTHRU_MSG request{};
      request.ProtocolID = ISO15765;
      const uint8_t engine_speed[] = {0x00, 0x00, 0x07, 0xDF, 0x01, 0x0C};
      std::copy(std::begin(engine_speed), std::end(engine_speed), request.Data);
      request.DataSize = sizeof engine_speed;
      uint32_t count = 1;
      session.statuses.push_back(PassThruWriteMsgs(channel, &request, &count, 100));
      PASSTHRU_MSG answer{};
      count = 1;
      session.statuses.push_back(PassThruReadMsgs(channel, &answer, &count, 500));
      session.statuses.push_back(count);
      session.read.assign(answer.Data, answer.Data + std::min(answer.DataSize, 16u));
      count = 1;
      session.statuses.push_back(PassThruWriteMsgs(channel, &request, &count, 100));
      RunFor(200);
      KovTerminateProgram();
      session.transcript = vci.TheTranscript().Dump();
      vci.Disconnect();
    }
    session.trace = platform::sim::Trace();
    session.debug_output = platform::sim::TakeDebugOutput();
    const std::vector<std::string> lines = LogLines();
    session.log_lines.assign(lines.begin() + static_cast<ptrdiff_t>(log_before), lines.end());
    return session;
  }
};

TEST_F(ReloadTest, ASessionAfterTheReloadRunsAsTheFirstDid) {
  const Session first = RunAndLeaveBehind();
  ASSERT_EQ(first.statuses, (std::vector<uint32_t>{STATUS_NOERROR, STATUS_NOERROR, STATUS_NOERROR,
                                                   STATUS_NOERROR, 1u, STATUS_NOERROR}));
  ASSERT_EQ(first.read.size(), 8u);
  EXPECT_EQ(Bytes(first.read.begin(), first.read.begin() + 6),
            (Bytes{0x00, 0x00, 0x07, 0xE8, 0x41, 0x0C}));

  const Session second = RunAndLeaveBehind();
  EXPECT_EQ(second.statuses, first.statuses);
  EXPECT_EQ(second.read, first.read);
  EXPECT_EQ(second.transcript, first.transcript);
  EXPECT_EQ(second.trace, first.trace);
  EXPECT_EQ(second.debug_output, first.debug_output);
  EXPECT_EQ(second.log_lines, first.log_lines);
}

TEST_F(ReloadTest, TheReloadLeavesTheDriverAsAFreshLoadDoes) {
  RunAndLeaveBehind();
  inside_.reset();
  ASSERT_TRUE(test_support::ReloadDriver());
  inside_.emplace(owner::DriverContext());
  EXPECT_EQ(App().m_DeviceOpen, 0u);
  EXPECT_EQ(App().m_ChannelActive, 0u);
  EXPECT_EQ(App().m_StopRequested.load(), 0u);
  EXPECT_EQ(Link().m_VciCommType, link::kCommNone);
  EXPECT_EQ(Link().m_Connected, 0u);
  // Nothing the first session queued or timed is dispatched after the reload's start-up.
  platform::sim::TakeDebugOutput();
  const std::vector<std::string> start_up = platform::sim::Trace();
  RunFor(60000);
  EXPECT_TRUE(platform::sim::TakeDebugOutput().empty());
  EXPECT_EQ(platform::sim::Trace(), start_up);
}

}  // namespace
}  // namespace driver::testing
