#include "adapter/message_conversion.h"

#include <algorithm>
#include <cstring>

namespace adapter {

bool IsCanFamily(uint32_t protocol) {
  return protocol == ISO15765 || protocol == kProtocolCanHost ||
         protocol == kProtocolIso15765Host || protocol == kProtocolIso15765Extended ||
         protocol == kProtocolCanFd;
}

uint32_t LibraryProtocol(uint32_t host_protocol) {
  if (host_protocol == kProtocolCanHost) return CAN;
  if (host_protocol == ISO15765 || host_protocol == kProtocolIso15765Host ||
      host_protocol == kProtocolIso15765Extended) {
    return ISO15765;
  }
  return host_protocol;
}

bool ShortToLongForm(uint8_t* data, uint32_t& size, uint32_t capacity) {
  // size + 1 > capacity, without the wrap of a size near the top of its range.
  if (size < kMinShortFormSize || size >= capacity) return false;
  // 07 E0 xx payload... becomes 00 00 07 E0 payload...: the payload stays where it is.
  const uint8_t high = data[0];
  const uint8_t low = data[1];
  std::memmove(data + 4, data + 3, size - 3);
  data[0] = 0x00;
  data[1] = 0x00;
  data[2] = high;
  data[3] = low;
  size += 1;
  return true;
}

WriteForm ToLibraryForm(PASSTHRU_MSG& message) {
  if (!IsCanFamily(message.ProtocolID)) return WriteForm::kAsGiven;
  uint8_t* data = message.Data;
  if (message.DataSize > 0 && data[0] != 0) {
    if (!ShortToLongForm(data, message.DataSize, kMaxWriteDataSize)) {
      return WriteForm::kCannotConvert;
    }
    message.ExtraDataIndex = message.DataSize;
  } else if (message.DataSize < 4 || (data[1] == 0 && data[2] == 0 && data[3] == 0)) {
    // Bytes past DataSize are not the message's: a long form needs its four identifier bytes.
    return WriteForm::kInvalid;
  }
  message.TxFlags |= ISO15765_FRAME_PAD;
  return WriteForm::kConverted;
}

uint32_t DropSkipped(PASSTHRU_MSG* records, uint32_t count) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if ((records[i].RxStatus & kSkippedRxStatus) != 0) continue;
    if (kept != i) records[kept] = records[i];
    ++kept;
  }
  return kept;
}

bool ToHostForm(PASSTHRU_MSG& message) {
  if (message.DataSize > passthru::kMsgDataSize) return false;
  if (!IsCanFamily(message.ProtocolID)) return true;
  if (message.DataSize < kCanIdHalfSize) return false;
  message.DataSize -= kCanIdHalfSize;
  std::memmove(message.Data, message.Data + kCanIdHalfSize, message.DataSize);
  return true;
}

void ClearFilter(FilterMessages filter) {
  filter.mask = PASSTHRU_MSG{};
  filter.pattern = PASSTHRU_MSG{};
  filter.flow_control = PASSTHRU_MSG{};
}

namespace {

// The 0x700 to 0x7FF pass filter of a CAN connection and of a functional request.
FilterChange PassRange(FilterMessages filter) {
  ClearFilter(filter);
  filter.mask.DataSize = filter.pattern.DataSize = filter.flow_control.DataSize = 4;
  filter.mask.Data[2] = 0x07;
  filter.pattern.Data[2] = 0x07;
  return FilterChange::kPass;
}

// A one-byte pass filter; kNone when it is in place already.
FilterChange OneByte(FilterMessages filter, uint8_t mask, uint8_t pattern) {
  if (filter.mask.Data[0] == mask && filter.pattern.Data[0] == pattern) return FilterChange::kNone;
  filter.mask.DataSize = filter.pattern.DataSize = 1;
  filter.mask.Data[0] = mask;
  filter.pattern.Data[0] = pattern;
  return FilterChange::kPass;
}

constexpr uint8_t kFunctionalRequestLow = 0xDF;  // 0x7DF

}  // namespace

FilterChange PlanMsgFilter(uint32_t protocol, const uint8_t* data, uint32_t size,
                           FilterMessages filter) {
  switch (protocol) {
    case ISO14230:
    case 0x0C:
      if (size < 1) return FilterChange::kNone;
      return OneByte(filter, 0xC0, (data[0] & 0x80) != 0 ? 0x80 : 0x00);
    case 0x10001:
    case 0x10006:
      return OneByte(filter, 0xFF, 0x48);
    case kProtocolCanHost:
      return PassRange(filter);
    case ISO15765:
    case kProtocolIso15765Host:
    case kProtocolIso15765Extended:
    case kProtocolCanFd: {
      if (size < 4) return FilterChange::kNone;
      if (data[3] == kFunctionalRequestLow) {
        if (filter.mask.Data[2] == 0x07 && filter.pattern.Data[2] == 0x07) {
          return FilterChange::kNone;
        }
        return PassRange(filter);
      }
      const uint32_t request = (uint32_t{data[2]} << 8) | data[3];
      const uint32_t response = request + ((request & 0x0F) <= 7 ? 8 : 1);
      const uint8_t high = static_cast<uint8_t>(response >> 8);
      const uint8_t low = static_cast<uint8_t>(response);
      const bool in_place = filter.pattern.Data[2] == high && filter.pattern.Data[3] == low &&
                            std::all_of(filter.mask.Data, filter.mask.Data + 4,
                                        [](uint8_t byte) { return byte == 0xFF; });
      if (in_place) return FilterChange::kNone;
      std::fill(filter.mask.Data, filter.mask.Data + 4, uint8_t{0xFF});
      filter.pattern.Data[2] = high;
      filter.pattern.Data[3] = low;
      filter.flow_control.Data[2] = data[2];
      filter.flow_control.Data[3] = data[3];
      filter.mask.DataSize = filter.pattern.DataSize = filter.flow_control.DataSize = 4;
      return FilterChange::kFlowControl;
    }
    default:
      return FilterChange::kNone;
  }
}

std::string_view HexString(const uint8_t* data, uint32_t count, HexText& out) {
  constexpr char kDigits[] = "0123456789abcdef";
  const size_t bytes =
      data == nullptr ? 0 : std::min<size_t>(count % 65536, passthru::kMsgDataSize);
  char* at = out.data();
  for (size_t i = 0; i < bytes; ++i) {
    *at++ = kDigits[data[i] >> 4];
    *at++ = kDigits[data[i] & 0x0F];
    *at++ = ' ';
  }
  *at = '\0';
  return {out.data(), static_cast<size_t>(at - out.data())};
}

}  // namespace adapter
