// The packet handlers: the whole driver through its exports on the sim backend, against a VCI
// whose answers come from the fuzz input. The input alternates between a script for the VCI (the
// replies to the next packets the PC sends: packets it frames correctly, so that the fuzzer gets
// past the checksums, vehicle messages, raw bytes, a dropped connection) and one host call with
// arguments from the input, every pointer valid. Beyond the sanitizers' checks: a read never
// reports more records than it may write, and an ioctl never reports more bytes or data than its
// output holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "driver/owner/driver.h"
#include "fuzz_world.h"
#include "passthru/passthru.h"
#include "platform/sim.h"
#include "platform/window.h"
#include "protocol/frame.h"
#include "protocol/packet.h"
#include "test_support/reload_driver.h"
#include "test_support/sim_time.h"
#include "vci_sim/frames.h"
#include "vci_sim/link.h"

namespace driver::fuzz {
namespace {

constexpr uint16_t kTcpPort = 40511;
constexpr char kDriverAddress[] = "127.0.0.1";
constexpr uint32_t kReconnectTimer = 1;
// The VCI tries again soon after a lost connection, then ever more slowly while the driver does
// not listen, so that virtual time passing before an open costs few attempts; the open waits 13 s.
constexpr uint32_t kReconnectDelayMs = 20;
constexpr uint32_t kReconnectMaxDelayMs = 640;
// The buffers of the version and last-error texts, as the host interface sizes them.
constexpr size_t kTextBufferSize = 80;

// The identifiers the driver sends or expects, so that the fuzzer tries them often.
constexpr uint16_t kKnownIds[] = {0x0145, 0x1000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1006,
                                  0x1100, 0x1101, 0x1205, 0x1209, 0x1301, 0x1311, 0x1331,
                                  0x2002, 0x2210, 0x2211, 0x3002, 0x3003, 0xE010, 0xE011};
// Ioctl identifiers, those with input or output among them.
constexpr uint32_t kIoctls[] = {0x01,    0x02,    0x03,    0x04,    0x05,    0x06,   0x08,
                                0x11002, 0x11005, 0x11006, 0x11009, 0x1100A, 0x12000};
// The most bytes an ioctl answer can carry behind its identifier and count.
constexpr size_t kMaxAnswerBytes = protocol::kMaxPayloadSize - 8;
// Protocols of the connect, among them some whose messages the VCI holds until asked for.
constexpr uint32_t kProtocols[] = {0x01, 0x03, 0x04, 0x05, 0x06, 0x18, 0x10001, 0x100040};
constexpr uint32_t kTimeouts[] = {0, 1, 50, 500, 1000, 2000, 5000, 12000};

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
std::vector<uint8_t> PacketFrom(FuzzedDataProvider& input, uint16_t function_id,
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
std::vector<uint8_t> VehicleMessageFrom(FuzzedDataProvider& input) {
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

Reply ReplyFrom(FuzzedDataProvider& input, ScriptedVci& vci) {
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
std::unique_ptr<PASSTHRU_MSG[]> RecordsFrom(FuzzedDataProvider& input, uint32_t count) {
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

uint32_t TimeoutFrom(FuzzedDataProvider& input) {
  return input.ConsumeBool() ? input.PickValueInArray(kTimeouts)
                             : input.ConsumeIntegralInRange<uint32_t>(0, 20000);
}

enum class Call {
  kOpen,
  kClose,
  kConnect,
  kDisconnect,
  kReadVersion,
  kGetLastError,
  kReadMsgs,
  kReadMsgsEcu,
  kReadMsgsVciBuffer,
  kWriteMsgs,
  kStartWriteMsgs,
  kStopWriteMsgs,
  kWriteMsgsKov,
  kIoctl,
  kProgrammingVoltage,
  kLinkTest,
  kFileTransfer,
  kHardwareSetting,
  kDeviceService,
  kUnaskedTraffic,
  kPassTime,
  kMaxValue = kPassTime
};

void Read(FuzzedDataProvider& input, Call call) {
  const uint32_t capacity = input.ConsumeIntegralInRange<uint32_t>(0, 8);
  // Exactly `capacity` records, so that writing one more is a report.
  auto records = std::make_unique<PASSTHRU_MSG[]>(capacity);
  uint32_t count = capacity;
  const uint32_t timeout = TimeoutFrom(input);
  if (call == Call::kReadMsgs) {
    PassThruReadMsgs(0, records.get(), &count, timeout);
  } else if (call == Call::kReadMsgsEcu) {
    PassThruReadMsgsECU(0, records.get(), &count, timeout);
  } else {
    PassThruReadMsgsVCIBuffer(0, records.get(), &count, timeout);
  }
  Require(count <= capacity, "a read reports no more records than it may write");
}

// An ioctl with inputs from the fuzz input in buffers of exactly their size, and outputs of the
// room they state: a byte-array output states its room, or has room for the most an answer can
// carry.
void Ioctl(FuzzedDataProvider& input) {
  const uint32_t id = input.PickValueInArray(kIoctls);
  std::vector<uint8_t> in_bytes =
      input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 16));
  std::vector<SCONFIG> configs(input.ConsumeIntegralInRange<size_t>(0, 4));
  for (SCONFIG& config : configs) config = {input.ConsumeIntegral<uint32_t>(), 0};
  SCONFIG_LIST list{static_cast<uint32_t>(configs.size()), configs.data()};
  SBYTE_ARRAY in_array{static_cast<uint32_t>(in_bytes.size()), in_bytes.data()};
  const auto in_record = RecordsFrom(input, 1);
  void* const inputs[] = {&list, &in_array, in_record.get(), in_bytes.data()};
  void* const in = id == 0x02                       ? inputs[0]
                   : id == 0x05                     ? inputs[2]
                   : id == 0x11002 || id == 0x1100A ? (in_bytes.size() >= 2 ? inputs[3] : inputs[1])
                                                    : inputs[1];

  const bool stated = input.ConsumeBool();
  const size_t room = stated ? input.ConsumeIntegralInRange<size_t>(1, 16) : kMaxAnswerBytes;
  auto out_bytes = std::make_unique<uint8_t[]>(room);
  SBYTE_ARRAY out_array{stated ? static_cast<uint32_t>(room) : 0, out_bytes.get()};
  auto out_record = std::make_unique<PASSTHRU_MSG>();
  void* const out = id == 0x05 ? static_cast<void*>(out_record.get()) : &out_array;
  PassThruIoctl(0, id, in, out);
  Require(out_array.NumOfBytes <= room, "an ioctl reports no more bytes than its output holds");
  Require(out_record->DataSize <= passthru::kMsgDataSize,
          "an ioctl record holds no more data than a record can");
}

// One file export, its buffers of exactly the room the export states.
void FileTransfer(FuzzedDataProvider& input) {
  char name[25] = {};
  const std::string text = input.ConsumeBytesAsString(sizeof name);
  std::copy(text.begin(), text.end(), name);
  std::vector<uint8_t> chunk =
      input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64));
  chunk.resize(std::max<size_t>(chunk.size(), 1));
  auto data = std::make_unique<uint8_t[]>(1000);
  auto list = std::make_unique<uint8_t[]>(4495);
  uint32_t value = 0;
  uint32_t length = 0;
  switch (input.ConsumeIntegralInRange(0, 7)) {
    case 0:
      KovSendFileOpen(name, input.ConsumeIntegral<uint32_t>());
      break;
    case 1:
      KovSendFile(static_cast<uint32_t>(chunk.size()), chunk.data());
      break;
    case 2:
      KovSendFileClose();
      break;
    case 3:
      KovReceiveFileOpen(name, &value);
      break;
    case 4:
      KovReceiveFile(0, data.get(), &length);
      break;
    case 5:
      KovReceiveFileClose();
      break;
    case 6:
      KovEraseRecordFiles();
      break;
    default:
      KovReadRecordFileList(list.get(), &length);
      break;
  }
  Require(length <= 4495, "a file export reports no more bytes than its buffer holds");
}

// A data block of a setting export, now and then one byte more than a packet carries.
std::vector<uint8_t> BlockFrom(FuzzedDataProvider& input) {
  std::vector<uint8_t> block = input.ConsumeBytes<uint8_t>(
      input.ConsumeIntegralInRange<size_t>(1, protocol::kMaxPayloadSize / 64));
  block.resize(input.ConsumeIntegralInRange(0, 7) == 0 ? protocol::kMaxPayloadSize + 1
                                                       : std::max<size_t>(block.size(), 1));
  return block;
}

// One of the hardware settings.
void HardwareSetting(FuzzedDataProvider& input) {
  std::vector<uint8_t> block = BlockFrom(input);
  const auto length = static_cast<uint32_t>(block.size());
  const uint32_t unused = input.ConsumeIntegral<uint32_t>();
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      KovSetHWSetting(unused, block.data(), length);
      break;
    case 1:
      KovHWReValueSet(unused, block.data(), length);
      break;
    case 2:
      KovSetVehicleSpeed(unused, input.ConsumeIntegral<uint32_t>(),
                         input.ConsumeIntegral<uint32_t>());
      break;
    default:
      KovTCRSet(unused);
      break;
  }
}

// One of the device services, each out buffer exactly the caller's room: a payload for the
// copied answers, the payload behind the version number for the firmware text, 255 identifiers
// for a CAN identifier read, 5 bytes for the third VCI information value.
void DeviceService(FuzzedDataProvider& input) {
  constexpr size_t kEtcRequestSize = 700;
  constexpr size_t kCanIdRoom = 255;
  auto bytes = std::make_unique<uint8_t[]>(protocol::kMaxPayloadSize);
  auto text = std::make_unique<char[]>(protocol::kMaxPayloadSize - 4);
  auto serial = std::make_unique<uint32_t[]>(2);
  auto word = std::make_unique<uint32_t>();
  auto other_word = std::make_unique<uint32_t>();
  auto ids = std::make_unique<uint32_t[]>(kCanIdRoom);
  auto first = std::make_unique<uint8_t>();
  auto second = std::make_unique<uint8_t>();
  auto third = std::make_unique<uint8_t[]>(5);
  auto half = std::make_unique<uint16_t>();
  auto real = std::make_unique<float>();
  const uint8_t value = input.ConsumeIntegral<uint8_t>();
  const int member = input.ConsumeIntegralInRange(0, 27);
  switch (member) {
    case 0:
      KovFWVersion(text.get(), real.get());
      break;
    case 1:
      KovAMFWVersion(half.get());
      break;
    case 2:
      KovSelfTest(value, input.ConsumeIntegral<uint8_t>(), word.get());
      break;
    case 3:
      KovReadSerial(serial.get());
      break;
    case 4:
      serial[0] = input.ConsumeIntegral<uint32_t>();
      serial[1] = input.ConsumeIntegral<uint32_t>();
      KovWriteSerial(serial.get());
      break;
    case 5:
      KovReadCanVolt(word.get(), other_word.get());
      break;
    case 6:
      KovReadHighCanID(first.get(), ids.get());
      break;
    case 7:
      KovReadLowCanID(first.get(), ids.get());
      break;
    case 8:
      KovCanMaskEnable(value);
      break;
    case 9:
      KovInitHWVariable();
      break;
    case 10: {
      auto request = std::make_unique<uint8_t[]>(kEtcRequestSize);
      request[0] = input.ConsumeBool() ? static_cast<uint8_t>(0xA5 + value % 8) : value;
      KovEtcFunction(request.get(), bytes.get());
      break;
    }
    case 11:
      KovReadVBatt(bytes.get());
      break;
    case 12:
      KovMilStart(first.get());
      break;
    case 13:
      KovMilRead(first.get(), half.get());
      break;
    case 14:
      KovMilStop();
      break;
    case 15:
      KovEcuUpgradeStart(input.ConsumeIntegral<uint32_t>());
      break;
    case 16:
      KovEcuUpgradeRead(input.ConsumeIntegral<uint32_t>(), input.ConsumeIntegral<uint32_t>());
      break;
    case 17:
      KovEcuUpgradeStop();
      break;
    case 18:
      *word = input.ConsumeIntegral<uint32_t>();
      *other_word = input.ConsumeIntegral<uint32_t>();
      KovSetCanIDFilter(word.get(), other_word.get());
      break;
    case 19:
    case 20:
    case 21: {
      std::vector<uint8_t> block = BlockFrom(input);
      const auto send = member == 19   ? &KovSetCanHWSet
                        : member == 20 ? &KovFunctionTypeCurrentInfo
                                       : &KovEngineStopTriggerInfo;
      send(block.data(), static_cast<uint32_t>(block.size()));
      break;
    }
    case 22:
      KovCheckVCIUSB();
      break;
    case 23:
      KovReadVciInformation(first.get(), second.get(), third.get());
      break;
    case 24:
      KovChangeVciMode(value);
      break;
    case 25:
      KovCheckVciFRMode(first.get());
      break;
    case 26:
      KovChangeProtocol(input.PickValueInArray(kProtocols));
      break;
    default: {
      const auto record = RecordsFrom(input, 1);
      uint32_t count = input.ConsumeBool() ? 1 : input.ConsumeIntegralInRange<uint32_t>(0, 3);
      KovSetAckFrame(record.get(), &count);
      break;
    }
  }
}

void HostCall(FuzzedDataProvider& input, ScriptedVci& vci) {
  const Call call = input.ConsumeEnum<Call>();
  switch (call) {
    case Call::kOpen: {
      uint32_t device_id = 0;
      PassThruOpen(&device_id);
      break;
    }
    case Call::kClose:
      PassThruClose(1);
      break;
    case Call::kConnect: {
      uint32_t channel_id = 0;
      PassThruConnect(input.PickValueInArray(kProtocols), input.ConsumeIntegral<uint32_t>(),
                      &channel_id);
      break;
    }
    case Call::kDisconnect:
      PassThruDisconnect(0);
      break;
    case Call::kReadVersion: {
      char firmware[kTextBufferSize], dll[kTextBufferSize], api[kTextBufferSize];
      PassThruReadVersion(firmware, dll, api);
      break;
    }
    case Call::kGetLastError: {
      char text[kTextBufferSize];
      PassThruGetLastError(text);
      Require(std::memchr(text, 0, sizeof text) != nullptr, "the last error text ends");
      break;
    }
    case Call::kReadMsgs:
    case Call::kReadMsgsEcu:
    case Call::kReadMsgsVciBuffer:
      Read(input, call);
      break;
    case Call::kWriteMsgs:
    case Call::kStartWriteMsgs: {
      uint32_t count = input.ConsumeIntegralInRange<uint32_t>(0, 4);
      const auto records = RecordsFrom(input, count);
      const uint32_t value = TimeoutFrom(input);
      if (call == Call::kWriteMsgs) {
        PassThruWriteMsgs(0, records.get(), &count, value);
      } else {
        PassThruStartWriteMsgs(0, records.get(), &count, value);
      }
      break;
    }
    case Call::kStopWriteMsgs:
      PassThruStopWriteMsgs(0);
      break;
    case Call::kWriteMsgsKov: {
      std::vector<uint8_t> bytes =
          input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 64));
      bytes.resize(std::max<size_t>(bytes.size(), 1));
      PassThruWriteMsgsKOV(0, bytes.data(), 0, 0, static_cast<uint32_t>(bytes.size()));
      break;
    }
    case Call::kIoctl:
      Ioctl(input);
      break;
    case Call::kProgrammingVoltage:
      PassThruSetProgrammingVoltage(input.ConsumeIntegralInRange<uint32_t>(0, 16),
                                    input.ConsumeIntegral<uint32_t>());
      break;
    case Call::kLinkTest:
      KovVciCommTest(input.ConsumeIntegralInRange<uint32_t>(0, protocol::kMaxPayloadSize + 8));
      break;
    case Call::kFileTransfer:
      FileTransfer(input);
      break;
    case Call::kHardwareSetting:
      HardwareSetting(input);
      break;
    case Call::kDeviceService:
      DeviceService(input);
      break;
    case Call::kUnaskedTraffic:
      vci.SendScript();
      test_support::RunFor(input.ConsumeIntegralInRange<uint32_t>(0, 100));
      break;
    case Call::kPassTime:
      test_support::RunFor(input.ConsumeIntegralInRange<uint32_t>(0, 40000));
      break;
  }
}

}  // namespace
}  // namespace driver::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  driver::fuzz::UseScratchDriveC("driver_answers_fuzzer", "qvci/temp");
  setenv("NOXA_TCP_PORT", std::to_string(driver::fuzz::kTcpPort).c_str(), 1);
  setenv("NOXA_UDP_PEER", "", 1);
  platform::ReloadSettings();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace driver;
  using namespace driver::fuzz;
  FuzzedDataProvider input(data, size);
  EmptyScratchDriveC();
  Require(test_support::ReloadDriver(), "driver started");
  {
    // The host's calls and the VCI's socket share the driver's queue, as in the component tests.
    const platform::MessageContext::Scope inside(owner::DriverContext());
    owner::CurrentDriver()->trace.SetFlag(input.ConsumeBool() ? 1 : 0);
    KovSetVCICommType(static_cast<int16_t>(link::kCommTcp));
    ScriptedVci vci;
    Require(vci.Start(), "VCI started");
    while (input.remaining_bytes() > 0) {
      vci.script.clear();
      const int replies = input.ConsumeIntegralInRange(0, 3);
      for (int i = 0; i < replies; ++i) vci.script.push_back(ReplyFrom(input, vci));
      HostCall(input, vci);
      platform::sim::TakeDebugOutput();
    }
    vci.Stop();
  }
  // Unloaded here as well as by the next reload, so that each input frees what it took (the world's
  // trace too) and libFuzzer's leak check has no cause to run the input again.
  test_support::UnloadDriver();
  return 0;
}
