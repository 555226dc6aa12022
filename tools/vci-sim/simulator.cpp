#include "vci_sim/simulator.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "protocol/byte_order.h"
#include "vci_sim/commands.h"

namespace vci_sim {
namespace {

constexpr uint32_t kTimerScheduler = 1;
constexpr uint32_t kTimerByteTimeout = 2;

constexpr std::size_t kHeader = protocol::kPacketHeaderSize;
// The message record image in 0x1002 and in the write packets: six u32 fields, then the data.
constexpr std::size_t kRecordHeader = 24;
constexpr std::size_t kRecordDataSizeOffset = 16;
constexpr std::size_t kRecordExtraDataIndexOffset = 20;
// Write packets carry the PC's time-out before the record.
constexpr std::size_t kWriteTimeoutSize = 4;
constexpr std::size_t kFileNameSize = 25;
constexpr std::size_t kMaxChunk = 1000;
constexpr uint8_t kChunkMore = 0;
constexpr uint8_t kChunkLast = 1;

// Ioctl identifiers with an answer of their own.
constexpr uint32_t kIoctlSetConfig = 0x02;
constexpr uint32_t kIoctlFiveBaudInit = 0x04;
constexpr uint32_t kIoctlFastInit = 0x05;
constexpr uint32_t kIoctlByteArrayFirst = 0x11005;
constexpr uint32_t kIoctlByteArrayLast = 0x11006;

// The ECU's answer to a fast initialisation: StartCommunication accepted, key bytes EF 8F.
constexpr std::array<uint8_t, 6> kFastInitAnswer{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F};

uint32_t U32(std::span<const uint8_t> p, std::size_t offset) {
  if (offset + 4 > p.size()) return 0;
  return protocol::LoadU32(p.subspan(offset).first<4>());
}

uint8_t Byte(std::span<const uint8_t> p, std::size_t offset) {
  return offset < p.size() ? p[offset] : 0;
}

std::span<const uint8_t> From(std::span<const uint8_t> p, std::size_t offset) {
  return offset < p.size() ? p.subspan(offset) : std::span<const uint8_t>();
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The text's bytes and its terminating zero. (Byte by byte: GCC 12 at -O3 warns falsely about a
// range insert of chars into a byte vector.)
void PutText(std::vector<uint8_t>& out, const std::string& text) {
  for (const char c : text) out.push_back(static_cast<uint8_t>(c));
  out.push_back(0);
}

// The name bytes up to the first zero.
std::string FileName(std::span<const uint8_t> p) {
  const auto name = p.first(std::min(p.size(), kFileNameSize));
  const auto end = std::find(name.begin(), name.end(), uint8_t{0});
  return std::string(name.begin(), end);
}

std::size_t ErrorIndex(FrameReceiver::Error error) { return static_cast<std::size_t>(error); }

}  // namespace

Simulator::Simulator()
    : receiver_(*this), actions_(std::make_unique<std::array<Action, kMaxPendingActions>>()) {}

Simulator::~Simulator() {
  link_.reset();
  Destroy();
}

bool Simulator::Start() {
  last_tick_ = platform::TickCount();
  elapsed_ = 0;
  return IsCreated() || CreateTopLevel();
}

uint64_t Simulator::Elapsed() {
  const uint32_t now = platform::TickCount();
  elapsed_ += static_cast<uint32_t>(now - last_tick_);
  last_tick_ = now;
  return elapsed_;
}

void Simulator::Note(std::string text) { transcript_.Note(Elapsed(), std::move(text)); }

bool Simulator::ConnectTcp(const std::string& host, uint16_t port, int32_t max_segment) {
  return Attach(std::make_unique<TcpLink>(*this, host, port, max_segment));
}

bool Simulator::OpenUdp(const std::string& peer_host, uint16_t peer_port,
                        const std::string& local_address, uint16_t local_port) {
  return Attach(std::make_unique<UdpLink>(*this, peer_host, peer_port, local_address, local_port));
}

bool Simulator::Attach(std::unique_ptr<Link> link) {
  if (!IsCreated() && !Start()) return false;
  Disconnect();
  link_ = std::move(link);
  reconnect_ = true;
  Note("open " + link_->Describe());
  if (link_->Open()) return true;
  Note("cannot open " + link_->Describe());
  OnLinkDown();
  return false;
}

void Simulator::Disconnect() {
  reconnect_ = false;
  Cancel(ActionKind::kReconnect, Tag::kNone);
  // The pieces of a split frame still on their way end with the link they were written to.
  Cancel(ActionKind::kWrite, Tag::kNone);
  if (link_ == nullptr) return;
  link_->Close();
  if (tap_ != nullptr) tap_->OnTapDown();
}

uint32_t Simulator::Received(uint16_t function_id) const {
  const auto it = received_.find(function_id);
  return it == received_.end() ? 0 : it->second;
}

uint32_t Simulator::ReceiveErrors(FrameReceiver::Error error) const {
  return receive_errors_[ErrorIndex(error)];
}

// ---- link events ----

void Simulator::OnLinkUp() {
  ++connections_;
  receiver_.Reset();
  receiver_.SetAcknowledgements(link_->Acknowledged());
  sender_.Reset();
  pipe_free_at_ = 0;
  Note("link up " + link_->Describe());
  if (tap_ != nullptr) tap_->OnTapUp(*link_);
}

void Simulator::OnLinkDown() {
  if (tap_ != nullptr) tap_->OnTapDown();
  DiscardUpload();
  KillTimer(kTimerByteTimeout);
  Cancel(ActionKind::kWrite, Tag::kNone);
  if (link_ != nullptr) Note("link down " + link_->Describe());
  if (reconnect_) {
    Schedule(ActionKind::kReconnect, Elapsed() + faults_.link.reconnect_delay_ms, {});
  }
}

void Simulator::OnLinkBytes(std::span<const uint8_t> bytes) {
  if (tap_ != nullptr) tap_->OnTapBytes(true, bytes);
  receiver_.Feed(bytes);
  // The VCI's own byte time-out: a frame that stops in the middle is dropped.
  if (receiver_.InFrame()) {
    SetTimer(kTimerByteTimeout, kByteTimeoutMs);
  } else {
    KillTimer(kTimerByteTimeout);
  }
}

void Simulator::OnLinkWritable() {
  if (streaming_ && stream_waits_for_room_) {
    stream_waits_for_room_ = false;
    StreamTurn();
  }
}

void Simulator::OnReceiveError(FrameReceiver::Error error) {
  ++receive_errors_[ErrorIndex(error)];
  Note(std::string("receive error: ") + FrameErrorName(error));
}

void Simulator::OnAcknowledgement(uint8_t byte) {
  const bool refused = byte == protocol::kUsbError;
  if (refused) {
    ++refusals_;
    Note("PC refused the packet (0xF8)");
  }
  // Either answer frees the next packet: the PC is waiting for it.
  if (link_ == nullptr || !link_->TakeAcknowledgement(refused)) {
    Note(refused ? "0xF8 while no packet awaited an answer"
                 : "0x08 while no packet awaited an answer");
  }
}

void Simulator::OnTimer(uint32_t id) {
  if (id == kTimerByteTimeout) {
    KillTimer(kTimerByteTimeout);
    receiver_.AbortFrame();
  } else if (id == kTimerScheduler) {
    RunDue();
  }
}

// ---- packets from the PC ----

void Simulator::OnPacket(std::span<const uint8_t> packet) {
  const uint64_t now = Elapsed();
  transcript_.RecordPacket(Transcript::Direction::kFromPc, now, packet);
  const auto header = protocol::ReadHeader(packet);
  if (!header || header->DataLength < kHeader) {
    Note("packet without a valid header dropped");
    return;
  }
  const std::size_t length = std::min<std::size_t>(header->DataLength, packet.size());
  const auto checksum = protocol::PacketChecksum(packet);
  if (!checksum || *checksum != header->CheckSum) Note("packet checksum does not match");
  ++received_[header->FunctionID];
  const auto whole = packet.first(length);
  if (header->FunctionID == kWriteMessages || header->FunctionID == kStartWriteMessages) {
    HandleWrite(header->FunctionID, whole.subspan(kHeader), header->CurrentFrame);
  } else {
    Handle(header->FunctionID, whole.subspan(kHeader), whole);
  }
  if (faults_.link.close_after_packets > 0 && --faults_.link.close_after_packets == 0 &&
      link_ != nullptr) {
    Note("fault: closing the connection");
    link_->Close();
    OnLinkDown();
  }
}

void Simulator::DiscardUpload() {
  if (!uploading_) return;
  uploading_ = false;
  upload_ = {};
  Note("file " + receiving_file_ + " not stored: its transfer did not end with a close");
  receiving_file_.clear();
}

void Simulator::Handle(uint16_t id, std::span<const uint8_t> p, std::span<const uint8_t> packet) {
  DeviceState& d = device_;
  std::vector<uint8_t> out;
  // Another transfer ends the one under way.
  if (id == kSendFileOpen || id == kReceiveFileOpen || id == kEraseRecordFiles) DiscardUpload();
  switch (id) {
    case kConnect:
      d.protocol_id = U32(p, 0);
      d.connect_flags = U32(p, 4);
      for (std::size_t i = 0; i < d.connect_time.size(); ++i) d.connect_time[i] = Byte(p, 8 + i);
      d.protocol_connected = true;
      AnswerResult(id);
      StartTraffic();
      return;
    case kDisconnect:
      d.protocol_connected = false;
      StopStream();
      return;
    case kProgrammingVoltage:
      d.programming_pin = U32(p, 0);
      d.programming_voltage = U32(p, 4);
      AnswerResult(id);
      return;
    case kIoctl:
      HandleIoctl(p);
      return;
    case kStopWriteMessages:
      d.write_series = false;
      AnswerResult(id);
      return;
    case kSetHwSetting:
    case kHwReValueSet:
      d.hw_blocks[id].assign(p.begin(), p.end());
      // Both are confirmed with 0x1102.
      Answer(id, kSetHwSetting, std::array<uint8_t, 1>{0});
      return;
    case kSetCanHwSet:
    case kEngineStopTriggerInfo:
    case kFunctionTypeCurrentInfo:
      d.hw_blocks[id].assign(p.begin(), p.end());
      AnswerResult(id);
      return;
    case kSetVehicleSpeed:
      d.vehicle_speed = {Byte(p, 0), Byte(p, 1)};
      AnswerResult(id);
      return;
    case kAckFrameOrTcrSet:
      if (p.empty()) {
        ++d.tcr_settings;
        AnswerResult(id);
      } else {
        d.ack_frame.assign(p.begin(), p.end());  // no answer is awaited
      }
      return;
    case kChangeVciMode:
      d.vci_mode = Byte(p, 0);
      return;
    case kSendFileOpen: {
      receiving_file_ = FileName(p);
      upload_ = StoredFile{.word = U32(p, kFileNameSize), .bytes = {}};
      uploading_ = true;
      // One transfer at a time: a file on its way to the PC stops.
      Cancel(ActionKind::kFileChunk, Tag::kNone);
      sending_file_.clear();
      AnswerResult(id);
      return;
    }
    case kSendFile: {
      const uint32_t size = std::min<uint32_t>(U32(p, 0), static_cast<uint32_t>(From(p, 4).size()));
      const auto chunk = From(p, 4).first(size);
      if (uploading_) upload_.bytes.insert(upload_.bytes.end(), chunk.begin(), chunk.end());
      AnswerResult(id);
      return;
    }
    case kSendFileClose:
      if (uploading_) d.files[receiving_file_] = std::move(upload_);
      uploading_ = false;
      upload_ = {};
      receiving_file_.clear();
      AnswerResult(id);
      return;
    case kReceiveFileOpen:
      HandleReceiveFileOpen(p);
      return;
    case kReceiveFileClose:
      Cancel(ActionKind::kFileChunk, Tag::kNone);
      sending_file_.clear();
      AnswerResult(id);
      return;
    case kEraseRecordFiles:
      d.record_list.clear();
      AnswerResult(id);
      return;
    case kReadRecordFileList:
      out.push_back(0);
      Put32(out, static_cast<uint32_t>(d.record_list.size()));
      out.insert(out.end(), d.record_list.begin(), d.record_list.end());
      break;
    case kCheckVciFrMode:
      AnswerResult(id, d.fr_mode);
      return;
    case kSelfTest:
      d.self_test_request = {Byte(p, 0), Byte(p, 1)};
      AnswerResult(id, d.self_test_result);
      return;
    case kWriteSerial:
      for (std::size_t i = 0; i < d.serial.size(); ++i) d.serial[i] = Byte(p, i);
      AnswerResult(id);
      return;
    case kReadSerial:
      out.assign(d.serial.begin(), d.serial.end());
      break;
    case kReadCanVolt:
      Put32(out, d.can_volt_high);
      Put32(out, d.can_volt_low);
      break;
    case kReadHighCanId:
    case kReadLowCanId: {
      const auto& ids = id == kReadHighCanId ? d.high_can_ids : d.low_can_ids;
      const std::size_t count = std::min<std::size_t>(ids.size(), 255);
      out.push_back(static_cast<uint8_t>(count));
      for (std::size_t i = 0; i < count; ++i) Put32(out, ids[i]);
      break;
    }
    case kCanMaskEnable:
      d.can_mask_enable = Byte(p, 0);
      AnswerResult(id);
      return;
    case kInitHwVariable:
      AnswerResult(id);
      return;
    case kEtcFunction:
      out = d.etc_answer;
      break;
    case kMilStart:
      AnswerResult(id, d.mil_start_status);
      ScheduleEvents(d.mil_events, kMilEvent, Tag::kMil);
      return;
    case kMilStop:
      Cancel(ActionKind::kPacket, Tag::kMil);
      AnswerResult(id);
      return;
    case kReadVBatt:
      out.clear();
      PutText(out, d.battery_text);
      break;
    case kChangeProtocol:
      d.protocol_id = U32(p, 0);
      AnswerResult(id);
      return;
    case kEcuUpgradeStart:
      AnswerResult(id);
      ScheduleEvents(d.ecu_upgrade_events, kEcuUpgradeEvent, Tag::kEcuUpgrade);
      return;
    case kEcuUpgradeStop:
      Cancel(ActionKind::kPacket, Tag::kEcuUpgrade);
      AnswerResult(id);
      return;
    case kSetCanIdFilter:
      d.can_id_filter = U32(p, 0);
      AnswerResult(id);
      return;
    case kFwVersion:
      Put32(out, std::bit_cast<uint32_t>(d.firmware_version));
      PutText(out, d.firmware_text);
      break;
    case kAmFwVersion:
      out = {static_cast<uint8_t>(d.am_version), static_cast<uint8_t>(d.am_version >> 8)};
      break;
    case kReadVciInformation:
      out = {d.vci_info_second, d.vci_info_first};
      out.insert(out.end(), d.vci_info_third.begin(), d.vci_info_third.end());
      break;
    case kReadBuffered:
    case kReadBufferedRepeated:
      // A buffered message answers; with none the VCI stays silent.
      if (!buffered_.empty()) {
        SendWhole(buffered_.front());
        buffered_.pop_front();
      }
      return;
    case kLinkTest:
      out.assign(p.begin(), p.end());
      break;
    case kKeepAlive:
      ++d.keep_alives;
      return;
    default:
      ++d.unknown_commands;
      Note("unknown command, no answer");
      (void)packet;
      return;
  }
  Answer(id, id, out);
}

void Simulator::HandleWrite(uint16_t id, std::span<const uint8_t> p, uint16_t current_frame) {
  const auto record = From(p, kWriteTimeoutSize);
  const uint32_t protocol_id = U32(record, 0);
  const auto data = From(record, kRecordHeader);
  const auto message =
      data.first(std::min<std::size_t>(U32(record, kRecordDataSizeOffset), data.size()));
  if (id == kStartWriteMessages) {
    device_.write_series = true;
    ++device_.series_messages;
  } else if (current_frame == 0) {
    AnswerResult(id);  // one confirmation for the whole series
  }
  VehicleMessage answer;
  if (!vehicle_.Answer(protocol_id, message, answer)) return;
  const uint32_t delay = vehicle_.State().answer_delay_ms;
  uint64_t due = Elapsed() + delay;
  const auto send = [&](const VehicleMessage& m) {
    const std::size_t size = BuildMessage(vehicle_packet_, m.protocol_id, m.Data());
    if (delay == 0) {
      SendWhole(std::span(vehicle_packet_).first(size));
    } else {
      Schedule(ActionKind::kPacket, due, std::span(vehicle_packet_).first(size));
    }
    due += delay;
  };
  VehicleMessage pending;
  if (vehicle_.PendingAnswer(protocol_id, message, pending)) {
    for (uint32_t i = 0; i < vehicle_.State().pending_answers; ++i) send(pending);
  }
  send(answer);
}

void Simulator::HandleIoctl(std::span<const uint8_t> p) {
  const uint32_t ioctl = U32(p, 0);
  std::vector<uint8_t> out(4, 0);
  if (ioctl == kIoctlSetConfig) {
    const uint32_t count = U32(p, 4);
    for (uint32_t i = 0; i < count && 8 + 8 * i + 8 <= p.size(); ++i) {
      device_.config[U32(p, 8 + 8 * i)] = U32(p, 12 + 8 * i);
    }
  } else if (ioctl == kIoctlFiveBaudInit) {
    Put32(out, static_cast<uint32_t>(device_.five_baud_key_bytes.size()));
    out.insert(out.end(), device_.five_baud_key_bytes.begin(), device_.five_baud_key_bytes.end());
  } else if (ioctl == kIoctlFastInit) {
    Put32(out, U32(p, 4));  // the request's protocol
    for (int i = 0; i < 3; ++i) Put32(out, 0);
    Put32(out, kFastInitAnswer.size());
    Put32(out, kFastInitAnswer.size());
    out.insert(out.end(), kFastInitAnswer.begin(), kFastInitAnswer.end());
  } else if (ioctl >= kIoctlByteArrayFirst && ioctl <= kIoctlByteArrayLast) {
    Put32(out, 0);
  }
  Answer(kIoctl, kIoctl, out);
}

void Simulator::HandleReceiveFileOpen(std::span<const uint8_t> p) {
  const std::string name = FileName(p);
  const auto it = device_.files.find(name);
  std::vector<uint8_t> out{it == device_.files.end() ? uint8_t{1} : uint8_t{0}};
  Put32(out, it == device_.files.end() ? 0 : static_cast<uint32_t>(it->second.bytes.size()));
  Answer(kReceiveFileOpen, kReceiveFileOpen, out);
  Cancel(ActionKind::kFileChunk, Tag::kNone);
  if (it == device_.files.end()) return;
  sending_file_ = name;
  sending_offset_ = 0;
  Schedule(ActionKind::kFileChunk, Elapsed() + device_.chunk_pace_ms, {});
}

void Simulator::FileChunkTurn() {
  const auto it = device_.files.find(sending_file_);
  if (it == device_.files.end() || sending_offset_ > it->second.bytes.size()) return;
  const auto& bytes = it->second.bytes;
  const std::size_t chunk = std::clamp<std::size_t>(device_.chunk_size, 1, kMaxChunk);
  const std::size_t size = std::min(chunk, bytes.size() - sending_offset_);
  const bool last = sending_offset_ + size >= bytes.size();
  uint8_t payload[1 + 4 + kMaxChunk];
  payload[0] = last ? kChunkLast : kChunkMore;
  protocol::StoreU32(std::span<uint8_t, 4>(&payload[1], 4), static_cast<uint32_t>(size));
  if (size > 0) std::memcpy(&payload[5], &bytes[sending_offset_], size);
  SendBuilt(kFileChunk, std::span<const uint8_t>(payload, 5 + size), 0);
  sending_offset_ += size;
  if (last) {
    sending_file_.clear();
  } else {
    Schedule(ActionKind::kFileChunk, Elapsed() + device_.chunk_pace_ms, {});
  }
}

void Simulator::ScheduleEvents(const std::vector<ScheduledEvent>& events, uint16_t id, Tag tag) {
  const uint64_t now = Elapsed();
  for (const auto& event : events) {
    uint8_t payload[3] = {event.status, static_cast<uint8_t>(event.value),
                          static_cast<uint8_t>(event.value >> 8)};
    const std::size_t payload_size = id == kMilEvent ? sizeof payload : 0;
    std::memcpy(&packet_[kHeader], payload, payload_size);
    const std::size_t size = protocol::FinishPacket(packet_, id, 0, payload_size);
    Schedule(ActionKind::kPacket, now + event.delay_ms, std::span(packet_).first(size), tag);
  }
}

// ---- answers and unasked packets ----

void Simulator::AnswerResult(uint16_t request_id, uint8_t result) {
  Answer(request_id, request_id, std::array<uint8_t, 1>{result});
}

void Simulator::Answer(uint16_t request_id, uint16_t answer_id, std::span<const uint8_t> payload) {
  AnswerFault fault;
  if (const auto it = faults_.answers.find(request_id); it != faults_.answers.end()) {
    fault = it->second;
    if (it->second.times > 0 && --it->second.times == 0) faults_.answers.erase(it);
  }
  const std::size_t size = std::min(payload.size(), protocol::kMaxPayloadSize);
  std::copy_n(payload.begin(), size, answer_.begin() + kHeader);
  std::size_t payload_size = size;
  switch (fault.kind) {
    case AnswerFault::Kind::kNever:
      Note("fault: answer withheld");
      return;
    case AnswerFault::Kind::kNegative:
      answer_[kHeader] = fault.result;
      payload_size = std::max<std::size_t>(payload_size, 1);
      break;
    case AnswerFault::Kind::kOtherId:
      answer_id = fault.other_id;
      break;
    default:
      break;
  }
  const std::size_t length = protocol::FinishPacket(answer_, answer_id, 0, payload_size);
  const auto packet = std::span(answer_).first(length);
  if (fault.kind == AnswerFault::Kind::kLate) {
    Schedule(ActionKind::kPacket, Elapsed() + fault.delay_ms, packet);
    return;
  }
  SendWhole(packet);
  if (fault.kind == AnswerFault::Kind::kTwice) SendWhole(packet);
}

bool Simulator::SendPacket(uint16_t function_id, std::span<const uint8_t> payload,
                           uint16_t current_frame) {
  return SendBuilt(function_id, payload, current_frame);
}

bool Simulator::SendBuilt(uint16_t function_id, std::span<const uint8_t> payload,
                          uint16_t current_frame) {
  if (payload.size() > protocol::kMaxPayloadSize) return false;
  std::copy(payload.begin(), payload.end(), packet_.begin() + kHeader);
  const std::size_t size =
      protocol::FinishPacket(packet_, function_id, current_frame, payload.size());
  return SendWhole(std::span(packet_).first(size));
}

bool Simulator::SendVehicleMessage(uint32_t protocol_id, std::span<const uint8_t> data) {
  const std::size_t size = BuildMessage(vehicle_packet_, protocol_id, data);
  return size != 0 && SendWhole(std::span(vehicle_packet_).first(size));
}

bool Simulator::SendReadTimeout() { return SendBuilt(kReadTimeout, {}, 0); }

void Simulator::BufferMessage(uint32_t protocol_id, std::span<const uint8_t> data) {
  std::vector<uint8_t> packet(protocol::kMaxPacketSize);
  const std::size_t size = BuildMessage(packet, protocol_id, data);
  if (size == 0) return;
  packet.resize(size);
  buffered_.push_back(std::move(packet));
}

std::size_t Simulator::BuildMessage(std::span<uint8_t> out, uint32_t protocol_id,
                                    std::span<const uint8_t> data) {
  if (data.size() > protocol::kMaxPayloadSize - kRecordHeader) return 0;
  const auto record = out.subspan(kHeader);
  const auto size = static_cast<uint32_t>(data.size());
  const uint32_t timestamp_us = static_cast<uint32_t>(Elapsed() * 1000);
  const uint32_t fields[6] = {protocol_id, 0, 0, timestamp_us, size, size};
  for (std::size_t i = 0; i < 6; ++i)
    protocol::StoreU32(record.subspan(4 * i).first<4>(), fields[i]);
  static_assert(kRecordExtraDataIndexOffset == 20);
  if (!data.empty()) std::memcpy(&record[kRecordHeader], data.data(), data.size());
  return protocol::FinishPacket(out, kVehicleMessage, 0, kRecordHeader + data.size());
}

bool Simulator::SendWhole(std::span<const uint8_t> packet) {
  if (!LinkUp()) return false;
  transcript_.RecordPacket(Transcript::Direction::kToPc, Elapsed(), packet);
  return sender_.Send(packet, [this](std::span<uint8_t> frame) { return WriteFrame(frame); });
}

bool Simulator::WriteFrame(std::span<uint8_t> frame) {
  LinkFaults& f = faults_.link;
  if (f.corrupt_checksum > 0) {
    --f.corrupt_checksum;
    frame.back() = static_cast<uint8_t>(frame.back() + 1);
    Note("fault: frame checksum corrupted");
  }
  // The packet ends with its last frame; a repeat of that frame is no packet of its own.
  const bool ends_packet = (frame[protocol::kFrameModeOffset] & protocol::kModeLastFrame) != 0;
  if (!WriteOut(frame, ends_packet)) return false;
  if (f.repeat_frames > 0) {
    --f.repeat_frames;
    MarkRepeated(frame);
    Note("fault: frame repeated with bit 6");
    return WriteOut(frame, false);
  }
  return true;
}

bool Simulator::WriteOut(std::span<const uint8_t> bytes, bool ends_packet) {
  const LinkFaults& f = faults_.link;
  const uint64_t now = Elapsed();
  const std::size_t piece = f.split_size > 0 ? f.split_size : bytes.size();
  // Behind the pieces still waiting, so that the bytes keep their order.
  const uint64_t due =
      Pending(ActionKind::kWrite) ? std::max(now + 1, pipe_free_at_) : std::max(now, pipe_free_at_);
  const std::size_t pieces = (bytes.size() + piece - 1) / piece;
  pipe_free_at_ = due + (pieces > 1 ? pieces - 1 : 0) * uint64_t{f.split_gap_ms};
  return WritePieces(bytes, piece, f.split_gap_ms, ends_packet, due, next_order_++);
}

bool Simulator::WritePieces(std::span<const uint8_t> bytes, std::size_t piece, uint32_t gap_ms,
                            bool ends_packet, uint64_t due, uint64_t order) {
  const uint64_t now = Elapsed();
  std::size_t done = 0;
  while (done < bytes.size() && due <= now) {
    const auto part = bytes.subspan(done, std::min(piece, bytes.size() - done));
    done += part.size();
    if (!WriteLink(part, ends_packet && done == bytes.size())) return false;
    if (done < bytes.size()) due += gap_ms;
  }
  if (done == bytes.size()) return true;
  if (!LinkUp()) return false;
  Action* rest = Place(ActionKind::kWrite, due, bytes.subspan(done), Tag::kNone, ends_packet);
  if (rest == nullptr) return false;
  rest->order = order;
  rest->piece = piece;
  rest->gap_ms = gap_ms;
  return true;
}

bool Simulator::WriteLink(std::span<const uint8_t> bytes, bool ends_packet) {
  LinkFaults& f = faults_.link;
  ++datagrams_sent_;
  if (f.drop_datagrams > 0 || (f.drop_every > 0 && datagrams_sent_ % f.drop_every == 0)) {
    if (f.drop_datagrams > 0) --f.drop_datagrams;
    Note("fault: write dropped");
    return true;
  }
  if (link_ == nullptr || !link_->Write(bytes)) {
    Note("link did not take " + std::to_string(bytes.size()) + " bytes");
    return false;
  }
  if (tap_ != nullptr) tap_->OnTapBytes(false, bytes);
  if (ends_packet) link_->PacketEnd();
  return true;
}

// ---- the stream generator ----

void Simulator::StartStream(const Stream& stream) {
  stream_ = stream;
  streaming_ = true;
  stream_waits_for_room_ = false;
  stream_sent_ = 0;
  stream_started_ms_ = Elapsed();
  Cancel(ActionKind::kStream, Tag::kNone);
  Schedule(ActionKind::kStream, stream_started_ms_, {});
}

void Simulator::StartTraffic() {
  const uint32_t rate = vehicle_.State().traffic_per_s;
  const uint32_t protocol_id = device_.protocol_id;
  if (rate == 0 || (protocol_id != kProtocolCan && protocol_id != kProtocolIso15765)) return;
  // What the engine control unit answers to a functional request for its engine speed.
  constexpr uint8_t kEngineSpeedRequest[] = {
      0x00, 0x00, kCanIdFunctional >> 8, kCanIdFunctional & 0xFF, 0x01, 0x0C};
  VehicleMessage message;
  if (!vehicle_.Answer(protocol_id, kEngineSpeedRequest, message)) return;
  const auto data = message.Data();
  StartStream(Stream{protocol_id, {data.begin(), data.end()}, rate, 0});
}

void Simulator::StopStream() {
  streaming_ = false;
  Cancel(ActionKind::kStream, Tag::kNone);
}

void Simulator::StreamTurn() {
  if (!streaming_) return;
  // At a rate: a turn per interval of at least 1 ms, which sends what is due by the time since
  // the stream started, so that timers that fire late do not slow the stream. As fast as the
  // link takes: messages until the link is full, and the next turn when it has room again (a
  // turn per timer tick would cap the stream at the timers' pace).
  const uint32_t rate = stream_.rate_per_s;
  const uint32_t interval_ms = rate == 0 ? 1 : std::max<uint32_t>(1, 1000 / rate);
  const uint64_t due = uint64_t{rate} * (Elapsed() - stream_started_ms_) / 1000 + 1;
  const uint32_t per_turn =
      rate == 0 ? UINT32_MAX
                : static_cast<uint32_t>(
                      due > stream_sent_ ? std::min<uint64_t>(due - stream_sent_, UINT32_MAX) : 0);
  const std::size_t size = BuildMessage(vehicle_packet_, stream_.protocol_id, stream_.data);
  const std::size_t frames_size =
      size + protocol::kFrameOverhead * (size / sender_.MaxFrameData() + 1);
  // The turn's messages leave the link together rather than in a system write each.
  if (link_ != nullptr) link_->BeginBurst();
  bool next_turn = true;
  for (uint32_t i = 0; i < per_turn; ++i) {
    if (stream_.count != 0 && stream_sent_ >= stream_.count) {
      streaming_ = false;
      next_turn = false;
      break;
    }
    if (!LinkUp() || !link_->HasRoomFor(frames_size)) {
      stream_waits_for_room_ = LinkUp();
      next_turn = !stream_waits_for_room_;  // down: try again next turn
      break;
    }
    BuildMessage(vehicle_packet_, stream_.protocol_id, stream_.data);
    if (!SendWhole(std::span(vehicle_packet_).first(size))) break;
    ++stream_sent_;
  }
  if (link_ != nullptr) link_->EndBurst();
  if (next_turn) Schedule(ActionKind::kStream, Elapsed() + interval_ms, {});
}

// ---- the scheduler: fixed slots, run in order of time, then of scheduling ----

bool Simulator::Schedule(ActionKind kind, uint64_t due, std::span<const uint8_t> bytes, Tag tag,
                         bool ends_packet) {
  return Place(kind, due, bytes, tag, ends_packet) != nullptr;
}

Simulator::Action* Simulator::Place(ActionKind kind, uint64_t due, std::span<const uint8_t> bytes,
                                    Tag tag, bool ends_packet) {
  for (Action& action : *actions_) {
    if (action.used) continue;
    if (bytes.size() > action.bytes.size()) return nullptr;
    action.used = true;
    action.kind = kind;
    action.tag = tag;
    action.ends_packet = ends_packet;
    action.due = due;
    action.order = next_order_++;
    action.size = bytes.size();
    action.piece = 0;
    action.gap_ms = 0;
    if (!bytes.empty()) std::memcpy(action.bytes.data(), bytes.data(), bytes.size());
    ArmSchedulerTimer();
    return &action;
  }
  Note("scheduler full: action dropped");
  return nullptr;
}

bool Simulator::Pending(ActionKind kind) const {
  return std::any_of(actions_->begin(), actions_->end(),
                     [kind](const Action& action) { return action.used && action.kind == kind; });
}

void Simulator::Cancel(ActionKind kind, Tag tag) {
  for (Action& action : *actions_) {
    if (action.used && action.kind == kind && action.tag == tag) action.used = false;
  }
  ArmSchedulerTimer();
}

void Simulator::ArmSchedulerTimer() {
  if (!IsCreated()) return;
  const Action* first = nullptr;
  for (const Action& action : *actions_) {
    if (action.used && (first == nullptr || action.due < first->due)) first = &action;
  }
  if (first == nullptr) {
    KillTimer(kTimerScheduler);
    return;
  }
  const uint64_t now = Elapsed();
  const uint64_t wait = first->due > now ? first->due - now : 0;
  SetTimer(kTimerScheduler, static_cast<uint32_t>(std::clamp<uint64_t>(wait, 1, UINT32_MAX)));
}

void Simulator::RunDue() {
  for (;;) {
    const uint64_t now = Elapsed();
    Action* next = nullptr;
    for (Action& action : *actions_) {
      if (!action.used || action.due > now) continue;
      if (next == nullptr || action.due < next->due ||
          (action.due == next->due && action.order < next->order)) {
        next = &action;
      }
    }
    if (next == nullptr) break;
    next->used = false;
    // Out of the slot first: what runs may schedule into it again.
    std::memcpy(running_.data(), next->bytes.data(), next->size);
    const auto bytes = std::span<const uint8_t>(running_).first(next->size);
    switch (next->kind) {
      case ActionKind::kPacket:
        SendWhole(bytes);
        break;
      case ActionKind::kWrite:
        WritePieces(bytes, next->piece, next->gap_ms, next->ends_packet, next->due, next->order);
        break;
      case ActionKind::kReconnect:
        if (reconnect_ && link_ != nullptr && !link_->IsUp() && !link_->Open()) OnLinkDown();
        break;
      case ActionKind::kStream:
        StreamTurn();
        break;
      case ActionKind::kFileChunk:
        FileChunkTurn();
        break;
    }
  }
  ArmSchedulerTimer();
}

}  // namespace vci_sim
