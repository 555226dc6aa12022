// The Linux driver end to end: libNOXA32_WL.so loaded by path as a host loads it, on the posix
// backend, against the vci-sim program over real loopback sockets and in real time. Each test runs
// in a process of its own (CTest runs them one per process), on ports of its own.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dissector.h"
#include "integration_setup.h"
#include "passthru_host/driver.h"
#include "platform/clock.h"

namespace {

using integration::kRequests;

// Bounds for real time on a loaded machine; a healthy run takes a fraction of them.
constexpr uint32_t kAnswersWithinMs = 10000;
constexpr uint32_t kReadSliceMs = 2000;
constexpr uint32_t kWriteTimeoutMs = 1000;

class EndToEnd : public integration::DriverTest {
 protected:
  std::string Tcp() const { return settings_.Tcp(); }

  // Opens on transport `comm_type` and connects ISO 15765.
  void Open(int16_t comm_type) {
    ASSERT_EQ(Api().KovSetVCICommType(comm_type), static_cast<uint32_t>(comm_type));
    ASSERT_EQ(Api().PassThruOpen(&device_), STATUS_NOERROR) << LastError();
  }
  void Connect() {
    ASSERT_EQ(Api().PassThruConnect(ISO15765, 0, &channel_), STATUS_NOERROR) << LastError();
  }
  void OpenAndConnect(int16_t comm_type) {
    ASSERT_NO_FATAL_FAILURE(Open(comm_type));
    ASSERT_NO_FATAL_FAILURE(Connect());
  }

  // The three requests of kRequests, written in one call.
  uint32_t WriteRequests() {
    for (std::size_t i = 0; i < kRequests.size(); ++i) {
      messages_[i] = integration::RequestRecord(kRequests[i]);
    }
    uint32_t count = kRequests.size();
    return Api().PassThruWriteMsgs(channel_, messages_.data(), &count, kWriteTimeoutMs);
  }

  // Reads until the answers to all three requests are in, in any order, then checks them.
  void ExpectAnswers() {
    std::array<bool, kRequests.size()> answered{};
    std::size_t answers = 0;
    const uint32_t start = platform::TickCount();
    while (answers < kRequests.size() && platform::TickCount() - start < kAnswersWithinMs) {
      uint32_t count = kRequests.size();
      const uint32_t status =
          Api().PassThruReadMsgs(channel_, messages_.data(), &count, kReadSliceMs);
      if (status == ERR_TIMEOUT) continue;
      ASSERT_EQ(status, STATUS_NOERROR) << LastError();
      for (uint32_t i = 0; i < count; ++i) {
        const PASSTHRU_MSG& m = messages_[i];
        const std::string bytes = integration::Hex(m.Data, m.DataSize);
        const integration::Request* request = integration::AnsweredRequest(m);
        ASSERT_NE(request, nullptr) << "an answer to no request: " << bytes;
        EXPECT_EQ(bytes, integration::AnswerText(*request));
        const std::size_t r = request - kRequests.data();
        EXPECT_FALSE(answered[r]) << "a second answer: " << bytes;
        answered[r] = true;
        ++answers;
      }
    }
    EXPECT_EQ(answers, kRequests.size()) << "answers within " << kAnswersWithinMs << " ms";
  }

  void DisconnectAndClose() {
    EXPECT_EQ(Api().PassThruDisconnect(channel_), STATUS_NOERROR) << LastError();
    EXPECT_EQ(Api().PassThruClose(device_), STATUS_NOERROR) << LastError();
  }

  // Starts vci-sim on a pseudo-terminal pair whose far end is the driver's serial port 1.
  void StartOnSerialLine() {
    ASSERT_TRUE(sim_->Start("--pty", integration::kVehicle));
    const std::string far_end = sim_->FirstLine();
    ASSERT_FALSE(far_end.empty()) << sim_->Log();
    std::filesystem::create_symlink(far_end, settings_.SerialDevice());
  }
  // Starts vci-sim on UDP beside the PC's socket, with `arguments` more, and loads the driver
  // again so that it reads the VCI's address.
  void StartOnUdp(const std::string& arguments) {
    ASSERT_TRUE(sim_->StartOnUdp(settings_.udp_port, arguments, integration::kVehicle))
        << sim_->Log();
    driver_.Unload();
    ASSERT_TRUE(driver_.Load(NOXA_DRIVER_LIBRARY)) << driver_.Error();
  }
  // Starts vci-sim as the VCI's USB device under the test's device folder.
  void StartAsUsbDevice() {
    ASSERT_TRUE(sim_->Start("--usb-root " + settings_.UsbRoot(), integration::kVehicle));
    ASSERT_FALSE(sim_->FirstLine().empty()) << sim_->Log();
  }
  // The device commands of a session: the firmware text and the link test.
  void DeviceCommands() {
    char text[4497] = {};
    float number = 0;
    EXPECT_EQ(Api().KovFWVersion(text, &number), STATUS_NOERROR) << LastError();
    EXPECT_EQ(Api().KovVciCommTest(64), STATUS_NOERROR) << LastError();
  }

  uint32_t device_ = 0;
  uint32_t channel_ = 0;
  std::array<PASSTHRU_MSG, kRequests.size()> messages_{};
};

TEST_F(EndToEnd, TcpOpenConnectWriteThreeReadTheAnswersDisconnectClose) {
  ASSERT_TRUE(sim_->Start(Tcp(), integration::kVehicle));
  ASSERT_NO_FATAL_FAILURE(OpenAndConnect(2));
  ASSERT_EQ(WriteRequests(), STATUS_NOERROR) << LastError();
  ASSERT_NO_FATAL_FAILURE(ExpectAnswers());
  DisconnectAndClose();
}

// The PC's socket takes the UDP port on every address; the VCI its own port on 127.0.0.1.
TEST_F(EndToEnd, UdpOpenConnectWriteThreeReadTheAnswersDisconnectClose) {
  ASSERT_NO_FATAL_FAILURE(StartOnUdp(""));
  ASSERT_NO_FATAL_FAILURE(OpenAndConnect(3));
  ASSERT_EQ(WriteRequests(), STATUS_NOERROR) << LastError();
  ASSERT_NO_FATAL_FAILURE(ExpectAnswers());
  DisconnectAndClose();
}

TEST_F(EndToEnd, SerialOpenConnectWriteThreeReadTheAnswersDeviceCommandsClose) {
  ASSERT_NO_FATAL_FAILURE(StartOnSerialLine());
  ASSERT_NO_FATAL_FAILURE(OpenAndConnect(1));
  ASSERT_EQ(WriteRequests(), STATUS_NOERROR) << LastError();
  ASSERT_NO_FATAL_FAILURE(ExpectAnswers());
  DeviceCommands();
  DisconnectAndClose();
  // The port was closed with the device: a second session opens it again.
  ASSERT_NO_FATAL_FAILURE(OpenAndConnect(1));
  DisconnectAndClose();
}

TEST_F(EndToEnd, UsbOpenConnectWriteThreeReadTheAnswersDeviceCommandsClose) {
  ASSERT_NO_FATAL_FAILURE(StartAsUsbDevice());
  ASSERT_NO_FATAL_FAILURE(OpenAndConnect(4));
  EXPECT_EQ(Api().KovCheckVCIUSB(), STATUS_NOERROR);
  ASSERT_EQ(WriteRequests(), STATUS_NOERROR) << LastError();
  ASSERT_NO_FATAL_FAILURE(ExpectAnswers());
  DeviceCommands();
  DisconnectAndClose();
}

// The entries of a folder of /proc/self: the process's threads, or its descriptors.
size_t EntriesOf(const char* folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// Every open starts the port's reader thread and every close ends it: after many sessions the
// process has the threads and descriptors it had after the first one.
TEST_F(EndToEnd, SerialOpenCloseCyclesLeaveNoThreadOrDescriptorBehind) {
  ASSERT_NO_FATAL_FAILURE(StartOnSerialLine());
  ASSERT_NO_FATAL_FAILURE(Open(1));
  ASSERT_EQ(Api().PassThruClose(device_), STATUS_NOERROR);
  const size_t threads = EntriesOf("/proc/self/task");
  const size_t descriptors = EntriesOf("/proc/self/fd");
  for (int cycle = 0; cycle < 100; ++cycle) {
    ASSERT_EQ(Api().PassThruOpen(&device_), STATUS_NOERROR) << "cycle " << cycle << LastError();
    ASSERT_EQ(Api().PassThruClose(device_), STATUS_NOERROR);
  }
  EXPECT_EQ(EntriesOf("/proc/self/task"), threads);
  EXPECT_EQ(EntriesOf("/proc/self/fd"), descriptors);
  // The port still works after them.
  ASSERT_NO_FATAL_FAILURE(OpenAndConnect(1));
  DeviceCommands();
  DisconnectAndClose();
}

// A host that unloads the driver with the port open and loads it again: the unload ends the
// port's reader, and the new driver opens the port again.
TEST_F(EndToEnd, UnloadWithTheSerialPortOpenAndLoadAgain) {
  ASSERT_NO_FATAL_FAILURE(StartOnSerialLine());
  ASSERT_NO_FATAL_FAILURE(Open(1));
  const size_t threads = EntriesOf("/proc/self/task");
  driver_.Unload();
  EXPECT_LT(EntriesOf("/proc/self/task"), threads) << "the reader outlived the unload";
  ASSERT_TRUE(driver_.Load(NOXA_DRIVER_LIBRARY)) << driver_.Error();
  ASSERT_NO_FATAL_FAILURE(OpenAndConnect(1));
  DeviceCommands();
  DisconnectAndClose();
}

// The same for the USB device, whose open waits for its start-up timers: fewer cycles.
TEST_F(EndToEnd, UsbOpenCloseCyclesLeaveNoThreadOrDescriptorBehind) {
  ASSERT_NO_FATAL_FAILURE(StartAsUsbDevice());
  ASSERT_NO_FATAL_FAILURE(Open(4));
  ASSERT_EQ(Api().PassThruClose(device_), STATUS_NOERROR);
  const size_t threads = EntriesOf("/proc/self/task");
  const size_t descriptors = EntriesOf("/proc/self/fd");
  for (int cycle = 0; cycle < 10; ++cycle) {
    ASSERT_EQ(Api().PassThruOpen(&device_), STATUS_NOERROR) << "cycle " << cycle << LastError();
    ASSERT_EQ(Api().PassThruClose(device_), STATUS_NOERROR);
  }
  EXPECT_EQ(EntriesOf("/proc/self/task"), threads);
  EXPECT_EQ(EntriesOf("/proc/self/fd"), descriptors);
}

// The device goes (vci-sim ends) while the host waits in a read: the read ends within its wait,
// and the commands then report the link down.
TEST_F(EndToEnd, UsbDeviceUnpluggedDuringARead) {
  ASSERT_NO_FATAL_FAILURE(StartAsUsbDevice());
  ASSERT_NO_FATAL_FAILURE(OpenAndConnect(4));
  std::thread unplug([this] {
    platform::Sleep(500);
    sim_->Stop();
  });
  uint32_t count = 1;
  const uint32_t start = platform::TickCount();
  const uint32_t status = Api().PassThruReadMsgs(channel_, messages_.data(), &count, 3000);
  const uint32_t took = platform::TickCount() - start;
  unplug.join();
  EXPECT_NE(status, STATUS_NOERROR);
  EXPECT_LT(took, 10000u) << "the read outlived its wait";
  uint32_t serial[2] = {};
  EXPECT_EQ(Api().KovReadSerial(serial), ERR_DEVICE_NOT_CONNECTED) << LastError();
  EXPECT_EQ(Api().KovCheckVCIUSB(), ERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(Api().PassThruClose(device_), STATUS_NOERROR);
}

// The VCI sends the first bytes of its write confirmation, then drops the connection. The write
// fails (the driver reports the answer that never came, or the lost connection); after the VCI
// has come back, a new open works end to end again.
TEST_F(EndToEnd, VciDropsTheConnectionMidPacket) {
  // Pieces of 5 bytes, 300 ms apart, so a frame takes several pieces; the connection ends after
  // the fifth packet from the PC (connect, link test, the three of the write), right after the
  // confirmation's first piece went out.
  ASSERT_TRUE(
      sim_->Start(Tcp(), std::string(integration::kVehicle) +
                             "link split 5 300\nlink close-after 5\nlink reconnect-delay 500\n"));
  ASSERT_NO_FATAL_FAILURE(OpenAndConnect(2));
  ASSERT_EQ(Api().KovVciCommTest(16), STATUS_NOERROR) << LastError();
  const uint32_t status = WriteRequests();
  EXPECT_NE(status, STATUS_NOERROR) << "a write whose confirmation was cut";
  EXPECT_EQ(Api().PassThruClose(device_), STATUS_NOERROR);

  ASSERT_EQ(Api().PassThruOpen(&device_), STATUS_NOERROR)
      << "open after the VCI came back: " << LastError();
  ASSERT_EQ(Api().PassThruConnect(ISO15765, 0, &channel_), STATUS_NOERROR) << LastError();
  ASSERT_EQ(WriteRequests(), STATUS_NOERROR) << LastError();
  ASSERT_NO_FATAL_FAILURE(ExpectAnswers());
  DisconnectAndClose();
}

// A session captured by vci-sim --pcap and read back by tshark with the link's dissector: open,
// connect (whose first answer goes out with a bad checksum and is sent again), the write of the
// three requests, their answers read, a file sent to the VCI and one received from it. The VCI
// sends frames of at most 300 data bytes written in pieces of 100, so its packets span frames and
// its frames span TCP segments; the PC's file chunk of 4508 bytes spans five frames.
TEST_F(EndToEnd, TcpSessionCapturedAndDecodedByTheDissector) {
  const auto tshark = integration::FindTshark();
  if (!tshark) GTEST_SKIP() << "tshark is missing (scripts/setup installs it)";
  constexpr std::size_t kReceivedSize = 1500;  // two chunks of 1000 and 500 bytes
  std::string scenario = std::string(integration::kVehicle) +
                         "frame-size 300\nchunk-size 1000\nchunk-pace 5\n"
                         "fault 0x1000 twice\nlink corrupt-checksum 1\nlink split 100 0\n"
                         "file LOG.BIN 0x77";
  for (std::size_t i = 0; i < kReceivedSize; ++i) {
    const auto byte = static_cast<uint8_t>(i);
    scenario += ' ' + integration::Hex(&byte, 1);
  }
  const std::string capture = settings_.folder + "/session.pcap";
  ASSERT_TRUE(sim_->Start(Tcp() + " --pcap " + capture, scenario + "\n"));

  ASSERT_NO_FATAL_FAILURE(OpenAndConnect(2));
  ASSERT_EQ(WriteRequests(), STATUS_NOERROR) << LastError();
  ASSERT_NO_FATAL_FAILURE(ExpectAnswers());
  char sent_name[25] = "SENT.BIN";
  std::vector<uint8_t> chunk(4496, 0x5A);
  ASSERT_EQ(Api().KovSendFileOpen(sent_name, 7), STATUS_NOERROR) << LastError();
  ASSERT_EQ(Api().KovSendFile(static_cast<uint32_t>(chunk.size()), chunk.data()), STATUS_NOERROR)
      << LastError();
  ASSERT_EQ(Api().KovSendFileClose(), STATUS_NOERROR) << LastError();
  char received_name[25] = "LOG.BIN";
  uint32_t word = 0;
  ASSERT_EQ(Api().KovReceiveFileOpen(received_name, &word), STATUS_NOERROR) << LastError();
  std::size_t received = 0;
  while (received < kReceivedSize) {
    uint32_t length = 0;
    ASSERT_EQ(Api().KovReceiveFile(0, chunk.data(), &length), STATUS_NOERROR) << LastError();
    received += length;
  }
  ASSERT_EQ(Api().KovReceiveFileClose(), STATUS_NOERROR) << LastError();
  DisconnectAndClose();
  sim_->Stop();

  const auto d = integration::Dissect(
      *tshark, capture, "-o noxalink.tcp_ports:" + std::to_string(settings_.tcp_port));
  ASSERT_EQ(d.status, 0) << d.output.substr(0, 2000);
  for (const char* absent :
       {"Lua Error", "noxalink.internal", "noxalink.frame.seq_gap", "noxalink.frame.malformed",
        "noxalink.packet.malformed", "noxalink.outside", "ip.checksum_bad", "tcp.checksum_bad",
        "tcp.analysis.lost_segment", "tcp.analysis.ack_lost_segment"}) {
    EXPECT_EQ(d.output.find(absent), std::string::npos) << absent;
  }

  // The one corrupted frame: the first the VCI sent, dropped as the receiver drops it.
  std::size_t bad_frames = 0;
  for (const auto& frame : d.frames) {
    if (frame.Field("noxalink.frame.checksum.status") == "1") continue;
    ++bad_frames;
    EXPECT_EQ(frame.Field("noxalink.direction"), "0");
    EXPECT_TRUE(frame.Has("noxalink.frame.bad_checksum"));
    EXPECT_FALSE(frame.Has("noxalink.frame.packet_in")) << "a dropped frame completed a packet";
  }
  EXPECT_EQ(bad_frames, 1u);

  // Every packet named, with a good CheckSum, and each answer paired with its request both ways.
  for (const auto& packet : d.packets) {
    EXPECT_EQ(packet.label.find("unknown"), std::string::npos) << packet.label;
    EXPECT_EQ(packet.Field("noxalink.packet.checksum.status"), "1") << packet.label;
    const std::string request_in = packet.Field("noxalink.packet.request_in");
    if (request_in.empty()) continue;
    EXPECT_TRUE(packet.Has("noxalink.packet.response_time")) << packet.label;
    bool found = false;
    for (const auto& request : d.packets) {
      found |=
          std::to_string(request.record) == request_in &&
          request.Field("noxalink.packet.response_in") == std::to_string(packet.record) &&
          request.Field("noxalink.packet.function") == packet.Field("noxalink.packet.function");
    }
    EXPECT_TRUE(found) << packet.label << " in " << packet.record << ": no request in "
                       << request_in << " that names it as its answer";
  }

  // The packets expected, in this order among the others (link tests, the VCI's second answer).
  struct Expected {
    const char* function;
    const char* direction;  // "1" PC to VCI, "0" VCI to PC
    const char* pairing;    // the field that pairs it, or "" for a packet nobody answers
    std::vector<std::pair<std::string, std::string>> fields;
  };
  const auto shown_bytes = [](std::string text) {  // "00 00 07 E8" as PDML shows it
    for (char& c : text) c = c == ' ' ? ':' : static_cast<char>(std::tolower(c));
    return text;
  };
  const auto data_of = [&](const integration::Request& r) {
    return shown_bytes(integration::AnswerText(r));
  };
  const auto request_data = [&](uint8_t pid) {
    return shown_bytes("00 00 07 DF 01 " + integration::Hex(&pid, 1));
  };
  const std::vector<Expected> expected = {
      {"0x1000", "1", "noxalink.packet.response_in", {{"noxalink.protocol", "0x00000006"}}},
      {"0x1000", "0", "noxalink.packet.request_in", {{"noxalink.result", "0x00"}}},
      {"0x1003",
       "1",
       "",
       {{"noxalink.packet.current_frame", "2"},
        {"noxalink.protocol", "0x00000006"},
        {"noxalink.msg.id", "0x000007df"},
        {"noxalink.msg.data", request_data(kRequests[0].pid)}}},
      {"0x1003", "1", "", {{"noxalink.packet.current_frame", "1"}}},
      {"0x1003", "1", "noxalink.packet.response_in", {{"noxalink.packet.current_frame", "0"}}},
      {"0x1003", "0", "noxalink.packet.request_in", {{"noxalink.result", "0x00"}}},
      {"0x1002",
       "0",
       "",
       {{"noxalink.protocol", "0x00000006"},
        {"noxalink.msg.rx_status.tx_msg_type", "0"},
        {"noxalink.msg.rx_status.can_29bit_id", "0"},
        {"noxalink.msg.id", "0x000007e8"},
        {"noxalink.msg.data", data_of(kRequests[0])}}},
      {"0x1002", "0", "", {{"noxalink.msg.data", data_of(kRequests[1])}}},
      {"0x1002", "0", "", {{"noxalink.msg.data", data_of(kRequests[2])}}},
      {"0x1201", "1", "noxalink.packet.response_in", {{"noxalink.file.name", "SENT.BIN"}}},
      {"0x1201", "0", "noxalink.packet.request_in", {}},
      {"0x1202",
       "1",
       "noxalink.packet.response_in",
       {{"noxalink.packet.length", "4508"},
        {"noxalink.packet.frame_count", "5"},
        {"noxalink.file.length", "4496"}}},
      {"0x1202", "0", "noxalink.packet.request_in", {}},
      {"0x1203", "1", "noxalink.packet.response_in", {}},
      {"0x1204", "1", "noxalink.packet.response_in", {{"noxalink.file.name", "LOG.BIN"}}},
      {"0x1204",
       "0",
       "noxalink.packet.request_in",
       {{"noxalink.result", "0x00"}, {"noxalink.file.size", "1500"}}},
      {"0x1205",
       "0",
       "",
       {{"noxalink.packet.frame_count", "4"},
        {"noxalink.file.length", "1000"},
        {"noxalink.file.chunk_status", "0"}}},
      {"0x1205",
       "0",
       "",
       {{"noxalink.packet.frame_count", "2"},
        {"noxalink.file.length", "500"},
        {"noxalink.file.chunk_status", "1"}}},
      {"0x1206", "1", "noxalink.packet.response_in", {}},
      {"0x1001", "1", "", {}},
  };
  std::size_t next = 0;
  for (const auto& packet : d.packets) {
    if (next == expected.size()) break;
    const Expected& e = expected[next];
    if (packet.Field("noxalink.packet.function") != e.function ||
        packet.Field("noxalink.direction") != e.direction) {
      continue;
    }
    ++next;
    SCOPED_TRACE(packet.label + " in record " + std::to_string(packet.record));
    if (*e.pairing != '\0') {
      EXPECT_TRUE(packet.Has(e.pairing)) << e.pairing;
    } else {
      EXPECT_FALSE(packet.Has("noxalink.packet.request_in"));
    }
    for (const auto& [name, value] : e.fields) EXPECT_EQ(packet.Field(name), value) << name;
  }
  EXPECT_EQ(next, expected.size())
      << "not found: " << expected[next].function << " " << expected[next].direction;
}

// A UDP session captured: each datagram one record between the two sockets' real ports, the
// PC's port named in the preference, so that the direction and the pairs come out right.
TEST_F(EndToEnd, UdpSessionCapturedAndDecodedByTheDissector) {
  const auto tshark = integration::FindTshark();
  if (!tshark) GTEST_SKIP() << "tshark is missing (scripts/setup installs it)";
  const std::string capture = settings_.folder + "/session.pcap";
  ASSERT_NO_FATAL_FAILURE(StartOnUdp("--pcap " + capture));
  ASSERT_NO_FATAL_FAILURE(OpenAndConnect(3));
  ASSERT_EQ(WriteRequests(), STATUS_NOERROR) << LastError();
  ASSERT_NO_FATAL_FAILURE(ExpectAnswers());
  DisconnectAndClose();
  sim_->Stop();

  const auto d = integration::Dissect(
      *tshark, capture, "-o noxalink.udp_ports:" + std::to_string(settings_.udp_port));
  ASSERT_EQ(d.status, 0) << d.output.substr(0, 2000);
  for (const char* absent : {"Lua Error", "noxalink.internal", "_ws.expert", "udp.checksum_bad"}) {
    EXPECT_EQ(d.output.find(absent), std::string::npos) << absent;
  }
  std::map<std::string, std::size_t> seen;  // "0x1000 1 paired"
  for (const auto& packet : d.packets) {
    const bool paired =
        packet.Has("noxalink.packet.request_in") || packet.Has("noxalink.packet.response_in");
    ++seen[packet.Field("noxalink.packet.function") + " " + packet.Field("noxalink.direction") +
           (paired ? " paired" : "")];
  }
  EXPECT_EQ(seen["0x1000 1 paired"], 1u);
  EXPECT_EQ(seen["0x1000 0 paired"], 1u);
  EXPECT_EQ(seen["0x1003 1"], 2u);
  EXPECT_EQ(seen["0x1003 1 paired"], 1u);
  EXPECT_EQ(seen["0x1003 0 paired"], 1u);
  EXPECT_EQ(seen["0x1002 0"], kRequests.size());
  EXPECT_EQ(seen["0x1001 1"], 1u);
}

}  // namespace
