// The scripted VCI of the driver's fuzz targets: it connects to the driver's TCP port and answers
// each packet the PC sends with the next reply of a script made from the fuzz input (packets it
// frames correctly, so that the fuzzer gets past the checksums, vehicle messages, raw bytes, a
// dropped connection); and the records, time-outs and identifiers the host calls take from the
// input; and the process set-up and one input's session that the targets share.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "driver/owner/driver.h"
#include "fuzz_world.h"
#include "passthru/j2534.h"
#include "platform/settings.h"
#include "platform/sim.h"
#include "platform/window.h"
#include "protocol/frame.h"
#include "protocol/packet.h"
#include "test_support/reload_driver.h"
#include "test_support/sim_time.h"
#include "vci_sim/frames.h"
#include "vci_sim/link.h"

namespace driver::fuzz {

inline constexpr uint16_t kTcpPort = 40511;
inline constexpr char kDriverAddress[] = "127.0.0.1";
inline constexpr uint32_t kReconnectTimer = 1;
// The VCI tries again soon after a lost connection, then ever more slowly while the driver does
// not listen, so that virtual time passing before an open costs few attempts; the open waits 13 s.
inline constexpr uint32_t kReconnectDelayMs = 20;
inline constexpr uint32_t kReconnectMaxDelayMs = 640;
// The buffers of the version and last-error texts, as the host interface sizes them.
inline constexpr size_t kTextBufferSize = 80;

// The identifiers the driver sends or expects, so that the fuzzer tries them often.
inline constexpr uint16_t kKnownIds[] = {0x0145, 0x1000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1006,
                                         0x1100, 0x1101, 0x1205, 0x1209, 0x1301, 0x1311, 0x1331,
                                         0x2002, 0x2210, 0x2211, 0x3002, 0x3003, 0xE010, 0xE011};
// Ioctl identifiers, those with input or output among them.
inline constexpr uint32_t kIoctls[] = {0x01,    0x02,    0x03,    0x04,    0x05,    0x06,   0x08,
                                       0x11002, 0x11005, 0x11006, 0x11009, 0x1100A, 0x12000};
// The most bytes an ioctl answer can carry behind its identifier and count.
inline constexpr size_t kMaxAnswerBytes = protocol::kMaxPayloadSize - 8;
// Protocols of the connect, among them some whose messages the VCI holds until asked for.
inline constexpr uint32_t kProtocols[] = {0x01, 0x03, 0x04, 0x05, 0x06, 0x18, 0x10001, 0x100040};
inline constexpr uint32_t kTimeouts[] = {0, 1, 50, 500, 1000, 2000, 5000, 12000};

// One reply of the VCI: the bytes it writes, then whether it drops the connection.
struct Reply {
  std::vector<uint8_t> bytes;
  bool drop = false;
};

// The VCI's end: it connects to the driver's TCP port (again after every lost connection), cuts
// the PC's bytes into packets and answers each packet with the next reply of its script.
class ScriptedVci final : public platform::Window,
                          public vci_sim::Link::Events,
                          public vci_sim::FrameReceiver::Sink {
 public:
  ScriptedVci() : link_(*this, kDriverAddress, kTcpPort), receiver_(*this) {}

  bool Start() { return CreateTopLevel() && link_.Open(); }
  void Stop() {
    KillTimer(kReconnectTimer);
    link_.Close();
  }

  std::deque<Reply> script;

  // Sends the replies of the script now, unasked.
  void SendScript() {
    while (!script.empty()) SendNextReply();
  }

  // A packet in frames of at most `frame_data` bytes with consecutive sequence numbers; the
  // frame at `repeated` (when there is one) carries the repeat mark and the sequence number of
  // the frame before it.
  void AppendPacket(std::vector<uint8_t>& out, std::span<const uint8_t> packet, size_t frame_data,
                    size_t repeated) {
    uint8_t frame[protocol::kFrameBufferSize];
    size_t index = 0;
    for (size_t at = 0; at < packet.size() || at == 0; ++index) {
      const size_t slice = std::min(frame_data, packet.size() - at);
      const bool last = at + slice == packet.size();
      uint8_t mode = last ? protocol::kModeLastFrame : 0;
      if (index == repeated) mode |= protocol::kModeRepeatedFrame;
      const uint8_t sequence = index == repeated ? sequence_ : ++sequence_;
      const size_t length = protocol::EncodeFrame(frame, packet.subspan(at, slice), mode, sequence);
      out.insert(out.end(), frame, frame + length);
      at += slice;
      if (last) break;
    }
  }

 private:
  void SendNextReply() {
    const Reply reply = std::move(script.front());
    script.pop_front();
    if (!reply.bytes.empty()) link_.Write(reply.bytes);
    if (reply.drop) {
      link_.Close();
      OnLinkDown();
    }
  }

  void OnLinkUp() override {
    receiver_.Reset();
    reconnect_delay_ms_ = kReconnectDelayMs;
  }
  void OnLinkDown() override {
    SetTimer(kReconnectTimer, reconnect_delay_ms_);
    reconnect_delay_ms_ = std::min(2 * reconnect_delay_ms_, kReconnectMaxDelayMs);
  }
  void OnLinkBytes(std::span<const uint8_t> bytes) override { receiver_.Feed(bytes); }
  void OnLinkWritable() override {}
  void OnPacket(std::span<const uint8_t>) override {
    if (!script.empty()) SendNextReply();
  }
  void OnReceiveError(vci_sim::FrameReceiver::Error) override {}
  void OnTimer(uint32_t id) override {
    KillTimer(id);
    link_.Open();
  }

  vci_sim::TcpLink link_;
  vci_sim::FrameReceiver receiver_;
  uint8_t sequence_ = 0;
  uint32_t reconnect_delay_ms_ = kReconnectDelayMs;
};

enum class Item { kPacket, kVehicleMessage, kRawBytes, kDrop, kMaxValue = kDrop };

// A packet with a function identifier, a header and a payload from the input; its DataLength
// now and then not the length it has.
inline std::vector<uint8_t> PacketFrom(FuzzedDataProvider& input, uint16_t function_id,
                                       std::vector<uint8_t> payload) {
  payload.resize(std::min(payload.size(), protocol::kMaxPayloadSize));
  std::vector<uint8_t> packet(protocol::kPacketHeaderSize + payload.size());
  std::copy(payload.begin(), payload.end(), packet.begin() + protocol::kPacketHeaderSize);
  protocol::FinishPacket(packet, function_id, input.ConsumeIntegral<uint8_t>(), payload.size());
  if (input.ConsumeIntegralInRange(0, 7) == 0) {
    const uint16_t length = input.ConsumeIntegral<uint16_t>();
    packet[0] = static_cast<uint8_t>(length);
    packet[1] = static_cast<uint8_t>(length >> 8);
  }
  return packet;
}

// The payload of a vehicle message: a message record's six fields and its data.
inline std::vector<uint8_t> VehicleMessageFrom(FuzzedDataProvider& input) {
  PASSTHRU_MSG header{};
  header.ProtocolID = input.PickValueInArray(kProtocols);
  header.RxStatus = input.ConsumeIntegral<uint32_t>();
  header.Timestamp = input.ConsumeIntegral<uint32_t>();
  const std::vector<uint8_t> data =
      input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64));
  header.DataSize =
      input.ConsumeBool() ? static_cast<uint32_t>(data.size()) : input.ConsumeIntegral<uint32_t>();
  std::vector<uint8_t> payload(passthru::kMsgHeaderSize);
  std::memcpy(payload.data(), &header, passthru::kMsgHeaderSize);
  payload.insert(payload.end(), data.begin(), data.end());
  return payload;
}

inline Reply ReplyFrom(FuzzedDataProvider& input, ScriptedVci& vci) {
  Reply reply;
  const int items = input.ConsumeIntegralInRange(1, 3);
  for (int i = 0; i < items && !reply.drop; ++i) {
    const Item item = input.ConsumeEnum<Item>();
    if (item == Item::kRawBytes) {
      const std::vector<uint8_t> raw =
          input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 64));
      reply.bytes.insert(reply.bytes.end(), raw.begin(), raw.end());
      continue;
    }
    if (item == Item::kDrop) {
      reply.drop = true;
      continue;
    }
    std::vector<uint8_t> packet;
    if (item == Item::kVehicleMessage) {
      packet = PacketFrom(input, 0x1002, VehicleMessageFrom(input));
    } else {
      const uint16_t id = input.ConsumeBool() ? input.PickValueInArray(kKnownIds)
                                              : input.ConsumeIntegral<uint16_t>();
      packet = PacketFrom(input, id,
                          input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64)));
    }
    const size_t frame_data = input.ConsumeBool()
                                  ? protocol::kMaxFrameDataSize
                                  : input.ConsumeIntegralInRange<size_t>(1, packet.size());
    const size_t repeated = input.ConsumeIntegralInRange(0, 7) == 0
                                ? input.ConsumeIntegralInRange<size_t>(0, 3)
                                : SIZE_MAX;
    vci.AppendPacket(reply.bytes, packet, frame_data, repeated);
  }
  return reply;
}

// Records of a write, with fields from the input; DataSize mostly within the record.
inline std::unique_ptr<PASSTHRU_MSG[]> RecordsFrom(FuzzedDataProvider& input, uint32_t count) {
  auto records = std::make_unique<PASSTHRU_MSG[]>(count);
  for (uint32_t i = 0; i < count; ++i) {
    PASSTHRU_MSG& record = records[i];
    record.ProtocolID = input.PickValueInArray(kProtocols);
    record.TxFlags = input.ConsumeIntegral<uint32_t>();
    const std::vector<uint8_t> data =
        input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 32));
    std::copy(data.begin(), data.end(), record.Data);
    record.DataSize = input.ConsumeIntegralInRange(0, 15) == 0 ? input.ConsumeIntegral<uint32_t>()
                                                               : static_cast<uint32_t>(data.size());
  }
  return records;
}

inline uint32_t TimeoutFrom(FuzzedDataProvider& input) {
  return input.ConsumeBool() ? input.PickValueInArray(kTimeouts)
                             : input.ConsumeIntegralInRange<uint32_t>(0, 20000);
}

// The VCI's script sent now, unasked, and a little time for it to arrive.
inline void SendUnasked(FuzzedDataProvider& input, ScriptedVci& vci) {
  vci.SendScript();
  test_support::RunFor(input.ConsumeIntegralInRange<uint32_t>(0, 100));
}

// Virtual time passing between calls, up to longer than any wait of the driver.
inline void PassTime(FuzzedDataProvider& input) {
  test_support::RunFor(input.ConsumeIntegralInRange<uint32_t>(0, 40000));
}

// The process's settings of a target named `target`: its own c:\ and the driver's TCP port.
inline void UseScriptedWorld(const char* target) {
  UseScratchDriveC(target, "qvci/temp");
  setenv("NOXA_TCP_PORT", std::to_string(kTcpPort).c_str(), 1);
  setenv("NOXA_UDP_PEER", "", 1);
  platform::ReloadSettings();
}

// One input: the driver loaded afresh, `prepare` run, the VCI started; then, until the input runs
// out, a script for the VCI and one `host_call(input, vci)`. The driver is unloaded here as well
// as by the next reload, so that each input frees what it took (the world's trace too) and
// libFuzzer's leak check has no cause to run the input again.
template <typename Prepare, typename HostCall>
void RunSession(FuzzedDataProvider& input, Prepare prepare, HostCall host_call) {
  EmptyScratchDriveC();
  Require(test_support::ReloadDriver(), "driver started");
  {
    // The host's calls and the VCI's socket share the driver's queue, as in the component tests.
    const platform::MessageContext::Scope inside(owner::DriverContext());
    owner::CurrentDriver()->trace.SetFlag(input.ConsumeBool() ? 1 : 0);
    prepare();
    ScriptedVci vci;
    Require(vci.Start(), "VCI started");
    while (input.remaining_bytes() > 0) {
      vci.script.clear();
      const int replies = input.ConsumeIntegralInRange(0, 3);
      for (int i = 0; i < replies; ++i) vci.script.push_back(ReplyFrom(input, vci));
      host_call(input, vci);
      platform::sim::TakeDebugOutput();
    }
    vci.Stop();
  }
  test_support::UnloadDriver();
}

}  // namespace driver::fuzz
