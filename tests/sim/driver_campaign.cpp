// The driver's seeded campaign: per seed, a fresh driver on the sim backend and a simulated VCI
// over one transport (TCP, UDP, the serial line, the USB device), and a random session of host
// calls (open, connect, writes, reads, device commands, ioctls, a file sent, the link test,
// disconnect, close) between which the VCI misbehaves (split, corrupt, repeated frames, byte
// time-outs, late, missing, doubled and negative answers, UDP datagrams lost, the VCI closing and
// coming back, the USB device unplugged, the serial line dropped). One seed in eight runs the calls
// from two host threads instead, the faults armed before they start.
//
// Checked on every step: each call returns within its documented wait (virtual time); every
// vehicle message the host reads is byte-identical to one the VCI sent, in order, none twice, and
// none skipped unless a fault or the session lost it (MayLose below); a device command's answer is
// its own; no record or byte is written past the caller's buffer; once the VCI is back the session
// works again; after close the driver holds no thread, serial port or USB file, and after the
// driver and the VCI have stopped the world holds nothing.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "campaign.h"
#include "driver/owner/driver.h"
#include "driver/transport/transport.h"
#include "passthru/passthru.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "platform/sim.h"
#include "platform/thread.h"
#include "protocol/packet.h"
#include "test_support/scratch.h"
#include "test_support/sim_driver_world.h"
#include "test_support/sim_time.h"
#include "vci_sim/commands.h"
#include "vci_sim/simulator.h"
#include "vci_sim/transcript.h"

namespace driver::campaign {
namespace {

using sim_campaign::Hex;
using sim_campaign::Rng;
using sim_campaign::Session;
using test_support::RunFor;

// The simulator's UDP socket binds the driver's port number on an address of its own.
constexpr test_support::SimWorldPorts kPorts = {.tcp = 40611, .udp = 40612, .vci_udp = 40612};
constexpr uint32_t kReconnectDelayMs = 20;

// The documented waits (virtual ms): each answer wait is tested between slices of 500 ms, so a
// call may end up to one slice after its time-out.
constexpr uint32_t kSliceMs = 500;
constexpr uint32_t kOpenWaitMs = 13000;
constexpr uint32_t kConnectAnswerMs = 12000;
constexpr uint32_t kLinkTestAnswerMs = 5000;
constexpr uint32_t kCommandAnswerMs = 5000;      // serial, firmware, disconnect, file commands
constexpr uint32_t kLongAnswerMs = 10000;        // battery, CAN volt, ioctls
constexpr uint32_t kReadSliceMs = 1000;          // one ReadFrame of a host read
constexpr uint32_t kBufferCheckMs = 2000;        // asking a polled protocol's VCI buffer
constexpr uint32_t kBufferCheckSliceMs = 1000;   // one ReadFrame of that
constexpr uint32_t kPolledBufferWaitMs = 10000;  // the same without a time-out of the host's
constexpr uint32_t kPolledBufferSliceMs = 5000;  // one ReadFrame of that
constexpr uint32_t kWriteConfirmSliceMs = 5000;  // one ReadFrame of the write confirmation wait
// A call that finds the link down or refused answers at once.
constexpr uint32_t kAtOnceMs = 10;

// The latest a late answer comes; a recovery waits longer, so that none is still under way.
constexpr uint32_t kLateAnswerMaxMs = 9000;
constexpr uint32_t kRecoveryWaitMs = kLateAnswerMaxMs + 1000;

constexpr uint32_t kCan = 0x05;
constexpr uint32_t kIso15765 = 0x06;

// A host read's wait. Each of its waits is tested at the end of a ReadFrame, and a packet that is
// no message (a late answer, which the read drops) ends that ReadFrame early, so a wait may end a
// whole slice after its time-out: the read's own wait for each message it takes (every message
// starts the time-out again), then for a polled protocol the VCI's buffer asked, or only that
// when the host gives no time-out. Beyond the slices, kSliceMs covers the passes themselves.
constexpr uint64_t ReadWaitMs(uint32_t protocol, uint64_t taken, uint32_t timeout) {
  if (timeout == 0 && protocol == kIso15765) {
    return kPolledBufferWaitMs + kPolledBufferSliceMs + kSliceMs;
  }
  return (taken + 1) * (timeout + kReadSliceMs) + kBufferCheckMs + kBufferCheckSliceMs + kSliceMs;
}

using Transport = test_support::SimTransport;

const char* Name(Transport transport) {
  switch (transport) {
    case Transport::kTcp:
      return "TCP";
    case Transport::kUdp:
      return "UDP";
    case Transport::kSerial:
      return "serial";
    case Transport::kUsb:
      return "USB";
  }
  return "?";
}

int16_t CommType(Transport transport) {
  switch (transport) {
    case Transport::kTcp:
      return transport::kCommTcp;
    case Transport::kUdp:
      return transport::kCommUdp;
    case Transport::kSerial:
      return transport::kCommSerial;
    case Transport::kUsb:
      return transport::kCommUsb;
  }
  return transport::kCommNone;
}

// A vehicle message as the host gets it: RxStatus, TxFlags, Timestamp and DataSize as the VCI
// sent them, then the data. The driver clears ProtocolID and ExtraDataIndex.
using MessageImage = std::vector<uint8_t>;
constexpr size_t kImageFields = 4;
constexpr size_t kImageHeader = 4 * kImageFields;

MessageImage ImageOf(const PASSTHRU_MSG& record) {
  MessageImage image(kImageHeader + std::min<uint32_t>(record.DataSize, sizeof record.Data));
  const uint32_t fields[kImageFields] = {record.RxStatus, record.TxFlags, record.Timestamp,
                                         record.DataSize};
  for (size_t i = 0; i < kImageFields; ++i) {
    for (size_t b = 0; b < 4; ++b) image[4 * i + b] = static_cast<uint8_t>(fields[i] >> (8 * b));
  }
  std::memcpy(image.data() + kImageHeader, record.Data, image.size() - kImageHeader);
  return image;
}

// The image of a 0x1002 packet's record, whose six fields (ProtocolID first, ExtraDataIndex last)
// come before the data.
MessageImage ImageOf(const std::vector<uint8_t>& packet) {
  constexpr size_t kRecord = protocol::kPacketHeaderSize;
  constexpr size_t kRecordHeader = 24;
  if (packet.size() < kRecord + kRecordHeader) return {};
  MessageImage image(packet.begin() + kRecord + 4, packet.begin() + kRecord + 4 + kImageHeader);
  image.insert(image.end(), packet.begin() + kRecord + kRecordHeader, packet.end());
  return image;
}

// What the VCI sent and the host read. A message may be lost only when MayLose marked it: it
// crossed the link while a fault that loses frames was armed (a corrupted checksum, a lost UDP
// datagram, a gap beyond the byte time-out) or it had not been read when the session lost what
// the driver held (the link lost or torn down, open, close, connect, disconnect, a clear of the
// receive queue, a call that failed). Every other message must be read, once, in order.
class MessageLedger {
 public:
  // Takes the vehicle messages that the transcript gained since the last call; `lossy`: they
  // crossed while a fault that loses frames was armed.
  void Sync(const vci_sim::Transcript& transcript, bool lossy) {
    const auto& entries = transcript.Entries();
    for (; seen_ < entries.size(); ++seen_) {
      const auto& entry = entries[seen_];
      if (entry.direction != vci_sim::Transcript::Direction::kToPc) continue;
      const auto header = protocol::ReadHeader(entry.packet);
      if (!header || header->FunctionID != vci_sim::kVehicleMessage) continue;
      sent_.push_back({ImageOf(entry.packet), lossy});
    }
  }
  // Everything sent and not yet read may be lost.
  void MayLose() {
    for (size_t i = next_; i < sent_.size(); ++i) sent_[i].may_be_lost = true;
  }
  // One record the host read: the next message sent, or one after messages that may be lost.
  void Received(Session& session, const PASSTHRU_MSG& record) {
    const MessageImage image = ImageOf(record);
    size_t found = next_;
    while (found < sent_.size() && sent_[found].image != image) ++found;
    if (!session.Check(found < sent_.size(),
                       "the host read a message that the VCI did not send after the last one "
                       "read (or sent once only): " +
                           Hex(image))) {
      return;
    }
    for (size_t i = next_; i < found; ++i) {
      if (!session.Check(sent_[i].may_be_lost,
                         "vehicle message " + std::to_string(i) +
                             " was lost without a fault: " + Hex(sent_[i].image))) {
        return;
      }
    }
    next_ = found + 1;
    ++read_;
  }
  // At the end: what was not read may only be what may be lost.
  void Unread(Session& session) {
    for (size_t i = next_; i < sent_.size(); ++i) {
      if (!session.Check(sent_[i].may_be_lost, "vehicle message " + std::to_string(i) +
                                                   " was never read: " + Hex(sent_[i].image)))
        return;
    }
  }
  size_t SentCount() const { return sent_.size(); }
  size_t ReadCount() const { return read_; }

 private:
  struct Sent {
    MessageImage image;
    bool may_be_lost;
  };
  std::vector<Sent> sent_;
  size_t seen_ = 0;
  size_t next_ = 0;
  size_t read_ = 0;
};

// One record more than the caller's room, filled with this byte: a read that writes past its room
// changes it.
constexpr uint8_t kGuardByte = 0xA5;

bool GuardIntact(const PASSTHRU_MSG& guard) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&guard);
  return std::all_of(bytes, bytes + sizeof guard, [](uint8_t b) { return b == kGuardByte; });
}

// The commands a session asks, with their documented waits and the check of their answers.
enum class Command { kReadSerial, kFwVersion, kAmFwVersion, kReadVBatt };
constexpr Command kCommands[] = {Command::kReadSerial, Command::kFwVersion, Command::kAmFwVersion,
                                 Command::kReadVBatt};

uint16_t CommandId(Command command) {
  switch (command) {
    case Command::kReadSerial:
      return vci_sim::kReadSerial;
    case Command::kFwVersion:
      return vci_sim::kFwVersion;
    case Command::kAmFwVersion:
      return vci_sim::kAmFwVersion;
    case Command::kReadVBatt:
      return vci_sim::kReadVBatt;
  }
  return 0;
}

class DriverSession {
 public:
  DriverSession(Session& session, std::string& detail, const std::filesystem::path& drive_c)
      : s_(session), detail_(detail), world_(drive_c, kPorts) {}

  void Run() {
    transport_ =
        s_.rng.Pick({Transport::kTcp, Transport::kUdp, Transport::kSerial, Transport::kUsb});
    two_threads_ = s_.rng.OneIn(8);
    s_.Note(std::string("transport ") + Name(transport_) +
            (two_threads_ ? ", two host threads" : ", one host thread"));
    StartWorld();
    if (two_threads_) {
      TwoThreads();
    } else {
      const uint32_t steps = s_.rng.Between(8, 40);
      for (uint32_t i = 0; i < steps && !s_.Failed(); ++i) Step(i);
    }
    if (!s_.Failed()) Finish();
    StopWorld();
  }

 private:
  // ---- The world ----

  vci_sim::Simulator& Vci() { return world_.Vci(); }

  void StartWorld() {
    s_.Check(world_.Start(transport_, kReconnectDelayMs), "the driver and the simulator start");
    AttachVci();
    // A host that opens before the VCI is there waits for it; most find it there.
    RunFor(s_.rng.Between(0, 30));
  }

  void AttachVci() { s_.Check(world_.AttachVci(), "the simulator's link opens"); }

  // Stops the VCI and the driver; the transcript is kept for a failure's report.
  void StopWorld() {
    const std::string transcript = world_.Stop();
    if (s_.Failed()) detail_ = "VCI transcript:\n" + transcript;
  }

  // ---- Calls, timed in virtual time ----

  // Runs `call`, notes it with its result and the virtual time it took, and checks that time
  // against `bound_ms`.
  template <typename Call>
  uint32_t Timed(const std::string& what, uint64_t bound_ms, Call call) {
    const uint64_t start = platform::sim::Now();
    const uint32_t result = call();
    const uint64_t waited = platform::sim::Now() - start;
    s_.Note(what + " -> " + Hex(result) + " [" + std::to_string(waited) + " ms]");
    s_.Check(waited <= bound_ms, what + " returned after " + std::to_string(waited) +
                                     " ms, beyond its wait of " + std::to_string(bound_ms) + " ms");
    Seen(result);
    return result;
  }

  // A host that is told the device is not connected opens it again; a call that failed with its
  // time-out may have torn the link down, and its answer may still come, late, as an answer
  // fault's does (a large one split into small pieces takes longer than the wait).
  void Seen(uint32_t result) {
    if (result == ERR_DEVICE_NOT_CONNECTED) open_ = connected_ = false;
    if (result == ERR_FAILED) torn_down_ = true;
  }

  uint32_t Open() {
    KovSetVCICommType(CommType(transport_));
    uint32_t device = 0;
    const uint32_t result =
        Timed("PassThruOpen", kOpenWaitMs + kSliceMs, [&] { return PassThruOpen(&device); });
    if (result == STATUS_NOERROR) s_.Check(device == 1, "the device identifier is 1");
    open_ = result == STATUS_NOERROR;
    connected_ = false;
    Lost();
    return result;
  }

  void Close() {
    Timed("PassThruClose", kAtOnceMs, [] { return PassThruClose(1); });
    open_ = connected_ = false;
    Lost();
    // The port and the device are given back at close, their threads ended.
    const platform::sim::Holdings held = platform::sim::Held();
    s_.Check(held.serial_ports == 0, "no serial port open after close");
    s_.Check(held.usb_files == 0, "no USB file open after close");
    s_.Check(held.threads == 0, "no thread of the driver left after close");
  }

  uint32_t Connect() {
    protocol_ = s_.rng.Pick({kCan, kIso15765});
    uint32_t channel = 0;
    const uint32_t result =
        Timed("PassThruConnect(" + Hex(protocol_) + ")", kConnectAnswerMs + kSliceMs,
              [&] { return PassThruConnect(protocol_, 0, &channel); });
    connected_ = result == STATUS_NOERROR;
    Lost();
    return result;
  }

  void Disconnect() {
    Timed("PassThruDisconnect", kCommandAnswerMs + kSliceMs, [] { return PassThruDisconnect(0); });
    connected_ = false;
    Lost();
  }

  // An OBD-II request for the engine speed, which the vehicle answers with a vehicle message.
  uint32_t Write() {
    PASSTHRU_MSG request{};
    request.ProtocolID = protocol_;
    const uint8_t bytes[] = {0x00, 0x00, 0x07, 0xDF, 0x01, 0x0C};
    std::memcpy(request.Data, bytes, sizeof bytes);
    request.DataSize = sizeof bytes;
    uint32_t count = 1;
    const uint32_t timeout = s_.rng.Pick<uint32_t>({0, 100, 1000});
    return Timed("PassThruWriteMsgs(timeout " + std::to_string(timeout) + ")",
                 timeout + kWriteConfirmSliceMs + kSliceMs,
                 [&] { return PassThruWriteMsgs(0, &request, &count, timeout); });
  }

  // A read of up to `room` records; those it reports go to the ledger.
  uint32_t Read(uint32_t room, uint32_t timeout) {
    auto records = std::make_unique<PASSTHRU_MSG[]>(room + 1);
    std::memset(&records[room], kGuardByte, sizeof(PASSTHRU_MSG));
    uint32_t count = room;
    const uint64_t start = platform::sim::Now();
    const uint32_t result = PassThruReadMsgs(0, records.get(), &count, timeout);
    const uint64_t waited = platform::sim::Now() - start;
    const uint32_t taken = result == STATUS_NOERROR ? count : 0;
    s_.Note("PassThruReadMsgs(room " + std::to_string(room) + ", timeout " +
            std::to_string(timeout) + ") -> " + Hex(result) + " count " + std::to_string(count) +
            " [" + std::to_string(waited) + " ms]");
    Seen(result);
    const uint64_t bound = ReadWaitMs(protocol_, taken, timeout);
    s_.Check(waited <= bound, "the read returned after " + std::to_string(waited) +
                                  " ms, beyond its wait of " + std::to_string(bound) + " ms");
    s_.Check(GuardIntact(records[room]), "the read wrote no record past its room");
    s_.Check(result != STATUS_NOERROR || count <= room, "the read reports at most its room");
    if (result != STATUS_NOERROR) return result;
    ledger_.Sync(Vci().TheTranscript(), lossy_);
    for (uint32_t i = 0; i < count && !s_.Failed(); ++i) ledger_.Received(s_, records[i]);
    return result;
  }

  // A device command; an answer it reports must be its own.
  uint32_t Ask(Command command) {
    const vci_sim::DeviceState& device = Vci().Device();
    switch (command) {
      case Command::kReadSerial: {
        uint32_t serial[3] = {0, 0, 0xA5A5A5A5u};
        const uint32_t result = Timed("KovReadSerial", kCommandAnswerMs + kSliceMs,
                                      [&] { return KovReadSerial(serial); });
        s_.Check(serial[2] == 0xA5A5A5A5u, "KovReadSerial wrote nothing past its 8 bytes");
        if (result == STATUS_NOERROR) {
          s_.Check(std::memcmp(serial, device.serial.data(), 8) == 0,
                   "KovReadSerial's answer is the serial");
        }
        return result;
      }
      case Command::kFwVersion: {
        char text[80];
        std::memset(text, 0x5A, sizeof text);
        float version = 0;
        const uint32_t result = Timed("KovFWVersion", kCommandAnswerMs + kSliceMs,
                                      [&] { return KovFWVersion(text, &version); });
        if (result == STATUS_NOERROR) {
          s_.Check(std::string(text, strnlen(text, sizeof text)) == device.firmware_text,
                   "KovFWVersion's answer is the firmware's text");
        }
        return result;
      }
      case Command::kAmFwVersion: {
        uint16_t version = 0;
        const uint32_t result = Timed("KovAMFWVersion", kCommandAnswerMs + kSliceMs,
                                      [&] { return KovAMFWVersion(&version); });
        if (result == STATUS_NOERROR) {
          s_.Check(version == device.am_version,
                   "KovAMFWVersion's answer is the version (" + Hex(version) + ")");
        }
        return result;
      }
      case Command::kReadVBatt: {
        uint8_t answer[protocol::kMaxPayloadSize] = {};
        const uint32_t result =
            Timed("KovReadVBatt", kLongAnswerMs + kSliceMs, [&] { return KovReadVBatt(answer); });
        if (result == STATUS_NOERROR) {
          s_.Check(std::memcmp(answer, device.battery_text.data(), device.battery_text.size()) == 0,
                   "KovReadVBatt's answer is the battery's text");
        }
        return result;
      }
    }
    return ERR_FAILED;
  }

  // A file sent in chunks; once every call succeeded the VCI holds it whole.
  void SendFile() {
    const std::string name = "F" + std::to_string(s_.rng.Between(0, 99)) + ".BIN";
    char field[25] = {};
    std::memcpy(field, name.data(), name.size());
    std::vector<uint8_t> bytes(s_.rng.Between(1, 3000));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(s_.rng.Next());
    bool sent = Timed("KovSendFileOpen(" + name + ")", kCommandAnswerMs + kSliceMs, [&] {
                  return KovSendFileOpen(field, static_cast<uint32_t>(bytes.size()));
                }) == STATUS_NOERROR;
    constexpr size_t kChunk = 1000;
    for (size_t at = 0; sent && at < bytes.size(); at += kChunk) {
      const auto size = static_cast<uint32_t>(std::min(kChunk, bytes.size() - at));
      sent = Timed("KovSendFile(" + std::to_string(size) + ")", kCommandAnswerMs + kSliceMs,
                   [&] { return KovSendFile(size, bytes.data() + at); }) == STATUS_NOERROR;
    }
    sent = sent && Timed("KovSendFileClose", kCommandAnswerMs + kSliceMs,
                         [] { return KovSendFileClose(); }) == STATUS_NOERROR;
    if (!sent) return;
    const auto stored = [&] {
      const auto file = Vci().Device().files.find(name);
      return file != Vci().Device().files.end() && file->second.bytes == bytes;
    };
    // The VCI stores a file at the close: a close that returned before its own request reached
    // the VCI (on an earlier command's late or second answer) leaves it the time to get there.
    if (!stored()) {
      s_.Note("  the file is not stored yet: the close's request is on its way");
      RunFor(kCommandAnswerMs);
    }
    s_.Check(stored(), "the file the host sent is the VCI's, byte for byte");
  }

  // ---- Faults ----

  // Arms one fault of the VCI's; the kinds that lose what crosses the link mark the step lossy.
  void Fault() {
    vci_sim::LinkFaults& link = Vci().Faults().link;
    switch (s_.rng.Between(0, 7)) {
      case 0:
        link.corrupt_checksum = s_.rng.Between(1, 3);
        s_.Note("fault: the next " + std::to_string(link.corrupt_checksum) +
                " frames with a wrong checksum");
        break;
      case 1:
        link.repeat_frames = s_.rng.Between(1, 3);
        s_.Note("fault: the next " + std::to_string(link.repeat_frames) + " frames repeated");
        break;
      case 2:
        // Now and then with gaps beyond the byte time-out, for this step only: the frames it cuts
        // are lost.
        link.split_size = s_.rng.Between(1, 16);
        link.split_gap_ms = s_.rng.OneIn(6) ? s_.rng.Between(2100, 3000) : s_.rng.Between(0, 5);
        s_.Note("fault: frames split into " + std::to_string(link.split_size) + " bytes, " +
                std::to_string(link.split_gap_ms) + " ms apart");
        break;
      case 3:
      case 4: {
        // The data commands' answers, and the file commands' results, which alone can be
        // negative.
        const bool file = s_.rng.OneIn(4);
        const uint16_t id = file
                                ? s_.rng.Pick<uint16_t>({vci_sim::kSendFileOpen, vci_sim::kSendFile,
                                                         vci_sim::kSendFileClose})
                                : CommandId(kCommands[s_.rng.Between(0, 3)]);
        using Kind = vci_sim::AnswerFault::Kind;
        vci_sim::AnswerFault fault;
        fault.kind = file ? s_.rng.Pick({Kind::kLate, Kind::kNever, Kind::kTwice, Kind::kNegative})
                          : s_.rng.Pick({Kind::kLate, Kind::kNever, Kind::kTwice});
        fault.delay_ms = s_.rng.Between(50, kLateAnswerMaxMs);
        fault.times = 1;
        Vci().Faults().answers[id] = fault;
        s_.Note("fault: the next answer to " + Hex(id) + " " +
                std::to_string(static_cast<int>(fault.kind)) + " (1 late, 2 never, 3 twice, " +
                "4 negative), delay " + std::to_string(fault.delay_ms) + " ms");
        break;
      }
      default:
        GoAway();
        break;
    }
  }

  // The VCI goes away and comes back after a while: TCP closes the connection, the serial line
  // drops, the USB device is unplugged, UDP datagrams are lost.
  void GoAway() {
    const uint32_t away_ms = s_.rng.Pick<uint32_t>({0, 50, 500, 3000});
    switch (transport_) {
      case Transport::kTcp:
        s_.Note("fault: the VCI closes the connection for " + std::to_string(away_ms) + " ms");
        Vci().Disconnect();
        RunFor(away_ms);
        AttachVci();
        break;
      case Transport::kUdp:
        Vci().Faults().link.drop_datagrams = s_.rng.Between(1, 4);
        s_.Note("fault: the next " + std::to_string(Vci().Faults().link.drop_datagrams) +
                " datagrams to the PC lost");
        break;
      case Transport::kSerial:
        s_.Note("fault: the serial line dropped");
        if (world_.SerialLink()->Line() != nullptr) world_.SerialLink()->Line()->Drop();
        break;
      case Transport::kUsb:
        s_.Note("fault: the USB device unplugged for " + std::to_string(away_ms) + " ms");
        Vci().Disconnect();
        RunFor(away_ms);
        AttachVci();
        break;
    }
    lost_link_ = true;
    Lost();
  }

  // What the driver held was dropped: the messages sent so far and not read may be lost.
  void Lost() {
    ledger_.Sync(Vci().TheTranscript(), lossy_);
    ledger_.MayLose();
  }

  bool LossyFaultArmed() {
    const vci_sim::LinkFaults& link = Vci().Faults().link;
    return link.corrupt_checksum > 0 || link.drop_datagrams > 0 ||
           link.split_gap_ms >= vci_sim::Simulator::kByteTimeoutMs;
  }

  void ClearFaults() {
    vci_sim::Faults& faults = Vci().Faults();
    faults.answers.clear();
    faults.link = {};
    faults.link.reconnect_delay_ms = kReconnectDelayMs;
  }

  // ---- Steps ----

  void Step(uint32_t index) {
    s_.Note("step " + std::to_string(index) + " at " + std::to_string(platform::sim::Now()) +
            " ms");
    // A call that timed out closed the connection: what the VCI sends until it has seen the close
    // and connected again goes nowhere.
    lossy_ = LossyFaultArmed() || torn_down_;
    bool loses = false;  // the step may lose what the driver holds
    const uint32_t kind = s_.rng.Between(0, 99);
    if (kind < 12) {
      Fault();
      lossy_ = lossy_ || LossyFaultArmed();
    } else if (kind < 18 || !open_) {
      loses = true;
      if (open_ && s_.rng.OneIn(3)) Close();
      Open();
    } else if (kind < 21) {
      loses = true;
      Close();
    } else if (kind < 30 || !connected_) {
      loses = true;
      Connect();
    } else if (kind < 33) {
      loses = true;
      Disconnect();
    } else if (kind < 45) {
      // A write empties the driver's queue, so that only a later packet confirms it.
      Write();
      loses = true;
    } else if (kind < 60) {
      loses =
          Read(s_.rng.Between(1, 8), s_.rng.Pick<uint32_t>({0, 10, 100, 1000})) != STATUS_NOERROR;
    } else if (kind < 72) {
      loses = Ask(kCommands[s_.rng.Between(0, 3)]) != STATUS_NOERROR;
    } else if (kind < 76) {
      // READ_VBATT, or CLEAR_RX_BUFFER, which drops what the driver holds.
      const uint32_t id = s_.rng.Pick<uint32_t>({0x03, 0x08});
      uint32_t value = 0;
      const uint32_t result =
          Timed("PassThruIoctl(" + Hex(id) + ")", kLongAnswerMs + kSliceMs,
                [&] { return PassThruIoctl(0, id, nullptr, id == 0x03 ? &value : nullptr); });
      loses = id == 0x08 || result != STATUS_NOERROR;
    } else if (kind < 79) {
      SendFile();
      loses = true;
    } else if (kind < 81) {
      loses = Timed("KovVciCommTest", kLinkTestAnswerMs + kSliceMs,
                    [&] { return KovVciCommTest(s_.rng.Between(1, 4000)); }) != STATUS_NOERROR;
    } else if (kind < 90) {
      const uint32_t messages = s_.rng.Between(1, 6);
      s_.Note("the VCI sends " + std::to_string(messages) + " vehicle messages");
      for (uint32_t i = 0; i < messages; ++i) {
        const uint32_t n = unasked_++;
        const uint8_t data[] = {
            0x00, 0x00, 0x07, 0xE8, 0x10, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        Vci().SendVehicleMessage(protocol_, data);
      }
      RunFor(s_.rng.Between(0, 20));
    } else if (kind < 96) {
      const uint32_t ms = s_.rng.Pick<uint32_t>({1, 50, 500, 3000, 40000});
      s_.Note("time passes: " + std::to_string(ms) + " ms");
      RunFor(ms);
    } else {
      Recover();
    }
    // Whether a fault took what crossed the link, or the step what the driver held.
    lossy_ = lossy_ || LossyFaultArmed();
    vci_sim::LinkFaults& link = Vci().Faults().link;
    if (link.split_gap_ms >= vci_sim::Simulator::kByteTimeoutMs)
      link.split_size = link.split_gap_ms = 0;
    ledger_.Sync(Vci().TheTranscript(), lossy_);
    if (loses || lossy_) ledger_.MayLose();
  }

  // The VCI is back and healthy: after its reconnection delay, a device command works again,
  // without a new open where the link takes the VCI back by itself (TCP, UDP), after one
  // close and open where the link was lost for good (the serial line dropped, the USB device
  // unplugged).
  void Recover() {
    ClearFaults();
    // A late answer still under way must not be taken for the check's.
    RunFor(kRecoveryWaitMs);
    s_.Note("recovery check");
    lossy_ = false;
    if (!open_) Open();
    uint32_t result = Ask(Command::kReadSerial);
    // Over TCP a VCI that closed and came back, or whose connection a call that timed out tore
    // down, is taken back by the next call; elsewhere a link lost for good (or torn down) comes
    // back with a close and an open.
    if (result != STATUS_NOERROR) {
      Lost();
      if (!(transport_ == Transport::kTcp && (lost_link_ || torn_down_))) {
        Close();
        Open();
        result = Ask(Command::kReadSerial);
        if (result != STATUS_NOERROR) Lost();
      }
    }
    s_.Check(open_ && result == STATUS_NOERROR,
             "after the VCI is back, the session works again (KovReadSerial " + Hex(result) + ")");
    lost_link_ = torn_down_ = false;
    if (!connected_) Connect();
  }

  // The end of a session: the faults cleared, the session recovered, what the VCI still holds
  // read, every message accounted for, closed, and nothing left behind.
  void Finish() {
    s_.Note("finish");
    Recover();
    if (s_.Failed()) return;
    // Messages the VCI sends to a healthy link are read, all of them.
    const uint32_t messages = s_.rng.Between(0, 8);
    for (uint32_t i = 0; i < messages; ++i) {
      const uint32_t n = unasked_++;
      const uint8_t data[] = {
          0x00, 0x00, 0x07, 0xE8, 0x20, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
      Vci().SendVehicleMessage(protocol_, data);
    }
    RunFor(20);
    while (!s_.Failed() && Read(8, 200) == STATUS_NOERROR) {
    }
    ledger_.Sync(Vci().TheTranscript(), false);
    ledger_.Unread(s_);
    s_.Note("vehicle messages: " + std::to_string(ledger_.SentCount()) + " sent, " +
            std::to_string(ledger_.ReadCount()) + " read");
    if (s_.Failed()) return;
    Close();
    StopWorld();
    const platform::sim::Holdings held = platform::sim::Held();
    s_.Check(held == platform::sim::Holdings{},
             "nothing left after the driver and the VCI stopped: threads " +
                 std::to_string(held.threads) + ", sockets " + std::to_string(held.sockets) +
                 ", windows " + std::to_string(held.windows) + ", serial ports " +
                 std::to_string(held.serial_ports) + ", USB files " +
                 std::to_string(held.usb_files));
  }

  // ---- Two host threads ----

  // The faults are armed before the threads start (the VCI is not touched while they call): a
  // main thread opens, connects, writes and reads; a second one asks device commands at times the
  // seed picks. Either's call may wait for the other's to end, so its bound is its own wait plus
  // the longest of the other's.
  void TwoThreads() {
    vci_sim::LinkFaults& link = Vci().Faults().link;
    if (s_.rng.OneIn(2)) link.repeat_frames = s_.rng.Between(1, 3);
    if (s_.rng.OneIn(3)) link.split_size = s_.rng.Between(1, 16);
    if (s_.rng.OneIn(3)) link.corrupt_checksum = s_.rng.Between(1, 2);
    if (transport_ == Transport::kTcp && s_.rng.OneIn(3)) {
      link.close_after_packets = s_.rng.Between(3, 12);
    }
    if (s_.rng.OneIn(2)) {
      Vci().Faults().answers[vci_sim::kReadSerial] = {.kind = vci_sim::AnswerFault::Kind::kLate,
                                                      .delay_ms = s_.rng.Between(100, 6000),
                                                      .times = 1};
    }
    s_.Note("faults: repeat " + std::to_string(link.repeat_frames) + ", split " +
            std::to_string(link.split_size) + ", corrupt " + std::to_string(link.corrupt_checksum) +
            ", close after " + std::to_string(link.close_after_packets) + " packets, late serial " +
            (Vci().Faults().answers.empty() ? "no" : "yes"));
    if (Open() != STATUS_NOERROR || Connect() != STATUS_NOERROR) {
      Recover();
      if (s_.Failed()) return;
    }
    // The calls the two threads make; their trace lines are kept apart and noted after the join.
    struct Lane {
      std::vector<std::string> trace;
      std::string violation;
      uint64_t checks = 0;
    };
    Lane main_lane;
    Lane second_lane;
    constexpr uint64_t kSecondThreadLongestMs = kCommandAnswerMs + kSliceMs;
    // The main thread writes with a time-out of 100 ms and reads as many as kMainRoomAtMost.
    constexpr uint32_t kMainRoomAtMost = 4;
    constexpr uint64_t kMainWriteWaitMs = 100 + kWriteConfirmSliceMs + kSliceMs;
    constexpr uint64_t kMainThreadLongestMs =
        std::max(kMainWriteWaitMs, ReadWaitMs(kIso15765, kMainRoomAtMost, 100));
    const auto timed = [](Lane& lane, const std::string& what, uint64_t bound_ms, auto call) {
      const uint64_t start = platform::sim::Now();
      const uint32_t result = call();
      const uint64_t waited = platform::sim::Now() - start;
      lane.trace.push_back(what + " -> " + Hex(result) + " [" + std::to_string(waited) + " ms]");
      ++lane.checks;
      if (waited > bound_ms && lane.violation.empty()) {
        lane.violation = what + " returned after " + std::to_string(waited) + " ms, beyond " +
                         std::to_string(bound_ms) + " ms";
      }
      return result;
    };
    const uint32_t main_calls = s_.rng.Between(4, 20);
    const uint32_t second_calls = s_.rng.Between(2, 10);
    const uint32_t main_seed = s_.rng.Between(0, 0xFFFFFFFFu);
    const uint32_t second_seed = s_.rng.Between(0, 0xFFFFFFFFu);
    const uint32_t protocol = protocol_;
    std::vector<PASSTHRU_MSG> read_records;
    std::mutex read_lock;
    world_.LeaveContext();
    platform::Thread main_thread;
    platform::Thread second_thread;
    main_thread.Start([&] {
      Rng rng(main_seed);
      for (uint32_t i = 0; i < main_calls; ++i) {
        if (rng.OneIn(2)) {
          PASSTHRU_MSG request{};
          request.ProtocolID = protocol;
          const uint8_t bytes[] = {0x00, 0x00, 0x07, 0xDF, 0x01, 0x0C};
          std::memcpy(request.Data, bytes, sizeof bytes);
          request.DataSize = sizeof bytes;
          uint32_t count = 1;
          timed(main_lane, "main: PassThruWriteMsgs", kMainWriteWaitMs + kSecondThreadLongestMs,
                [&] { return PassThruWriteMsgs(0, &request, &count, 100); });
        } else {
          const uint32_t room = rng.Between(1, kMainRoomAtMost);
          auto records = std::make_unique<PASSTHRU_MSG[]>(room + 1);
          std::memset(&records[room], kGuardByte, sizeof(PASSTHRU_MSG));
          uint32_t count = room;
          const uint32_t result =
              timed(main_lane, "main: PassThruReadMsgs(room " + std::to_string(room) + ")",
                    ReadWaitMs(protocol, room, 100) + kSecondThreadLongestMs,
                    [&] { return PassThruReadMsgs(0, records.get(), &count, 100); });
          ++main_lane.checks;
          if (!GuardIntact(records[room]) && main_lane.violation.empty()) {
            main_lane.violation = "the read wrote a record past its room";
          }
          if (result == STATUS_NOERROR) {
            const std::lock_guard<std::mutex> hold(read_lock);
            for (uint32_t r = 0; r < std::min(count, room); ++r) read_records.push_back(records[r]);
          }
        }
        if (rng.OneIn(3)) platform::Sleep(rng.Between(1, 300));
      }
    });
    const std::array<uint8_t, 8> serial_expected = Vci().Device().serial;
    second_thread.Start([&] {
      Rng rng(second_seed);
      for (uint32_t i = 0; i < second_calls; ++i) {
        platform::Sleep(rng.Between(1, 400));
        uint32_t serial[2] = {};
        const uint32_t result = timed(second_lane, "second: KovReadSerial",
                                      kSecondThreadLongestMs + kMainThreadLongestMs,
                                      [&] { return KovReadSerial(serial); });
        ++second_lane.checks;
        if (result == STATUS_NOERROR && std::memcmp(serial, serial_expected.data(), 8) != 0 &&
            second_lane.violation.empty()) {
          second_lane.violation = "KovReadSerial's answer is not the serial";
        }
      }
    });
    main_thread.Join();
    second_thread.Join();
    world_.EnterContext();
    for (const Lane* lane : {&main_lane, &second_lane}) {
      for (const std::string& line : lane->trace) s_.Note(line);
      for (uint64_t i = 1; i < lane->checks; ++i) s_.Check(true, "");
      s_.Check(lane->violation.empty(), lane->violation);
    }
    // The main thread's writes empty the driver's queue at times the other thread's calls shift:
    // any message may be lost, but those read must still be the VCI's, in order, none twice.
    ledger_.Sync(Vci().TheTranscript(), true);
    for (const PASSTHRU_MSG& record : read_records) {
      if (s_.Failed()) break;
      ledger_.Received(s_, record);
    }
    ledger_.MayLose();
  }

  Session& s_;
  std::string& detail_;
  test_support::SimDriverWorld world_;
  Transport transport_ = Transport::kTcp;
  bool two_threads_ = false;
  bool open_ = false;
  bool connected_ = false;
  bool lost_link_ = false;
  bool torn_down_ = false;
  bool lossy_ = false;
  uint32_t protocol_ = kCan;
  uint32_t unasked_ = 0;
  MessageLedger ledger_;
};

}  // namespace
}  // namespace driver::campaign

int main(int argc, char** argv) {
  const std::filesystem::path drive_c =
      driver::test_support::FreshRunFolder(NOXA_CAMPAIGN_SCRATCH_DIR, "driver_campaign");
  const int status = sim_campaign::RunCampaign(
      "driver_campaign", argc, argv, [&](sim_campaign::Session& session, std::string& detail) {
        driver::campaign::DriverSession(session, detail, drive_c).Run();
      });
  std::filesystem::remove_all(drive_c);
  return status;
}
