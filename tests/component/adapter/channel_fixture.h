// An adapter with the simulated library's device open, for the tests of connections, messages
// and controls: connect, write one message and read, and the library's record taken piece by
// piece.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "adapter_fixture.h"
#include "passthru/passthru.h"

namespace adapter::test {

using Bytes = std::vector<uint8_t>;

// A K-line protocol on which the adapter keeps a pass filter for the answers, which begin 0x48.
constexpr uint32_t kKLine = 0x10001;
inline const Bytes kKLineRequest = {0x68, 0x6A, 0xF1, 0x01, 0x0C};

class AdapterMessagesTest : public AdapterTest {
 public:
  void SetUp() override {
    AdapterTest::SetUp();
    Register(NOXA_SIM_PASSTHRU_LIBRARY);
    StartAdapter();
    ASSERT_EQ(PassThruOpen(&device_), STATUS_NOERROR);
  }
  uint32_t Connect(uint32_t protocol) {
    uint32_t channel = 0;
    EXPECT_EQ(PassThruConnect(protocol, 0, &channel), STATUS_NOERROR);
    return channel;
  }
  uint32_t Write(uint32_t channel, uint32_t protocol, const Bytes& data, uint32_t count = 1) {
    std::memset(&message_, 0, sizeof message_);
    message_.ProtocolID = protocol;
    message_.DataSize = static_cast<uint32_t>(data.size());
    std::copy(data.begin(), data.end(), message_.Data);
    return PassThruWriteMsgs(channel, &message_, &count, 100);
  }
  // One read with `read` into room for `room` messages: the data of each record the host's count
  // names, none on an error (then in `result`). Every record named must be one the adapter
  // handed over, with ExtraDataIndex 0.
  template <typename ReadFn>
  std::vector<Bytes> ReadRecords(ReadFn read, uint32_t channel, uint32_t timeout_ms, uint32_t room,
                                 uint32_t* result = nullptr) {
    std::vector<PASSTHRU_MSG> records(room);
    for (PASSTHRU_MSG& record : records) record.ExtraDataIndex = 99;
    uint32_t count = room;
    const uint32_t status = read(channel, records.data(), &count, timeout_ms);
    if (result != nullptr) *result = status;
    if (status != STATUS_NOERROR) return {};
    EXPECT_LE(count, room);
    std::vector<Bytes> data;
    for (uint32_t i = 0; i < std::min(count, room); ++i) {
      EXPECT_EQ(records[i].ExtraDataIndex, 0u) << "record " << i;
      data.emplace_back(records[i].Data, records[i].Data + records[i].DataSize);
    }
    return data;
  }
  // One read of one message: its data, empty on an error or without a message.
  template <typename ReadFn>
  Bytes Read(ReadFn read, uint32_t channel, uint32_t timeout_ms, uint32_t* result = nullptr) {
    std::vector<Bytes> records = ReadRecords(read, channel, timeout_ms, 1, result);
    return records.empty() ? Bytes{} : std::move(records.front());
  }
  // The calls since the last look, and the record emptied.
  std::string TakeCalls() {
    std::string calls = Calls();
    script_("reset");
    return calls;
  }

  uint32_t device_ = 0;
  PASSTHRU_MSG message_{};
};

}  // namespace adapter::test
