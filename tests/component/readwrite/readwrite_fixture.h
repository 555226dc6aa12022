// Reading and writing vehicle messages through the exports: the driver opened on TCP with the
// simulated VCI connected, the error log and the transcript marked after the open, and small
// builders for message records.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "driver_vci_fixture.h"
#include "protocol/byte_order.h"

namespace driver::testing {

inline constexpr uint32_t kCanProtocol = CAN;            // not polled
inline constexpr uint32_t kIso15765Protocol = ISO15765;  // polled

// A record with `data`; the rest of its data bytes hold `fill`.
inline PASSTHRU_MSG Record(uint32_t protocol_id, std::initializer_list<uint8_t> data,
                           uint32_t tx_flags = 0, uint8_t fill = 0) {
  PASSTHRU_MSG record;
  std::memset(&record, fill, sizeof record);
  record.ProtocolID = protocol_id;
  record.RxStatus = 0;
  record.TxFlags = tx_flags;
  record.Timestamp = 0;
  record.DataSize = static_cast<uint32_t>(data.size());
  record.ExtraDataIndex = 0;
  std::copy(data.begin(), data.end(), record.Data);
  return record;
}

// A record whose every byte is `fill`, to show which bytes a read wrote.
inline PASSTHRU_MSG Filled(uint8_t fill) {
  PASSTHRU_MSG record;
  std::memset(&record, fill, sizeof record);
  return record;
}

inline Bytes DataOf(const PASSTHRU_MSG& record, size_t size) {
  return Bytes(record.Data, record.Data + size);
}

// The payload of a 0x1002 packet: the six header fields and `data`.
inline Bytes MessageImage(const uint32_t (&fields)[6], const Bytes& data) {
  Bytes image(passthru::kMsgHeaderSize);
  for (size_t i = 0; i < 6; ++i) {
    protocol::StoreU32(std::span(image).subspan(4 * i).first<4>(), fields[i]);
  }
  image.insert(image.end(), data.begin(), data.end());
  return image;
}

class ReadWriteTest : public DriverVciTest {
 protected:
  void SetUp() override {
    DriverVciTest::SetUp();
    if (HasFatalFailure()) return;
    Open();
    for (int i = 0; i < 1000 && Link().m_Connected == 0; ++i) RunFor(10);
    ASSERT_EQ(Link().m_Connected, 1u);
    // Whatever the open exchanged is over.
    RunFor(10);
    MarkNow();
  }

  // From here on, NewLogLines and Sent report only what comes later.
  void MarkNow() {
    TakeDebugOutput();
    log_mark_ = LogLines().size();
    transcript_mark_ = Vci().TheTranscript().Entries().size();
  }

  // The error-log lines since the mark, without the link's lines of ReadFrame slices that ended
  // empty (counted by EmptySlices).
  std::vector<std::string> NewLogLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : AllNewLogLines()) {
      if (line.find("/30000D/") == std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  size_t EmptySlices(int timeout_ms) const {
    const std::vector<std::string> lines = AllNewLogLines();
    return static_cast<size_t>(
        std::count(lines.begin(), lines.end(), LogText(log::kReadFrameNoData, timeout_ms)));
  }

  // The packets the VCI took from the PC since the mark, decoded as the transcript shows them.
  std::vector<std::string> Sent() {
    std::vector<std::string> sent;
    const auto& entries = Vci().TheTranscript().Entries();
    for (size_t i = transcript_mark_; i < entries.size(); ++i) {
      if (entries[i].direction == vci_sim::Transcript::Direction::kFromPc) {
        sent.push_back(entries[i].text);
      }
    }
    return sent;
  }

  // Vehicle messages from the VCI, queued in the driver once they have crossed the link.
  void Queue(int count, uint32_t protocol_id = kCanProtocol) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(Vci().SendVehicleMessage(protocol_id,
                                           Bytes{0x00, 0x00, 0x07, 0xE8, static_cast<uint8_t>(i)}));
    }
    RunFor(20);
  }

  void SetProtocol(uint32_t protocol_id) { App().m_ProtocolId = protocol_id; }

  static uint64_t Now() { return platform::sim::Now(); }

 private:
  std::vector<std::string> AllNewLogLines() const {
    const std::vector<std::string> lines = LogLines();
    return std::vector<std::string>(lines.begin() + static_cast<ptrdiff_t>(log_mark_), lines.end());
  }

  size_t log_mark_ = 0;
  size_t transcript_mark_ = 0;
};

}  // namespace driver::testing
