// The adapter's message conversion and its filter rule on arbitrary records: each step is a
// record the host writes (or gives as a filter pattern) or one the library hands back, with a
// protocol, flags, a data size up to and beyond the bounds and data from the input, in a record
// of exactly its size. The filter the adapter keeps lives on from step to step, as on a channel.
// Beyond the sanitizers' checks: what each conversion promises of sizes and bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "adapter/message_conversion.h"
#include "fuzz_world.h"

namespace adapter::fuzz {
namespace {

using driver::fuzz::Require;

// The protocols the adapter treats apart, so that the fuzzer tries them often.
constexpr uint32_t kProtocols[] = {CAN,
                                   ISO15765,
                                   ISO14230,
                                   0x0C,
                                   0x10001,
                                   0x10006,
                                   kProtocolCanHost,
                                   kProtocolIso15765Host,
                                   kProtocolIso15765Extended,
                                   kProtocolCanFd};
// Data sizes at the bounds: the short form's least, the write limit, a record's room.
constexpr uint32_t kSizes[] = {0,
                               1,
                               kCanIdHalfSize,
                               kMinShortFormSize,
                               4,
                               kMaxWriteDataSize - 1,
                               kMaxWriteDataSize,
                               kMaxWriteDataSize + 1,
                               passthru::kMsgDataSize - 1,
                               passthru::kMsgDataSize,
                               passthru::kMsgDataSize + 1,
                               0xFFFFFFFF};

std::unique_ptr<PASSTHRU_MSG> RecordFrom(FuzzedDataProvider& input) {
  auto record = std::make_unique<PASSTHRU_MSG>();
  record->ProtocolID =
      input.ConsumeBool() ? input.PickValueInArray(kProtocols) : input.ConsumeIntegral<uint32_t>();
  record->RxStatus = input.ConsumeIntegral<uint32_t>();
  record->TxFlags = input.ConsumeIntegral<uint32_t>();
  const std::vector<uint8_t> data =
      input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 16));
  std::copy(data.begin(), data.end(), record->Data);
  // The first bytes decide the form; the rest of a long message are a repeated byte.
  const uint8_t fill = input.ConsumeIntegral<uint8_t>();
  std::fill(record->Data + data.size(), std::end(record->Data), fill);
  record->DataSize = input.ConsumeBool()   ? static_cast<uint32_t>(data.size())
                     : input.ConsumeBool() ? input.PickValueInArray(kSizes)
                                           : input.ConsumeIntegral<uint32_t>();
  return record;
}

void Write(PASSTHRU_MSG& record) {
  const PASSTHRU_MSG before = record;
  const WriteForm form = ToLibraryForm(record);
  const bool can = IsCanFamily(before.ProtocolID);
  Require(can == (form != WriteForm::kAsGiven), "only the CAN family is converted");
  if (form != WriteForm::kConverted) {
    Require(std::memcmp(&record, &before, sizeof record) == 0, "a record not converted stays");
    return;
  }
  Require((record.TxFlags & ISO15765_FRAME_PAD) != 0, "a converted record is padded");
  if (before.Data[0] == 0) {
    Require(record.DataSize == before.DataSize, "the long form keeps its size");
    return;
  }
  Require(before.DataSize <= kMaxWriteDataSize, "a short form is converted within the limit");
  Require(record.DataSize == before.DataSize + 1 && record.ExtraDataIndex == record.DataSize,
          "the short form grows by one byte");
  const uint8_t head[] = {0, 0, before.Data[0], before.Data[1]};
  Require(std::memcmp(record.Data, head, sizeof head) == 0, "the identifier takes four bytes");
  Require(std::memcmp(record.Data + 4, before.Data + 3, before.DataSize - 3) == 0,
          "the payload stays as it was");
}

void Receive(PASSTHRU_MSG& record) {
  const PASSTHRU_MSG before = record;
  const bool can = IsCanFamily(before.ProtocolID);
  if (!ToHostForm(record)) {
    Require(std::memcmp(&record, &before, sizeof record) == 0, "a record refused stays");
    Require(before.DataSize > passthru::kMsgDataSize || (can && before.DataSize < kCanIdHalfSize),
            "refused only beyond the record's room or without an identifier");
    return;
  }
  Require(record.DataSize <= passthru::kMsgDataSize, "the host reads no size beyond its record");
  if (!can) {
    Require(std::memcmp(&record, &before, sizeof record) == 0, "outside the CAN family it stays");
    return;
  }
  Require(before.DataSize >= kCanIdHalfSize && record.DataSize == before.DataSize - kCanIdHalfSize,
          "the host form is two bytes shorter");
  Require(std::memcmp(record.Data, before.Data + kCanIdHalfSize, record.DataSize) == 0,
          "the data move down by two");
}

void PlanFilter(const PASSTHRU_MSG& record, uint32_t protocol, FilterMessages filter) {
  const FilterChange change = PlanMsgFilter(protocol, record.Data, record.DataSize, filter);
  Require(change != FilterChange::kFlowControl || IsCanFamily(protocol),
          "a flow-control filter only on an ISO 15765 connection");
  for (const PASSTHRU_MSG* message : {&filter.mask, &filter.pattern, &filter.flow_control}) {
    Require(message->DataSize <= 4, "the filter's messages hold at most an identifier");
  }
}

void Hex(const PASSTHRU_MSG& record) {
  HexText text;
  const std::string_view hex = HexString(record.Data, record.DataSize, text);
  const size_t bytes = std::min<size_t>(record.DataSize % 65536, passthru::kMsgDataSize);
  Require(hex.size() == 3 * bytes && hex.data()[hex.size()] == '\0',
          "three characters a byte, terminated");
}

}  // namespace
}  // namespace adapter::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace adapter;
  using namespace adapter::fuzz;
  FuzzedDataProvider input(data, size);
  // The filter's records on the heap, exactly their size, as the adapter's are its members.
  auto mask = std::make_unique<PASSTHRU_MSG>();
  auto pattern = std::make_unique<PASSTHRU_MSG>();
  auto flow_control = std::make_unique<PASSTHRU_MSG>();
  const FilterMessages filter{*mask, *pattern, *flow_control};
  const uint32_t connection =
      input.ConsumeBool() ? input.PickValueInArray(kProtocols) : input.ConsumeIntegral<uint32_t>();
  while (input.remaining_bytes() > 0) {
    const auto record = RecordFrom(input);
    switch (input.ConsumeIntegralInRange(0, 4)) {
      case 0:
        // The order of the adapter's write: the filter planned on the converted data.
        Write(*record);
        PlanFilter(*record, connection, filter);
        break;
      case 1:
        PlanFilter(*record, connection, filter);
        break;
      case 2:
        Receive(*record);
        break;
      case 3: {
        const uint32_t capacity = input.ConsumeIntegralInRange<uint32_t>(0, passthru::kMsgDataSize);
        uint32_t length = std::min(record->DataSize, capacity);
        const uint32_t before = length;
        if (ShortToLongForm(record->Data, length, capacity)) {
          Require(length == before + 1 && length <= capacity, "a keep-alive grows within room");
        }
        break;
      }
      default:
        ClearFilter(filter);
        break;
    }
    Hex(*record);
    Require(LibraryProtocol(record->ProtocolID) == record->ProtocolID ||
                IsCanFamily(record->ProtocolID),
            "only the CAN family is renumbered");
  }
  return 0;
}
