// The simulated pass-thru library: an SAE J2534-1 04.04 device without hardware. One device, a
// few channels, receive filters, and a vehicle behind them whose engine control unit answers
// OBD-II and UDS requests over ISO 15765 and CAN (request 0x7DF or 0x7E0, answer 0x7E8; a
// transmission control unit answers the functional request 0x7DF from 0x7E9 too) and OBD-II over
// K-line (ISO 9141, ISO 14230). Every call is recorded; a script makes functions fail or
// answer slowly, silences the vehicle, turns on transmit echoes, first-frame indications and
// transmit confirmations, and turns the record off, so that a call costs no allocation and no
// text (the benchmarks call it as the baseline of the adapter).
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>

#include "passthru/registered.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/lock.h"
#include "sim_passthru/control.h"

namespace {

constexpr uint32_t kDeviceId = 1;
constexpr size_t kMaxChannels = 4;
constexpr size_t kMaxFilters = 10;
// Received messages waiting on a channel; a full queue drops the newest, as a device buffer does.
constexpr size_t kQueueSize = 64;
constexpr uint32_t kRequestId = 0x7E0;
constexpr uint32_t kFunctionalId = 0x7DF;
constexpr uint32_t kAnswerId = 0x7E8;
// The transmission control unit, which answers functional requests only.
constexpr uint32_t kSecondAnswerId = 0x7E9;

struct Filter {
  bool used = false;
  uint32_t type = 0;
  PASSTHRU_MSG mask{};
  PASSTHRU_MSG pattern{};
};

struct Channel {
  bool used = false;
  uint32_t protocol = 0;
  std::array<Filter, kMaxFilters> filters{};
  std::array<PASSTHRU_MSG, kQueueSize> queue{};
  size_t head = 0;
  size_t count = 0;
};

struct Device {
  platform::Lock lock;
  bool open = false;
  std::array<Channel, kMaxChannels> channels{};
  // One per channel, set when a message is queued on it, so that a waiting read looks again.
  std::array<platform::Event, kMaxChannels> arrived;
  // Keyed by function name, looked up without making a string of it.
  std::map<std::string, uint32_t, std::less<>> failures;
  std::map<std::string, uint32_t, std::less<>> delays_ms;
  bool record = true;
  bool silent = false;
  bool echo = false;
  bool indication = false;
  bool confirmation = false;
  bool overcount = false;
  bool idle = false;
  bool oversize = false;
  std::string calls;
};

Device& TheDevice() {
  static Device device;
  return device;
}

// Records the call (its arguments as `arguments()` gives them, made only while the record is on)
// and waits the script's delay for it, the device not held meanwhile; returns the scripted
// failure or 0.
template <typename Arguments>
uint32_t Enter(Device& device, const char* function, Arguments arguments) {
  uint32_t delay_ms = 0;
  uint32_t failure = STATUS_NOERROR;
  {
    platform::LockGuard hold(device.lock);
    if (device.record) device.calls.append(function).append("(").append(arguments()).append(")\n");
    if (const auto delay = device.delays_ms.find(function); delay != device.delays_ms.end()) {
      delay_ms = delay->second;
    }
    if (const auto scripted = device.failures.find(function); scripted != device.failures.end()) {
      failure = scripted->second;
    }
  }
  if (delay_ms != 0) platform::Sleep(delay_ms);
  return failure;
}

// One call of a function: the device held, the call recorded, a scripted failure answered, else
// `body`'s result.
template <typename Arguments, typename Body>
uint32_t Serve(const char* function, Arguments arguments, Body body) {
  Device& device = TheDevice();
  if (const uint32_t failure = Enter(device, function, arguments)) return failure;
  platform::LockGuard hold(device.lock);
  return body(device);
}

std::string Number(uint32_t value) { return std::to_string(value); }

// The arguments of a read or a write as the record shows them.
std::string TransferArguments(uint32_t channel_id, const uint32_t* count, uint32_t timeout) {
  return Number(channel_id) + ", " + (count != nullptr ? Number(*count) : "NULL") + ", " +
         Number(timeout);
}

// A written message's line of the record: protocol, flags and data bytes.
void RecordMessage(Device& device, const PASSTHRU_MSG& message) {
  device.calls += "  message " + Number(message.ProtocolID) + " " + Number(message.TxFlags) + ":";
  for (uint32_t b = 0; b < message.DataSize; ++b) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", message.Data[b]);
    device.calls += hex;
  }
  device.calls += "\n";
}

Channel* ChannelOf(Device& device, uint32_t channel_id) {
  if (!device.open || channel_id == 0 || channel_id > kMaxChannels) return nullptr;
  Channel& channel = device.channels[channel_id - 1];
  return channel.used ? &channel : nullptr;
}

bool IsCanFamily(uint32_t protocol) { return protocol == CAN || protocol == ISO15765; }

bool Passes(const Channel& channel, const PASSTHRU_MSG& message) {
  for (const Filter& filter : channel.filters) {
    if (!filter.used || filter.type == BLOCK_FILTER) continue;
    bool match = true;
    for (uint32_t i = 0; i < filter.mask.DataSize && match; ++i) {
      match = i < message.DataSize && (message.Data[i] & filter.mask.Data[i]) ==
                                          (filter.pattern.Data[i] & filter.mask.Data[i]);
    }
    if (match) return true;
  }
  return false;
}

void Queue(Channel& channel, const PASSTHRU_MSG& message, bool filtered) {
  if (filtered && !Passes(channel, message)) return;
  if (channel.count == kQueueSize) return;
  PASSTHRU_MSG& slot = channel.queue[(channel.head + channel.count) % kQueueSize];
  slot = message;
  slot.Timestamp = platform::TickCount() * 1000u;
  ++channel.count;
  Device& device = TheDevice();
  device.arrived[static_cast<size_t>(&channel - device.channels.data())].Set();
}

// A control unit's answer, without its header: a few bytes, held in place.
struct Reply {
  std::array<uint8_t, 6> bytes{};
  size_t size = 0;
  Reply() = default;
  Reply(std::initializer_list<uint8_t> list) : size(list.size()) {
    std::copy(list.begin(), list.end(), bytes.begin());
  }
};

// The engine control unit's answer to a diagnostic request (service byte first); empty for none.
Reply Answer(const uint8_t* request, size_t size) {
  if (size == 0) return {};
  const uint8_t service = request[0];
  if (service == 0x01 && size >= 2) {
    switch (request[1]) {
      case 0x00:
        return {0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11};
      case 0x0C:  // engine speed: 0x1AF8 / 4 = 1726 rpm
        return {0x41, 0x0C, 0x1A, 0xF8};
      case 0x0D:
        return {0x41, 0x0D, 0x32};
      default:
        return {0x7F, 0x01, 0x12};
    }
  }
  if (service == 0x3E && size >= 2) return {0x7E, request[1]};
  if (service == 0x10 && size >= 2) return {0x50, request[1], 0x00, 0x32, 0x01, 0xF4};
  return {0x7F, service, 0x11};
}

void Respond(Device& device, Channel& channel, const PASSTHRU_MSG& written) {
  // Received messages carry the channel's protocol, as the host connected it.
  PASSTHRU_MSG answer{};
  answer.ProtocolID = channel.protocol;
  uint8_t* at = answer.Data;
  if (IsCanFamily(written.ProtocolID)) {
    if (written.DataSize < 4) return;
    const uint32_t id = (uint32_t{written.Data[2]} << 8) | written.Data[3];
    if (id != kRequestId && id != kFunctionalId) return;
    // ISO 15765 carries the request whole; raw CAN a single frame with its length byte.
    const uint8_t* request = written.Data + 4;
    size_t size = written.DataSize - 4;
    if (written.ProtocolID == CAN) {
      if (size == 0 || request[0] > size - 1) return;
      size = request[0];
      ++request;
    }
    const Reply reply = Answer(request, size);
    if (reply.size == 0) return;
    const uint8_t header[] = {0x00, 0x00, kAnswerId >> 8, kAnswerId & 0xFF};
    if (written.ProtocolID == ISO15765 && device.indication) {
      PASSTHRU_MSG first = answer;
      first.RxStatus = START_OF_MESSAGE;
      first.DataSize = 4;
      std::memcpy(first.Data, header, sizeof header);
      Queue(channel, first, true);
    }
    at = std::copy(header, header + sizeof header, at);
    if (written.ProtocolID == CAN) *at++ = static_cast<uint8_t>(reply.size);
    at = std::copy_n(reply.bytes.begin(), reply.size, at);
  } else {
    // K-line: three header bytes, the request, no checksum.
    if (written.DataSize < 4) return;
    const Reply reply = Answer(written.Data + 3, written.DataSize - 3);
    if (reply.size == 0) return;
    const uint8_t header[] = {0x48, 0x6B, 0x10};
    at = std::copy(header, header + sizeof header, at);
    at = std::copy_n(reply.bytes.begin(), reply.size, at);
  }
  answer.DataSize = static_cast<uint32_t>(at - answer.Data);
  Queue(channel, answer, true);
  // A functional request on CAN reaches every control unit: the second answers the same after
  // the first.
  if (IsCanFamily(written.ProtocolID) && written.Data[3] == (kFunctionalId & 0xFF)) {
    answer.Data[3] = kSecondAnswerId & 0xFF;
    Queue(channel, answer, true);
  }
}

bool ParseNumber(const std::string& text, uint32_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long parsed = std::strtoul(text.c_str(), &end, 0);
  if (*end != '\0' || parsed > 0xFFFFFFFFul) return false;
  value = static_cast<uint32_t>(parsed);
  return true;
}

bool RunLine(Device& device, const std::string& line) {
  std::istringstream words(line);
  std::string verb, first, second, rest;
  words >> verb >> first >> second >> rest;
  if (verb.empty()) return true;
  if (!rest.empty()) return false;
  uint32_t value = 0;
  if (verb == "reset" && first.empty()) {
    device.failures.clear();
    device.delays_ms.clear();
    device.silent = device.echo = device.indication = device.confirmation = device.overcount =
        device.idle = device.oversize = false;
    device.record = true;
    device.calls.clear();
    return true;
  }
  if ((verb == "fail" || verb == "slow") && ParseNumber(second, value) && !first.empty()) {
    (verb == "fail" ? device.failures : device.delays_ms)[first] = value;
    return true;
  }
  bool* flag = verb == "record"         ? &device.record
               : verb == "silent"       ? &device.silent
               : verb == "echo"         ? &device.echo
               : verb == "indication"   ? &device.indication
               : verb == "confirmation" ? &device.confirmation
               : verb == "overcount"    ? &device.overcount
               : verb == "idle"         ? &device.idle
               : verb == "oversize"     ? &device.oversize
                                        : nullptr;
  if (flag == nullptr || !second.empty() || (first != "on" && first != "off")) return false;
  *flag = first == "on";
  return true;
}

}  // namespace

extern "C" {

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruOpen(void* pName, uint32_t* pDeviceID) {
  return Serve(
      "PassThruOpen", [&] { return pName == nullptr ? "NULL" : "name"; },
      [&](Device& device) {
        if (pDeviceID == nullptr) return ERR_NULL_PARAMETER;
        if (device.open) return ERR_DEVICE_IN_USE;
        device.open = true;
        *pDeviceID = kDeviceId;
        return STATUS_NOERROR;
      });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruClose(uint32_t DeviceID) {
  return Serve(
      "PassThruClose", [&] { return Number(DeviceID); },
      [&](Device& device) {
        if (!device.open || DeviceID != kDeviceId) return ERR_INVALID_DEVICE_ID;
        device.open = false;
        device.channels = {};
        return STATUS_NOERROR;
      });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID,
                                                       uint32_t Flags, uint32_t BaudRate,
                                                       uint32_t* pChannelID) {
  return Serve(
      "PassThruConnect",
      [&] {
        return Number(DeviceID) + ", " + Number(ProtocolID) + ", " + Number(Flags) + ", " +
               Number(BaudRate);
      },
      [&](Device& device) {
        if (pChannelID == nullptr) return ERR_NULL_PARAMETER;
        if (!device.open || DeviceID != kDeviceId) return ERR_INVALID_DEVICE_ID;
        for (size_t i = 0; i < kMaxChannels; ++i) {
          Channel& channel = device.channels[i];
          if (channel.used) continue;
          channel = Channel{};
          channel.used = true;
          channel.protocol = ProtocolID;
          *pChannelID = static_cast<uint32_t>(i + 1);
          return STATUS_NOERROR;
        }
        return ERR_CHANNEL_IN_USE;
      });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruDisconnect(uint32_t ChannelID) {
  return Serve(
      "PassThruDisconnect", [&] { return Number(ChannelID); },
      [&](Device& device) {
        Channel* channel = ChannelOf(device, ChannelID);
        if (channel == nullptr) return ERR_INVALID_CHANNEL_ID;
        channel->used = false;
        return STATUS_NOERROR;
      });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                        uint32_t* pNumMsgs, uint32_t Timeout) {
  Device& device = TheDevice();
  if (const uint32_t failure = Enter(device, "PassThruReadMsgs", [&] {
        return TransferArguments(ChannelID, pNumMsgs, Timeout);
      })) {
    return failure;
  }
  if (pMsg == nullptr || pNumMsgs == nullptr) return ERR_NULL_PARAMETER;
  const uint32_t start = platform::TickCount();
  const uint32_t wanted = *pNumMsgs;
  for (;;) {
    {
      platform::LockGuard hold(device.lock);
      Channel* channel = ChannelOf(device, ChannelID);
      if (channel == nullptr) return ERR_INVALID_CHANNEL_ID;
      uint32_t taken = 0;
      while (taken < wanted && channel->count > 0) {
        pMsg[taken] = channel->queue[channel->head];
        // A faulty library's size, beyond the data a record holds; nothing is written past them.
        if (device.oversize) pMsg[taken].DataSize = passthru::kMsgDataSize + 1;
        ++taken;
        channel->head = (channel->head + 1) % kQueueSize;
        --channel->count;
      }
      const uint32_t waited = platform::TickCount() - start;
      if (taken > 0 || waited >= Timeout || device.idle) {
        *pNumMsgs = taken + (device.overcount && taken > 0 ? 1 : 0);
        if (taken > 0 || device.idle) return STATUS_NOERROR;
        return Timeout == 0 ? ERR_BUFFER_EMPTY : ERR_TIMEOUT;
      }
    }
    // What is not there now comes only with a write from another thread.
    platform::WaitForEvent(device.arrived[ChannelID - 1],
                           Timeout - (platform::TickCount() - start));
  }
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruWriteMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                         uint32_t* pNumMsgs, uint32_t Timeout) {
  return Serve(
      "PassThruWriteMsgs", [&] { return TransferArguments(ChannelID, pNumMsgs, Timeout); },
      [&](Device& device) {
        if (pMsg == nullptr || pNumMsgs == nullptr) return ERR_NULL_PARAMETER;
        Channel* channel = ChannelOf(device, ChannelID);
        if (channel == nullptr) return ERR_INVALID_CHANNEL_ID;
        for (uint32_t i = 0; i < *pNumMsgs; ++i) {
          const PASSTHRU_MSG& written = pMsg[i];
          if (written.DataSize > passthru::kMsgDataSize) return ERR_INVALID_MSG;
          if (device.record) RecordMessage(device, written);
          if (device.echo) {
            PASSTHRU_MSG echo = written;
            echo.RxStatus = TX_MSG_TYPE;
            Queue(*channel, echo, false);
          }
          if (device.confirmation && written.ProtocolID == ISO15765) {
            PASSTHRU_MSG done{};
            done.ProtocolID = written.ProtocolID;
            done.RxStatus = TX_DONE;
            done.DataSize = std::min<uint32_t>(written.DataSize, 4);
            std::memcpy(done.Data, written.Data, done.DataSize);
            Queue(*channel, done, false);
          }
          if (!device.silent) Respond(device, *channel, written);
        }
        if (device.overcount) ++*pNumMsgs;
        return STATUS_NOERROR;
      });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStartPeriodicMsg(uint32_t ChannelID,
                                                                PASSTHRU_MSG* /*pMsg*/,
                                                                uint32_t* /*pMsgID*/,
                                                                uint32_t TimeInterval) {
  return Serve(
      "PassThruStartPeriodicMsg", [&] { return Number(ChannelID) + ", " + Number(TimeInterval); },
      [&](Device&) { return ERR_NOT_SUPPORTED; });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID) {
  return Serve(
      "PassThruStopPeriodicMsg", [&] { return Number(ChannelID) + ", " + Number(MsgID); },
      [&](Device&) { return ERR_NOT_SUPPORTED; });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStartMsgFilter(
    uint32_t ChannelID, uint32_t FilterType, PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
    PASSTHRU_MSG* pFlowControlMsg, uint32_t* pFilterID) {
  return Serve(
      "PassThruStartMsgFilter",
      [&] {
        return Number(ChannelID) + ", " + Number(FilterType) +
               (pFlowControlMsg != nullptr ? ", flow control" : "");
      },
      [&](Device& device) {
        if (pMaskMsg == nullptr || pPatternMsg == nullptr || pFilterID == nullptr) {
          return ERR_NULL_PARAMETER;
        }
        Channel* channel = ChannelOf(device, ChannelID);
        if (channel == nullptr) return ERR_INVALID_CHANNEL_ID;
        if (pMaskMsg->DataSize > 12 || pMaskMsg->DataSize != pPatternMsg->DataSize) {
          return ERR_INVALID_MSG;
        }
        for (size_t i = 0; i < kMaxFilters; ++i) {
          Filter& filter = channel->filters[i];
          if (filter.used) continue;
          filter.used = true;
          filter.type = FilterType;
          filter.mask = *pMaskMsg;
          filter.pattern = *pPatternMsg;
          *pFilterID = static_cast<uint32_t>(i + 1);
          return STATUS_NOERROR;
        }
        return ERR_EXCEEDED_LIMIT;
      });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStopMsgFilter(uint32_t ChannelID,
                                                             uint32_t FilterID) {
  return Serve(
      "PassThruStopMsgFilter", [&] { return Number(ChannelID) + ", " + Number(FilterID); },
      [&](Device& device) {
        Channel* channel = ChannelOf(device, ChannelID);
        if (channel == nullptr) return ERR_INVALID_CHANNEL_ID;
        if (FilterID == 0 || FilterID > kMaxFilters || !channel->filters[FilterID - 1].used) {
          return ERR_INVALID_FILTER_ID;
        }
        channel->filters[FilterID - 1].used = false;
        return STATUS_NOERROR;
      });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruSetProgrammingVoltage(uint32_t DeviceID,
                                                                     uint32_t PinNumber,
                                                                     uint32_t Voltage) {
  return Serve(
      "PassThruSetProgrammingVoltage",
      [&] { return Number(DeviceID) + ", " + Number(PinNumber) + ", " + Number(Voltage); },
      [](Device&) { return STATUS_NOERROR; });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadVersion(uint32_t DeviceID,
                                                           char* pFirmwareVersion,
                                                           char* pDllVersion, char* pApiVersion) {
  return Serve(
      "PassThruReadVersion", [&] { return Number(DeviceID); },
      [&](Device&) {
        if (pFirmwareVersion == nullptr || pDllVersion == nullptr || pApiVersion == nullptr) {
          return ERR_NULL_PARAMETER;
        }
        std::strcpy(pFirmwareVersion, "1.0");
        std::strcpy(pDllVersion, "1.0");
        std::strcpy(pApiVersion, "04.04");
        return STATUS_NOERROR;
      });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruGetLastError(char* pErrorDescription) {
  return Serve(
      "PassThruGetLastError", [] { return ""; },
      [&](Device&) {
        if (pErrorDescription == nullptr) return ERR_NULL_PARAMETER;
        std::strcpy(pErrorDescription, "");
        return STATUS_NOERROR;
      });
}

#ifndef SIM_PASSTHRU_WITHOUT_IOCTL
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID,
                                                     void* pInput, void* pOutput) {
  constexpr uint32_t kBatteryMillivolts = 12500;
  return Serve(
      "PassThruIoctl", [&] { return Number(ChannelID) + ", " + Number(IoctlID); },
      [&](Device& device) {
        if (IoctlID == READ_VBATT) {
          if (pOutput == nullptr) return ERR_NULL_PARAMETER;
          *static_cast<uint32_t*>(pOutput) = kBatteryMillivolts;
          return STATUS_NOERROR;
        }
        Channel* channel = ChannelOf(device, ChannelID);
        if (channel == nullptr) return ERR_INVALID_CHANNEL_ID;
        switch (IoctlID) {
          case CLEAR_RX_BUFFER:
            channel->count = 0;
            return STATUS_NOERROR;
          case CLEAR_TX_BUFFER:
          case CLEAR_MSG_FILTERS:
          case SET_CONFIG:
            if (IoctlID == CLEAR_MSG_FILTERS) channel->filters = {};
            return pInput == nullptr && IoctlID == SET_CONFIG ? ERR_NULL_PARAMETER : STATUS_NOERROR;
          case FIVE_BAUD_INIT: {
            auto* keywords = static_cast<SBYTE_ARRAY*>(pOutput);
            if (keywords == nullptr || keywords->BytePtr == nullptr) return ERR_NULL_PARAMETER;
            if (keywords->NumOfBytes < 2) return ERR_EXCEEDED_LIMIT;
            keywords->BytePtr[0] = 0x08;
            keywords->BytePtr[1] = 0x08;
            keywords->NumOfBytes = 2;
            return STATUS_NOERROR;
          }
          case FAST_INIT: {
            auto* answer = static_cast<PASSTHRU_MSG*>(pOutput);
            if (pInput == nullptr || answer == nullptr) return ERR_NULL_PARAMETER;
            const uint8_t start_communication[] = {0x83, 0xF1, 0x10, 0xC1, 0xEA, 0x8F};
            *answer = PASSTHRU_MSG{};
            answer->ProtocolID = channel->protocol;
            answer->DataSize = sizeof start_communication;
            std::memcpy(answer->Data, start_communication, sizeof start_communication);
            return STATUS_NOERROR;
          }
          default:
            return ERR_INVALID_IOCTL_ID;
        }
      });
}
#endif

#ifndef SIM_PASSTHRU_WITHOUT_SET_HW_SETTING
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSetHWSetting(uint32_t Value, uint8_t* pBlock,
                                                       uint32_t Length) {
  return Serve(
      "KovSetHWSetting", [&] { return Number(Value) + ", " + Number(Length); },
      [&](Device&) { return pBlock == nullptr ? ERR_NULL_PARAMETER : STATUS_NOERROR; });
}
#endif

#ifndef SIM_PASSTHRU_WITHOUT_CHANGE_PROTOCOL
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovChangeProtocol(uint32_t ProtocolID) {
  return Serve(
      "KovChangeProtocol", [&] { return Number(ProtocolID); },
      [](Device&) { return STATUS_NOERROR; });
}
#endif

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL SimPassThruScript(const char* script) {
  if (script == nullptr) return ERR_NULL_PARAMETER;
  Device& device = TheDevice();
  platform::LockGuard hold(device.lock);
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    if (!RunLine(device, line)) return ERR_FAILED;
  }
  return STATUS_NOERROR;
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL SimPassThruCalls(char* buffer, uint32_t size) {
  Device& device = TheDevice();
  platform::LockGuard hold(device.lock);
  if (buffer != nullptr && size > 0) {
    const size_t copied = std::min<size_t>(device.calls.size(), size - 1);
    std::memcpy(buffer, device.calls.data(), copied);
    buffer[copied] = '\0';
  }
  return static_cast<uint32_t>(device.calls.size());
}

}  // extern "C"

// The library's functions have the types the adapter calls them through.
namespace registered = passthru::registered;
static_assert(std::is_same_v<decltype(&PassThruOpen), registered::PassThruOpenFn>);
static_assert(std::is_same_v<decltype(&PassThruConnect), registered::PassThruConnectFn>);
static_assert(std::is_same_v<decltype(&PassThruReadMsgs), registered::PassThruReadMsgsFn>);
static_assert(
    std::is_same_v<decltype(&PassThruStartMsgFilter), registered::PassThruStartMsgFilterFn>);
static_assert(std::is_same_v<decltype(&PassThruReadVersion), registered::PassThruReadVersionFn>);
