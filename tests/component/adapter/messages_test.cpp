// The adapter's connection, its filter, reads and writes through the registered library: what
// the host called, what the library was given (its record of calls) and what came back.
#include "channel_fixture.h"
#include "platform/clock.h"

namespace adapter::test {
namespace {

TEST_F(AdapterMessagesTest, ConnectAndDisconnectKeepTheFilterState) {
  const uint32_t channel = Connect(0x20);
  EXPECT_EQ(channel, 1u);
  // The host's pattern for a request to 0x7E0 leaves a flow-control filter for the answer.
  PASSTHRU_MSG pattern{};
  pattern.DataSize = 4;
  pattern.Data[2] = 0x07;
  pattern.Data[3] = 0xE0;
  uint32_t filter = 0;
  EXPECT_EQ(PassThruStartMsgFilter(channel, PASS_FILTER, &pattern, &pattern, nullptr, &filter),
            STATUS_NOERROR);
  EXPECT_EQ(filter, 1u) << "the library's filter";
  // A second connect stops that filter on the old channel first.
  EXPECT_EQ(Connect(0x20), 2u);
  EXPECT_EQ(PassThruDisconnect(2), STATUS_NOERROR);
  EXPECT_EQ(TakeCalls(),
            "PassThruOpen(NULL)\nPassThruConnect(1, 32, 0, 0)\n"
            "PassThruStartMsgFilter(1, 3, flow control)\nPassThruStopMsgFilter(1, 1)\n"
            "PassThruConnect(1, 32, 0, 0)\nPassThruDisconnect(2)\n");
  // The library refuses: the channel stays as it was and the host gets its code.
  script_("fail PassThruConnect 0x14");
  uint32_t other = 77;
  EXPECT_EQ(PassThruConnect(0x20, 0, &other), ERR_CHANNEL_IN_USE);
  EXPECT_EQ(other, 77u);
  EXPECT_EQ(PassThruStopMsgFilter(1, 1), STATUS_NOERROR) << "the library's answer stays inside";

  PassThruClose(device_);
  EXPECT_EQ(PassThruConnect(0x20, 0, &other), ERR_DEVICE_NOT_CONNECTED) << "no library bound";
  EXPECT_EQ(PassThruStartMsgFilter(1, PASS_FILTER, &pattern, &pattern, nullptr, &filter),
            ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(PassThruStopMsgFilter(1, 1), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(PassThruDisconnect(1), ERR_DEVICE_NOT_CONNECTED);
  const std::string log = LogText();
  EXPECT_TRUE(HasLine(log, "PassThruConnect ProtocolID 20, Flags 0, returned Channel 1\r\n"));
  EXPECT_TRUE(HasLine(log, "PassThruConnect- Error\r\n"));
  EXPECT_TRUE(HasLine(log, "PassThruStartMsgFilter\r\n"));
  EXPECT_TRUE(HasLine(log, "PassThruDisconnect\r\n"));
}

TEST_F(AdapterMessagesTest, ObdRequestAndAnswerPastEchoesIndicationsAndConfirmations) {
  const uint32_t channel = Connect(0x20);
  script_("reset\necho on\nindication on\nconfirmation on");
  // Short form: identifier, a byte that is not sent, the request.
  ASSERT_EQ(Write(channel, 0x20, {0x07, 0xE0, 0x02, 0x01, 0x0C}), STATUS_NOERROR);
  const std::string calls = TakeCalls();
  EXPECT_NE(calls.find("PassThruIoctl(1, 8)\nPassThruWriteMsgs(1, 1, 100)\n"
                       "  message 6 64: 00 00 07 E0 01 0C\n"),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find("PassThruStartMsgFilter(1, 3, flow control)"), std::string::npos);
  // Each written message comes back as its echo and confirmation, the answer's indication and the
  // answer; a host with room for several gets them from one library read.
  const Bytes speed_request = {0x00, 0x00, 0x07, 0xE0, 0x01, 0x0C};
  const Bytes speed = {0x07, 0xE8, 0x41, 0x0C, 0x1A, 0xF8};
  // A functional request, answered by both control units.
  const Bytes pids_request = {0x00, 0x00, 0x07, 0xDF, 0x01, 0x00};
  const Bytes engine_pids = {0x07, 0xE8, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11};
  const Bytes gearbox_pids = {0x07, 0xE9, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11};
  struct Case {
    const char* name;
    uint32_t (*read)(uint32_t, PASSTHRU_MSG*, uint32_t*, uint32_t);
    uint32_t room;
    Bytes request;
    std::vector<std::vector<Bytes>> reads;  // the records of each read until the buffer is empty
  };
  const Case cases[] = {
      {"read", PassThruReadMsgs, 1, speed_request, {{speed}}},
      {"ECU read", PassThruReadMsgsECU, 1, speed_request, {{speed}}},
      {"VCI-buffer read", PassThruReadMsgsVCIBuffer, 1, speed_request, {{speed}}},
      // What is skipped among the records of one read is removed, the answer moves up.
      {"read with room for eight", PassThruReadMsgs, 8, speed_request, {{speed}}},
      {"ECU read with room for eight", PassThruReadMsgsECU, 8, speed_request, {{speed}}},
      // Every record of the read in the host's form.
      {"read of both answers", PassThruReadMsgs, 8, pids_request, {{engine_pids, gearbox_pids}}},
      {"ECU read of both answers",
       PassThruReadMsgsECU,
       8,
       pids_request,
       {{engine_pids, gearbox_pids}}},
      // One message a read, whatever the room, and the host's count says so.
      {"VCI-buffer read of both answers",
       PassThruReadMsgsVCIBuffer,
       8,
       pids_request,
       {{engine_pids}, {gearbox_pids}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_("echo on\nindication on\nconfirmation on");
    ASSERT_EQ(Write(channel, 0x20, c.request), STATUS_NOERROR);
    for (const std::vector<Bytes>& records : c.reads) {
      EXPECT_EQ(ReadRecords(c.read, channel, 100, c.room), records);
    }
    uint32_t result = 0;
    EXPECT_TRUE(ReadRecords(c.read, channel, 0, c.room, &result).empty())
        << "nothing else reaches the host";
    EXPECT_EQ(result, ERR_BUFFER_EMPTY);
  }
  const std::string log = LogText();
  EXPECT_TRUE(HasLine(log, "PassThruWriteMsgs Channel 1, Count:1, Msg 07 e0 02 01 0c \r\n"));
  EXPECT_TRUE(HasLine(
      log, "PassThruReadMsgs Channel 1, TimeOut 100, Count:1, Msg 00 00 07 e8 41 0c 1a f8 \r\n"));
  // Each record of a read has its line.
  EXPECT_TRUE(HasLine(log,
                      "PassThruReadMsgs Channel 1, TimeOut 100, Count:2, Msg 00 00 07 e9 41 00 be "
                      "3e b8 11 \r\n"));
  EXPECT_TRUE(HasLine(log, "PassThruReadMsgsECU After Convert: 07 e8 41 0c 1a f8 \r\n"));
  EXPECT_TRUE(HasLine(log, "PassThruReadMsgsECU After Convert: 07 e9 41 00 be 3e b8 11 \r\n"));
  EXPECT_TRUE(HasLine(log, "PassThruReadMsgsVCIBuffer Channel 1, Timeout 0, Error:16\r\n"));
  EXPECT_TRUE(HasLine(log, "PassThruReadMsgs Error Number: 16\r\n"));
}

TEST_F(AdapterMessagesTest, AReadReportsNoMoreMessagesThanTheHostHasRoomFor) {
  const uint32_t channel = Connect(0x20);
  // Echoes too, so that the read past each asks the library again: for the host's room.
  script_("reset\novercount on\necho on");
  for (const auto read : {PassThruReadMsgs, PassThruReadMsgsECU, PassThruReadMsgsVCIBuffer}) {
    ASSERT_EQ(Write(channel, 0x20, {0x00, 0x00, 0x07, 0xE0, 0x01, 0x0C}), STATUS_NOERROR);
    PASSTHRU_MSG records[2] = {};
    uint32_t count = 1;
    EXPECT_EQ(read(channel, records, &count, 100), STATUS_NOERROR);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(records[1].DataSize, 0u) << "the record past the host's room is left alone";
  }
  // Nor a write more than the one message it sends.
  PASSTHRU_MSG request{};
  request.ProtocolID = 0x20;
  request.DataSize = 6;
  std::memcpy(request.Data, "\x00\x00\x07\xE0\x01\x0C", 6);
  uint32_t count = 1;
  EXPECT_EQ(PassThruWriteMsgs(channel, &request, &count, 100), STATUS_NOERROR);
  EXPECT_EQ(count, 1u);
}

TEST_F(AdapterMessagesTest, ASuccessWithoutAMessageEndsTheReadWithACountOfZero) {
  // A stale skipped status in the host's record once made the adapter read again for good.
  for (const uint32_t protocol : {0x20u, 0x16u}) {
    const uint32_t channel = Connect(protocol);
    script_("reset\nidle on");
    for (const auto read : {PassThruReadMsgs, PassThruReadMsgsECU, PassThruReadMsgsVCIBuffer}) {
      PASSTHRU_MSG record{};
      record.RxStatus = TX_MSG_TYPE;
      uint32_t count = 1;
      EXPECT_EQ(read(channel, &record, &count, 100), STATUS_NOERROR);
      EXPECT_EQ(count, 0u) << "no record the library did not write";
    }
    // A CAN answer's drain ends at the first success without a message.
    script_("idle off");
    ASSERT_EQ(Write(channel, protocol, {0x00, 0x00, 0x07, 0xDF, 0x01, 0x0C}), STATUS_NOERROR);
    script_("idle on");
    EXPECT_FALSE(Read(PassThruReadMsgs, channel, 100).empty());
    PassThruDisconnect(channel);
  }
}

TEST_F(AdapterMessagesTest, AReceivedRecordBeyondTheRecordsRoomAnswersInvalidMessage) {
  // A host that trusted such a DataSize would read past the record; the CAN family and the rest
  // are refused alike.
  struct Case {
    const char* name;
    uint32_t protocol;
    Bytes request;
  };
  const Case cases[] = {
      {"K-line", kKLine, kKLineRequest},
      {"ISO 15765", 0x20, {0x00, 0x00, 0x07, 0xE0, 0x01, 0x0C}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t channel = Connect(c.protocol);
    for (const auto read : {PassThruReadMsgs, PassThruReadMsgsECU, PassThruReadMsgsVCIBuffer}) {
      script_("reset");
      ASSERT_EQ(Write(channel, c.protocol, c.request), STATUS_NOERROR);
      script_("oversize on");
      uint32_t result = 0;
      EXPECT_TRUE(ReadRecords(read, channel, 100, 2, &result).empty());
      EXPECT_EQ(result, ERR_INVALID_MSG);
    }
    PassThruDisconnect(channel);
  }
  const std::string log = LogText();
  EXPECT_TRUE(HasLine(log, "PassThruReadMsgs Error:ERR_INVALID_MSG\r\n"));
  EXPECT_TRUE(HasLine(log, "PassThruReadMsgsVCIBuffer Error:ERR_INVALID_MSG\r\n"));
}

TEST_F(AdapterMessagesTest, ReadsAreCappedAtFiveSecondsAndTheLogShowsTheHostsTimeOut) {
  const uint32_t channel = Connect(kKLine);
  // The library answers at once, so that only the time-out it was given shows.
  script_("reset\nfail PassThruReadMsgs 9");
  uint32_t result = 0;
  EXPECT_TRUE(Read(PassThruReadMsgs, channel, 10000, &result).empty());
  EXPECT_EQ(result, ERR_TIMEOUT);
  EXPECT_TRUE(Read(PassThruReadMsgsECU, channel, 10000).empty()) << "not capped";
  EXPECT_EQ(TakeCalls(), "PassThruReadMsgs(1, 1, 5000)\nPassThruReadMsgs(1, 1, 10000)\n");
  // The VCI-buffer read passes a count of its own and leaves the host's.
  uint32_t count = 3;
  EXPECT_EQ(PassThruReadMsgsVCIBuffer(channel, &message_, &count, 0), ERR_BUFFER_EMPTY);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(TakeCalls(), "PassThruReadMsgs(1, 1, 0)\n");
  const std::string log = LogText();
  EXPECT_TRUE(HasLine(log, "PassThruReadMsgs Error Number: 9\r\n"));
  EXPECT_TRUE(HasLine(log, "PassThruReadMsgs Channel 1, Timeout 10000, Error:9\r\n"));
}

TEST_F(AdapterMessagesTest, ReadsArePacedAfterWrites) {
  struct Case {
    const char* name;
    uint32_t protocol;
    Bytes request;
    uint32_t (*read)(uint32_t, PASSTHRU_MSG*, uint32_t*, uint32_t);
    uint32_t paced_ms;
  };
  const Case cases[] = {
      {"K-line read", kKLine, kKLineRequest, PassThruReadMsgs, 45},
      {"ISO 15765 read", 0x20, {0x00, 0x00, 0x07, 0xE0, 0x01, 0x0C}, PassThruReadMsgs, 0},
      {"ECU read", 0x20, {0x00, 0x00, 0x07, 0xE0, 0x01, 0x0C}, PassThruReadMsgsECU, 20},
      {"VCI-buffer read", kKLine, kKLineRequest, PassThruReadMsgsVCIBuffer, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t channel = Connect(c.protocol);
    ASSERT_EQ(Write(channel, c.protocol, c.request), STATUS_NOERROR);
    const uint32_t written = platform::TickCount();
    EXPECT_FALSE(Read(c.read, channel, 0).empty());
    EXPECT_EQ(platform::TickCount() - written, c.paced_ms);
    // Once the window has passed, nothing waits.
    platform::Sleep(50);
    const uint32_t later = platform::TickCount();
    Read(c.read, channel, 0);
    EXPECT_EQ(platform::TickCount() - later, 0u);
    EXPECT_EQ(PassThruDisconnect(channel), STATUS_NOERROR);
  }
}

TEST_F(AdapterMessagesTest, CanConnectionRenumbersAndDrainsWhatFollowsTheAnswer) {
  const uint32_t channel = Connect(0x16);
  script_("reset");
  // A functional OBD-II request: both control units answer.
  ASSERT_EQ(Write(channel, 0x16, {0x07, 0xDF, 0x00, 0x02, 0x01, 0x00}), STATUS_NOERROR);
  const std::string calls = TakeCalls();
  EXPECT_NE(calls.find("PassThruStartMsgFilter(1, 1)\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("  message 5 64: 00 00 07 DF 02 01 00\n"), std::string::npos) << calls;
  uint32_t count = 1;
  ASSERT_EQ(PassThruReadMsgs(channel, &message_, &count, 0), STATUS_NOERROR);
  EXPECT_EQ(Bytes(message_.Data, message_.Data + message_.DataSize),
            (Bytes{0x07, 0xE8, 0x06, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11}));
  EXPECT_EQ(count, 1u) << "the host's count tells what it received";
  EXPECT_EQ(TakeCalls(),
            "PassThruReadMsgs(1, 1, 0)\nPassThruReadMsgs(1, 1, 0)\n"
            "PassThruReadMsgs(1, 1, 0)\n")
      << "the second answer drained, then the empty buffer";
  EXPECT_TRUE(HasLine(LogText(),
                      "PassThruReadMsgs More Msgs for protocol 0x16 Msg 00 00 07 e9 "
                      "06 41 00 be 3e b8 11 \r\n"));
}

TEST_F(AdapterMessagesTest, WritesOutsideTheBoundsAreRefusedAndNothingIsSent) {
  const uint32_t channel = Connect(0x20);
  script_("reset");
  struct Case {
    const char* name;
    Bytes data;
    uint32_t count;
    uint32_t result;
  };
  const Case cases[] = {
      {"zero length", {}, 1, STATUS_NOERROR},
      {"four zero bytes", {0x00, 0x00, 0x00, 0x00, 0x3E}, 1, ERR_INVALID_MSG},
      {"short form below three bytes", {0x07, 0xE0}, 1, ERR_INVALID_MSG},
      {"above 512 bytes", Bytes(513, 0x07), 1, ERR_INVALID_MSG},
      {"count 0", {0x07, 0xE0, 0x02, 0x3E, 0x00}, 0, ERR_NULL_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Write(channel, 0x20, c.data, c.count), c.result);
  }
  uint32_t count = 1;
  EXPECT_EQ(PassThruWriteMsgs(channel, nullptr, &count, 100), ERR_NULL_PARAMETER);
  EXPECT_EQ(PassThruReadMsgs(channel, &message_, nullptr, 100), ERR_NULL_PARAMETER);
  EXPECT_EQ(TakeCalls(), "") << "nothing reached the library";
  // Only the first of several messages is sent, and the count says so.
  script_("silent on");
  EXPECT_EQ(Write(channel, 0x20, {0x07, 0xE0, 0x02, 0x3E, 0x00}, 3), STATUS_NOERROR);
  EXPECT_NE(TakeCalls().find("PassThruWriteMsgs(1, 1, 100)\n"), std::string::npos);
  const std::string log = LogText();
  EXPECT_TRUE(HasLine(log, "PassThruWriteMsgs ZERO Length\r\n"));
  EXPECT_TRUE(HasLine(log, "PassThruWriteMsgs Error:ERR_INVALID_MSG\r\n"));
  EXPECT_TRUE(HasLine(log, "PassThruWriteMsgs Channel 1, Count:3, Msg 07 e0 02 3e 00 \r\n"));
}

TEST_F(AdapterMessagesTest, FailuresOfTheLibraryReachTheHost) {
  const uint32_t channel = Connect(kKLine);
  script_("reset\nfail PassThruIoctl 0x07");
  EXPECT_EQ(Write(channel, kKLine, kKLineRequest), ERR_FAILED)
      << "the receive buffer could not be cleared";
  EXPECT_EQ(TakeCalls(), "PassThruStartMsgFilter(1, 1)\nPassThruIoctl(1, 8)\n");
  script_("fail PassThruWriteMsgs 0x0A");
  EXPECT_EQ(Write(channel, kKLine, kKLineRequest), ERR_INVALID_MSG);
  PassThruClose(device_);
  EXPECT_EQ(Write(channel, kKLine, kKLineRequest), ERR_DEVICE_NOT_CONNECTED);
  uint32_t count = 1;
  EXPECT_EQ(PassThruReadMsgs(channel, &message_, &count, 0), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(PassThruReadMsgsECU(channel, &message_, &count, 0), ERR_DEVICE_NOT_CONNECTED);
  const std::string log = LogText();
  EXPECT_TRUE(HasLine(log, "PassThruWriteMsgs Error DEVICE_STATUS_INACTIVE"));
  EXPECT_TRUE(HasLine(log, "PassThruReadMsgsECU Error DEVICE_STATUS_INACTIVE"));
}

}  // namespace
}  // namespace adapter::test
