// The simulated VCI: it takes the PC's packets from a link, answers every command as a healthy VCI
// would (or as the faults say), passes written vehicle messages to the vehicle model, and sends
// the unasked traffic (vehicle messages, file chunks, MIL and ECU-upgrade events, the read
// time-out). It is a hidden window of the thread that starts it; everything it does runs in that
// thread's pumps, so on the sim backend it shares the driver's thread and virtual clock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/window.h"
#include "protocol/frame.h"
#include "protocol/packet.h"
#include "vci_sim/device.h"
#include "vci_sim/frames.h"
#include "vci_sim/link.h"
#include "vci_sim/transcript.h"
#include "vci_sim/vehicle.h"

namespace vci_sim {

// A generator of vehicle messages (0x1002), for load and benchmarks.
struct Stream {
  uint32_t protocol_id = kProtocolIso15765;
  std::vector<uint8_t> data{0x00, 0x00, 0x07, 0xE8, 0x41, 0x0C, 0x0D, 0x48};
  uint32_t rate_per_s = 0;  // 0: as fast as the link takes them
  uint32_t count = 0;       // 0: until StopStream
};

class Simulator final : public platform::Window, public Link::Events, public FrameReceiver::Sink {
 public:
  static constexpr uint32_t kByteTimeoutMs = 2000;
  static constexpr std::size_t kMaxPendingActions = 256;

  Simulator();
  ~Simulator() override;

  // Creates the window on the calling thread. False when it cannot.
  bool Start();
  // The VCI connects to the PC's listening port, and again after any lost connection once
  // Faults().link.reconnect_delay_ms has passed. `max_segment` as TcpLink takes it.
  bool ConnectTcp(const std::string& host, uint16_t port, int32_t max_segment = kVciMaxSegmentSize);
  bool OpenUdp(const std::string& peer_host, uint16_t peer_port, const std::string& local_address,
               uint16_t local_port);
  // Any link built on LinkEvents() (a test's own, for instance).
  bool Attach(std::unique_ptr<Link> link);
  Link::Events& LinkEvents() { return *this; }
  // Closes the link; no reconnection follows.
  void Disconnect();
  bool LinkUp() const { return link_ != nullptr && link_->IsUp(); }
  // Shows `tap` (not owned; null for none) what crosses the link from now on: the link coming up
  // and going down, every piece of bytes received and every write the link took.
  void SetTap(LinkTap* tap) { tap_ = tap; }

  DeviceState& Device() { return device_; }
  Vehicle& TheVehicle() { return vehicle_; }
  vci_sim::Faults& Faults() { return faults_; }
  Transcript& TheTranscript() { return transcript_; }
  FrameSender& Sender() { return sender_; }

  // Packets taken from the PC with identifier `function_id`; receive errors of one kind; times
  // the link came up.
  uint32_t Received(uint16_t function_id) const;
  uint32_t ReceiveErrors(FrameReceiver::Error error) const;
  uint32_t Connections() const { return connections_; }
  // Packets the PC refused with its error byte (USB).
  uint32_t Refusals() const { return refusals_; }

  // Unasked traffic, sent at once. False when the link did not take it.
  bool SendPacket(uint16_t function_id, std::span<const uint8_t> payload,
                  uint16_t current_frame = 0);
  bool SendVehicleMessage(uint32_t protocol_id, std::span<const uint8_t> data);
  bool SendReadTimeout();
  // A message the VCI holds until the PC asks with 0x3002 or 0x3003.
  void BufferMessage(uint32_t protocol_id, std::span<const uint8_t> data);
  std::size_t BufferedMessages() const { return buffered_.size(); }

  void StartStream(const Stream& stream);
  void StopStream();
  uint32_t StreamSent() const { return stream_sent_; }

  // Milliseconds since Start, on the platform clock.
  uint64_t Elapsed();

 private:
  enum class ActionKind { kPacket, kWrite, kReconnect, kStream, kFileChunk };
  enum class Tag { kNone, kMil, kEcuUpgrade };
  struct Action {
    bool used = false;
    ActionKind kind = ActionKind::kPacket;
    Tag tag = Tag::kNone;
    uint64_t due = 0;
    uint64_t order = 0;
    bool ends_packet = false;  // a write that carries a packet's last byte
    // A write: the rest of a split frame, one piece of `piece` bytes per `gap_ms`, in one slot.
    std::size_t piece = 0;
    uint32_t gap_ms = 0;
    std::size_t size = 0;
    std::array<uint8_t, protocol::kFrameBufferSize> bytes{};
  };

  // platform::Window
  void OnTimer(uint32_t id) override;
  // Link::Events
  void OnLinkUp() override;
  void OnLinkDown() override;
  void OnLinkBytes(std::span<const uint8_t> bytes) override;
  void OnLinkWritable() override;
  // FrameReceiver::Sink
  void OnPacket(std::span<const uint8_t> packet) override;
  void OnReceiveError(FrameReceiver::Error error) override;
  void OnAcknowledgement(uint8_t byte) override;

  void Handle(uint16_t id, std::span<const uint8_t> p, std::span<const uint8_t> packet);
  void HandleWrite(uint16_t id, std::span<const uint8_t> p, uint16_t current_frame);
  void HandleIoctl(std::span<const uint8_t> p);
  void HandleReceiveFileOpen(std::span<const uint8_t> p);
  // Drops the file the PC was sending, when one was under way, with a transcript line.
  void DiscardUpload();
  void ScheduleEvents(const std::vector<ScheduledEvent>& events, uint16_t id, Tag tag);

  // Sends the answer to request `request_id`, as the answer faults for it say.
  void Answer(uint16_t request_id, uint16_t answer_id, std::span<const uint8_t> payload);
  void AnswerResult(uint16_t request_id, uint8_t result = 0);
  // Builds a packet in `packet_` and sends it; false when the link did not take it.
  bool SendBuilt(uint16_t function_id, std::span<const uint8_t> payload, uint16_t current_frame);
  bool SendWhole(std::span<const uint8_t> packet);
  std::size_t BuildMessage(std::span<uint8_t> out, uint32_t protocol_id,
                           std::span<const uint8_t> data);
  bool WriteFrame(std::span<uint8_t> frame);
  bool WriteOut(std::span<const uint8_t> bytes, bool ends_packet);
  bool WriteLink(std::span<const uint8_t> bytes, bool ends_packet);
  // Writes the pieces of `bytes` that are due by now, the first at `due`, each in a write of its
  // own, and schedules the rest as one action due with its next piece, in the place `order` among
  // the actions due at the same time.
  bool WritePieces(std::span<const uint8_t> bytes, std::size_t piece, uint32_t gap_ms,
                   bool ends_packet, uint64_t due, uint64_t order);

  bool Schedule(ActionKind kind, uint64_t due, std::span<const uint8_t> bytes, Tag tag = Tag::kNone,
                bool ends_packet = false);
  // Schedule's slot, for what it sets beyond; nullptr when all are taken.
  Action* Place(ActionKind kind, uint64_t due, std::span<const uint8_t> bytes, Tag tag,
                bool ends_packet);
  bool Pending(ActionKind kind) const;
  void Cancel(ActionKind kind, Tag tag);
  void RunDue();
  void ArmSchedulerTimer();
  void StreamTurn();
  // The vehicle's unasked traffic (VehicleState::traffic_per_s) as a stream, from a connect on.
  void StartTraffic();
  void FileChunkTurn();
  void Note(std::string text);

  std::unique_ptr<Link> link_;
  LinkTap* tap_ = nullptr;
  bool reconnect_ = false;
  FrameReceiver receiver_;
  FrameSender sender_;
  DeviceState device_;
  Vehicle vehicle_;
  vci_sim::Faults faults_;
  Transcript transcript_;

  std::map<uint16_t, uint32_t> received_;
  std::array<uint32_t, 8> receive_errors_{};
  uint32_t connections_ = 0;
  uint32_t refusals_ = 0;
  uint32_t datagrams_sent_ = 0;

  // The clock: the 32-bit tick count widened.
  uint32_t last_tick_ = 0;
  uint64_t elapsed_ = 0;

  std::unique_ptr<std::array<Action, kMaxPendingActions>> actions_;
  uint64_t next_order_ = 0;
  uint64_t pipe_free_at_ = 0;
  std::array<uint8_t, protocol::kFrameBufferSize>
      running_{};  // the action being run  // split writes keep the byte order: later bytes wait
                   // for them

  std::deque<std::vector<uint8_t>> buffered_;  // whole 0x1002 packets

  Stream stream_;
  bool streaming_ = false;
  bool stream_waits_for_room_ = false;
  uint32_t stream_sent_ = 0;
  uint64_t stream_started_ms_ = 0;  // Elapsed() when the stream started

  // The file the PC is sending: stored in place of the old one by its close only, so that a
  // transfer that stops short (another command first, the link down) leaves the old one.
  std::string receiving_file_;
  StoredFile upload_;
  bool uploading_ = false;
  // The file being streamed to the PC.
  std::string sending_file_;
  std::size_t sending_offset_ = 0;

  std::array<uint8_t, protocol::kMaxPacketSize> packet_{};
  std::array<uint8_t, protocol::kMaxPacketSize> answer_{};
  std::array<uint8_t, protocol::kMaxPacketSize> vehicle_packet_{};
};

}  // namespace vci_sim
