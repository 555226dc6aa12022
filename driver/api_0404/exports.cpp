// The fourteen exports of NOXA32_WL_0404: the SAE J2534-1 04.04 calls mapped onto the command
// layer of the driver, with the 04.04 rules (rules.h) and the state between calls (the owner's
// Session0404). The VCI carries one channel at a time.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "driver/api_0404/rules.h"
#include "driver/command/result_codes.h"
#include "driver/link/uart_comm_kov.h"
#include "driver/owner/call_frame.h"
#include "passthru/passthru_0404.h"
#include "passthru/registered.h"
#include "platform/clock.h"
#include "platform/registry.h"

namespace {

using driver::api_0404::StatusOf;
using driver::command::C2534Comm;
using driver::owner::Driver;
using driver::owner::Filter0404;
using driver::owner::Session0404;

constexpr char kApiVersion[] = "04.04";
constexpr char kDllVersion[] = NOXA_VERSION;
// The version and error texts of the standard are at most 80 bytes with their terminating zero.
constexpr std::size_t kTextSize = 80;
constexpr uint32_t kPeriodicMessageId = 1;
constexpr uint32_t kMinPeriodicMs = 5;
constexpr uint32_t kMaxPeriodicMs = 65535;
constexpr std::size_t kCanIdSize = 4;
// SET_CONFIG hands at most this many parameters to the VCI in one call.
constexpr uint32_t kMaxSetConfigs = 64;

// Copies `text` into a standard text buffer, cut to fit.
void PutText(char* out, const char* text) {
  const std::size_t size = std::min(std::strlen(text), kTextSize - 1);
  std::memcpy(out, text, size);
  out[size] = '\0';
}

// The frame of every export but PassThruGetLastError: the driver's call frame, and a failing
// status kept as the last error with the command layer's code behind it.
template <typename Body>
uint32_t Call(Body body, driver::owner::FramePump pump = driver::owner::FramePump::kAll) {
  return driver::owner::WithDriver(
      [&](Driver& driver) {
        const uint32_t status = body(driver);
        if (status != STATUS_NOERROR) {
          driver.session_0404.last_status = status;
          driver.session_0404.last_code = driver.app.m_Comm.m_LastError;
        }
        return status;
      },
      pump);
}

bool DeviceOpen(const Session0404& session, uint32_t device_id) {
  return session.device_id != 0 && device_id == session.device_id;
}

bool ChannelOpen(const Session0404& session, uint32_t channel_id) {
  return session.channel_id != 0 && channel_id == session.channel_id;
}

// The longest pName that can name this device: the device name, the separator and a transport.
constexpr std::size_t kMaxOpenName = 64;
// The longest registered Transport value read; a longer one reads as missing.
constexpr std::size_t kMaxTransportValue = 255;

// What `name` (a host's C string, or NULL) asks of the open: "" for the registered transport
// (NULL, empty or the registered name), the word after "NOXA32_WL_0404:" for the transport it
// names; nullopt when it names nothing of this device.
std::optional<std::string_view> TransportWordOf(const char* name) {
  if (name == nullptr) return std::string_view();
  const std::string_view text(name, strnlen(name, kMaxOpenName + 1));
  const std::string_view device = passthru::kDeviceName0404;
  if (text.empty() || text == device) return std::string_view();
  if (text.size() <= device.size() + 1 || !text.starts_with(device) ||
      text[device.size()] != passthru::kTransportSeparator0404) {
    return std::nullopt;
  }
  const std::string_view word = text.substr(device.size() + 1);
  if (!driver::api_0404::TransportCode(word)) return std::nullopt;
  return word;
}

// The transport code of the device's registration: its Transport value, the driver's own choice
// when the value or the key is missing (a host that loads the library by its path); nullopt for a
// value that names no transport.
std::optional<int32_t> RegisteredTransport() {
  platform::RegistryKey key;
  const std::string name =
      std::string(passthru::registered::kPassThruSupportKey) + "\\" + passthru::kDeviceName0404;
  if (!key.OpenLocalMachine(name.c_str())) return driver::link::kCommNone;
  std::string word;
  if (key.ReadString(passthru::kTransportValue0404, kMaxTransportValue, word)) {
    return driver::api_0404::TransportCode(word);
  }
  uint32_t number = 0;
  if (key.ReadDword(passthru::kTransportValue0404, number)) return std::nullopt;
  return driver::link::kCommNone;
}

// The command layer's `result`, its code kept as the last error through `cleanup`, which may
// run further commands.
template <typename Cleanup>
uint32_t FailAfter(Driver& driver, uint32_t result, Cleanup cleanup) {
  const uint32_t code = driver.app.m_Comm.m_LastError;
  cleanup();
  driver.app.m_Comm.m_LastError = code;
  return StatusOf(result);
}

// Ends the channel: the periodic message stopped, the VCI's protocol disconnected, and every
// filter, parameter and echo gone.
uint32_t EndChannel(Driver& driver) {
  Session0404& session = driver.session_0404;
  C2534Comm& comm = driver.app.m_Comm;
  if (session.periodic_id != 0) comm.PassThruStopWriteMsgs(session.channel_id);
  const uint32_t result = comm.PassThruDisconnect(session.channel_id);
  session.channel_id = 0;
  session.protocol_id = 0;
  session.periodic_id = 0;
  session.config_count = 0;
  session.filters = {};
  session.echo_count = 0;
  driver.app.m_ProtocolId = 0;
  return StatusOf(result);
}

driver::owner::Config0404* FindConfig(Session0404& session, uint32_t parameter) {
  const auto end = session.configs.begin() + static_cast<std::ptrdiff_t>(session.config_count);
  const auto found = std::find_if(session.configs.begin(), end,
                                  [&](const auto& c) { return c.parameter == parameter; });
  return found == end ? nullptr : &*found;
}

bool LoopbackOn(Session0404& session) {
  const driver::owner::Config0404* loopback = FindConfig(session, LOOPBACK);
  return loopback != nullptr && loopback->value != 0;
}

// The echo of a message written with loopback on, for the reads; the oldest goes when the queue
// is full.
void Echo(Session0404& session, const PASSTHRU_MSG& message) {
  if (session.echo_count == Session0404::kMaxEchoes) {
    session.echo_head = (session.echo_head + 1) % Session0404::kMaxEchoes;
    --session.echo_count;
  }
  PASSTHRU_MSG& echo =
      session.echoes[(session.echo_head + session.echo_count) % Session0404::kMaxEchoes];
  std::memcpy(&echo, &message, passthru::kMsgHeaderSize + message.DataSize);
  echo.RxStatus = TX_MSG_TYPE;
  echo.Timestamp = platform::TickCount() * 1000u;
  echo.ExtraDataIndex = message.DataSize;
  ++session.echo_count;
}

// Hands out up to `count` echoes, oldest first; returns how many.
uint32_t TakeEchoes(Session0404& session, PASSTHRU_MSG* records, uint32_t count) {
  uint32_t taken = 0;
  for (; taken < count && session.echo_count > 0; ++taken, --session.echo_count) {
    const PASSTHRU_MSG& echo = session.echoes[session.echo_head];
    std::memcpy(&records[taken], &echo, passthru::kMsgHeaderSize + echo.DataSize);
    session.echo_head = (session.echo_head + 1) % Session0404::kMaxEchoes;
  }
  return taken;
}

// What a received message becomes on the channel: its protocol and the index of its (absent)
// extra data set, then the filters. A record whose size field claims more than it holds is never
// handed out.
struct ChannelCheck final : C2534Comm::RecordCheck {
  explicit ChannelCheck(const Session0404& s) : session(s) {}
  bool Keep(PASSTHRU_MSG& record) override {
    if (record.DataSize > passthru::kMsgDataSize) return false;
    record.ProtocolID = session.protocol_id;
    record.ExtraDataIndex = record.DataSize;
    return driver::api_0404::Passes(session.filters, record);
  }
  const Session0404& session;
};

// Takes whatever vehicle message is queued, keeping none.
struct DiscardAll final : C2534Comm::RecordCheck {
  bool Keep(PASSTHRU_MSG&) override { return false; }
};

bool HasFlowControlFor(const Session0404& session, const PASSTHRU_MSG& message) {
  return std::any_of(session.filters.begin(), session.filters.end(), [&](const Filter0404& f) {
    return f.type == FLOW_CONTROL_FILTER &&
           std::memcmp(f.flow_control_id.data(), message.Data, kCanIdSize) == 0;
  });
}

// The battery voltage text of the VCI ("12.6", volts) in millivolts; false when it is none.
bool Millivolts(const char* text, uint32_t& millivolts) {
  uint32_t volts = 0;
  std::size_t i = 0;
  for (; text[i] >= '0' && text[i] <= '9' && i < 3; ++i) volts = volts * 10 + (text[i] - '0');
  if (i == 0) return false;
  uint32_t thousandths = 0;
  uint32_t scale = 100;
  if (text[i] == '.') {
    for (++i; text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10) {
      thousandths += static_cast<uint32_t>(text[i] - '0') * scale;
    }
  }
  millivolts = volts * 1000 + thousandths;
  return true;
}

uint32_t ReadBattery(Driver& driver, void* pOutput) {
  if (pOutput == nullptr) return ERR_NULL_PARAMETER;
  uint8_t answer[driver::command::Packet{}.size()] = {};
  const uint32_t result = driver.app.m_Comm.KovReadVBatt(answer);
  if (result != STATUS_NOERROR) return StatusOf(result);
  answer[sizeof answer - 1] = 0;
  uint32_t millivolts = 0;
  if (!Millivolts(reinterpret_cast<const char*>(answer), millivolts)) return ERR_FAILED;
  *static_cast<uint32_t*>(pOutput) = millivolts;
  return STATUS_NOERROR;
}

uint32_t GetConfig(Session0404& session, void* pInput) {
  auto* list = static_cast<SCONFIG_LIST*>(pInput);
  if (list == nullptr || (list->NumOfParams > 0 && list->ConfigPtr == nullptr)) {
    return ERR_NULL_PARAMETER;
  }
  for (uint32_t i = 0; i < list->NumOfParams; ++i) {
    const driver::owner::Config0404* config = FindConfig(session, list->ConfigPtr[i].Parameter);
    if (config == nullptr) return ERR_NOT_SUPPORTED;
    list->ConfigPtr[i].Value = config->value;
  }
  return STATUS_NOERROR;
}

// Every parameter is checked before any is set; the VCI gets its own in one SET_CONFIG, then the
// channel keeps them all.
uint32_t SetConfig(Driver& driver, void* pInput) {
  Session0404& session = driver.session_0404;
  const auto* list = static_cast<const SCONFIG_LIST*>(pInput);
  if (list == nullptr || (list->NumOfParams > 0 && list->ConfigPtr == nullptr)) {
    return ERR_NULL_PARAMETER;
  }
  if (list->NumOfParams > kMaxSetConfigs) return ERR_EXCEEDED_LIMIT;
  SCONFIG for_vci[kMaxSetConfigs];
  uint32_t vci_count = 0;
  for (uint32_t i = 0; i < list->NumOfParams; ++i) {
    const SCONFIG& config = list->ConfigPtr[i];
    const uint32_t refused =
        driver::api_0404::CheckConfig(session.protocol_id, config.Parameter, config.Value);
    if (refused != STATUS_NOERROR) return refused;
    if (driver::api_0404::SetOnVci(config.Parameter)) for_vci[vci_count++] = config;
  }
  if (vci_count > 0) {
    SCONFIG_LIST vci_list{vci_count, for_vci};
    const uint32_t result =
        driver.app.m_Comm.PassThruIoctl(session.channel_id, SET_CONFIG, &vci_list, nullptr);
    if (result != STATUS_NOERROR) return StatusOf(result);
  }
  for (uint32_t i = 0; i < list->NumOfParams; ++i) {
    FindConfig(session, list->ConfigPtr[i].Parameter)->value = list->ConfigPtr[i].Value;
  }
  return STATUS_NOERROR;
}

uint32_t ClearRxBuffer(Driver& driver) {
  Session0404& session = driver.session_0404;
  C2534Comm& comm = driver.app.m_Comm;
  const uint32_t result = comm.PassThruIoctl(session.channel_id, CLEAR_RX_BUFFER, nullptr, nullptr);
  session.echo_count = 0;
  PASSTHRU_MSG scratch;
  uint32_t kept = 0;
  DiscardAll discard;
  comm.TakeMessages(&scratch, 1, 0, kept, discard);
  return StatusOf(result);
}

uint32_t StopPeriodic(Driver& driver) {
  Session0404& session = driver.session_0404;
  if (session.periodic_id == 0) return STATUS_NOERROR;
  const uint32_t result = driver.app.m_Comm.PassThruStopWriteMsgs(session.channel_id);
  if (result == STATUS_NOERROR) session.periodic_id = 0;
  return StatusOf(result);
}

// The ioctls of a connected channel.
uint32_t ChannelIoctl(Driver& driver, uint32_t IoctlID, void* pInput, void* pOutput) {
  Session0404& session = driver.session_0404;
  C2534Comm& comm = driver.app.m_Comm;
  const uint32_t protocol = session.protocol_id;
  switch (IoctlID) {
    case GET_CONFIG:
      return GetConfig(session, pInput);
    case SET_CONFIG:
      return SetConfig(driver, pInput);
    case CLEAR_TX_BUFFER:
      return StatusOf(comm.PassThruIoctl(session.channel_id, IoctlID, nullptr, nullptr));
    case CLEAR_RX_BUFFER:
      return ClearRxBuffer(driver);
    case CLEAR_PERIODIC_MSGS:
      return StopPeriodic(driver);
    case CLEAR_MSG_FILTERS:
      session.filters = {};
      return STATUS_NOERROR;
    case FIVE_BAUD_INIT:
    case FAST_INIT:
      if (protocol != ISO14230 && (IoctlID == FAST_INIT || protocol != ISO9141)) {
        return ERR_INVALID_IOCTL_ID;
      }
      if (pInput == nullptr || pOutput == nullptr) return ERR_NULL_PARAMETER;
      return StatusOf(comm.PassThruIoctl(session.channel_id, IoctlID, pInput, pOutput));
    case CLEAR_FUNCT_MSG_LOOKUP_TABLE:
    case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
    case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
      // The functional lookup table is J1850PWM's, which the VCI does not carry.
      return ERR_NOT_SUPPORTED;
    default:
      return ERR_INVALID_IOCTL_ID;
  }
}

}  // namespace

extern "C" {

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruOpen(void* pName, uint32_t* pDeviceID) {
  return Call([&](Driver& driver) {
    Session0404& session = driver.session_0404;
    driver.app.m_StopRequested = 0;
    if (pDeviceID == nullptr) return ERR_NULL_PARAMETER;
    const std::optional<std::string_view> word = TransportWordOf(static_cast<const char*>(pName));
    if (!word) return ERR_DEVICE_NOT_CONNECTED;
    if (session.device_id != 0) return ERR_DEVICE_IN_USE;
    // The transport is set as KovSetVCICommType sets it, before each open: the choice of an
    // earlier open does not stay.
    const std::optional<int32_t> transport =
        word->empty() ? RegisteredTransport() : driver::api_0404::TransportCode(*word);
    if (!transport) {
      driver.app.m_Comm.m_LastError = driver::api_0404::kErrUnknownTransport;
      return ERR_FAILED;
    }
    driver.app.m_Comm.SetCommType(*transport);
    uint32_t device_id = 0;
    const uint32_t result = driver::owner::OpenDevice(driver, &device_id);
    if (result != STATUS_NOERROR) {
      // Nothing stays open of a device that did not come.
      return FailAfter(driver, result, [&] { driver::owner::CloseDevice(driver, device_id); });
    }
    session.device_id = device_id;
    session.last_status = STATUS_NOERROR;
    *pDeviceID = device_id;
    return STATUS_NOERROR;
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruClose(uint32_t DeviceID) {
  return Call([&](Driver& driver) {
    Session0404& session = driver.session_0404;
    if (!DeviceOpen(session, DeviceID)) return ERR_INVALID_DEVICE_ID;
    if (session.channel_id != 0) EndChannel(driver);
    session.device_id = 0;
    return StatusOf(driver::owner::CloseDevice(driver, DeviceID));
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruConnect(uint32_t DeviceID, uint32_t ProtocolID,
                                                       uint32_t Flags, uint32_t BaudRate,
                                                       uint32_t* pChannelID) {
  return Call([&](Driver& driver) {
    Session0404& session = driver.session_0404;
    C2534Comm& comm = driver.app.m_Comm;
    if (!DeviceOpen(session, DeviceID)) return ERR_INVALID_DEVICE_ID;
    if (pChannelID == nullptr) return ERR_NULL_PARAMETER;
    if (!driver::api_0404::ProtocolSupported(ProtocolID)) return ERR_INVALID_PROTOCOL_ID;
    if (session.channel_id != 0) return ERR_CHANNEL_IN_USE;
    if ((Flags & ~driver::api_0404::ConnectFlagsOf(ProtocolID)) != 0) return ERR_INVALID_FLAGS;
    if (!driver::api_0404::RateSupported(ProtocolID, BaudRate)) return ERR_INVALID_BAUDRATE;
    uint32_t unused = 0;
    uint32_t result = comm.PassThruConnect(ProtocolID, Flags, &unused);
    if (result != STATUS_NOERROR) return StatusOf(result);
    // The rate reaches the VCI as the driver sets one: DATA_RATE in a SET_CONFIG.
    SCONFIG rate{DATA_RATE, BaudRate};
    SCONFIG_LIST rate_list{1, &rate};
    result = comm.PassThruIoctl(ProtocolID, SET_CONFIG, &rate_list, nullptr);
    if (result != STATUS_NOERROR) {
      return FailAfter(driver, result, [&] { comm.PassThruDisconnect(ProtocolID); });
    }
    driver.app.m_ProtocolId = ProtocolID;
    session.channel_id = ProtocolID;
    session.protocol_id = ProtocolID;
    const auto defaults = driver::api_0404::DefaultConfigs(ProtocolID);
    std::copy(defaults.begin(), defaults.end(), session.configs.begin());
    session.config_count = defaults.size();
    FindConfig(session, DATA_RATE)->value = BaudRate;
    session.filters = {};
    session.periodic_id = 0;
    session.echo_count = 0;
    *pChannelID = session.channel_id;
    return STATUS_NOERROR;
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruDisconnect(uint32_t ChannelID) {
  return Call([&](Driver& driver) {
    if (!ChannelOpen(driver.session_0404, ChannelID)) return ERR_INVALID_CHANNEL_ID;
    return EndChannel(driver);
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                        uint32_t* pNumMsgs, uint32_t Timeout) {
  return Call(
      [&](Driver& driver) {
        Session0404& session = driver.session_0404;
        if (!ChannelOpen(session, ChannelID)) return ERR_INVALID_CHANNEL_ID;
        if (pMsg == nullptr || pNumMsgs == nullptr) return ERR_NULL_PARAMETER;
        const uint32_t wanted = *pNumMsgs;
        uint32_t read = TakeEchoes(session, pMsg, wanted);
        uint32_t taken = 0;
        ChannelCheck check(session);
        const uint32_t result =
            read < wanted
                ? driver.app.m_Comm.TakeMessages(pMsg + read, wanted - read, Timeout, taken, check)
                : STATUS_NOERROR;
        read += taken;
        *pNumMsgs = read;
        if (result != STATUS_NOERROR) return StatusOf(result);
        if (read == wanted) return STATUS_NOERROR;
        if (Timeout == 0) return read == 0 ? ERR_BUFFER_EMPTY : STATUS_NOERROR;
        return ERR_TIMEOUT;
      },
      driver::owner::FramePump::kRead);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruWriteMsgs(uint32_t ChannelID, PASSTHRU_MSG* pMsg,
                                                         uint32_t* pNumMsgs, uint32_t Timeout) {
  return Call([&](Driver& driver) {
    Session0404& session = driver.session_0404;
    if (!ChannelOpen(session, ChannelID)) return ERR_INVALID_CHANNEL_ID;
    if (pMsg == nullptr || pNumMsgs == nullptr) return ERR_NULL_PARAMETER;
    uint32_t count = *pNumMsgs;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t refused = driver::api_0404::CheckMessage(session.protocol_id, pMsg[i], false);
      const bool flow_control = !driver::api_0404::NeedsFlowControl(session.protocol_id, pMsg[i]) ||
                                HasFlowControlFor(session, pMsg[i]);
      if (refused != STATUS_NOERROR || !flow_control) {
        *pNumMsgs = 0;
        return refused != STATUS_NOERROR ? refused : ERR_NO_FLOW_CONTROL;
      }
    }
    if (count == 0) return STATUS_NOERROR;
    const uint32_t result = driver.app.m_Comm.PassThruWriteMsgs(ChannelID, pMsg, &count, Timeout);
    if (result != STATUS_NOERROR) {
      *pNumMsgs = 0;
      // A confirmation that did not come in time is the time-out of the write.
      return driver.app.m_Comm.m_LastError == driver::command::kErrNoAnswer ? ERR_TIMEOUT
                                                                            : StatusOf(result);
    }
    if (LoopbackOn(session)) {
      for (uint32_t i = 0; i < count; ++i) Echo(session, pMsg[i]);
    }
    return STATUS_NOERROR;
  });
}

// The VCI runs one message series at a time until it is stopped: the channel's one periodic
// message.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStartPeriodicMsg(uint32_t ChannelID,
                                                                PASSTHRU_MSG* pMsg,
                                                                uint32_t* pMsgID,
                                                                uint32_t TimeInterval) {
  return Call([&](Driver& driver) {
    Session0404& session = driver.session_0404;
    if (!ChannelOpen(session, ChannelID)) return ERR_INVALID_CHANNEL_ID;
    if (pMsg == nullptr || pMsgID == nullptr) return ERR_NULL_PARAMETER;
    const uint32_t refused = driver::api_0404::CheckMessage(session.protocol_id, *pMsg, true);
    if (refused != STATUS_NOERROR) return refused;
    if (TimeInterval < kMinPeriodicMs || TimeInterval > kMaxPeriodicMs) {
      return ERR_INVALID_TIME_INTERVAL;
    }
    if (session.periodic_id != 0) return ERR_EXCEEDED_LIMIT;
    uint32_t one = 1;
    const uint32_t result =
        driver.app.m_Comm.PassThruStartWriteMsgs(ChannelID, pMsg, &one, TimeInterval);
    if (result != STATUS_NOERROR) return StatusOf(result);
    session.periodic_id = kPeriodicMessageId;
    *pMsgID = kPeriodicMessageId;
    return STATUS_NOERROR;
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStopPeriodicMsg(uint32_t ChannelID, uint32_t MsgID) {
  return Call([&](Driver& driver) {
    Session0404& session = driver.session_0404;
    if (!ChannelOpen(session, ChannelID)) return ERR_INVALID_CHANNEL_ID;
    if (session.periodic_id == 0 || MsgID != session.periodic_id) return ERR_INVALID_MSG_ID;
    return StopPeriodic(driver);
  });
}

// The filters act on what the reads take from the VCI; the VCI itself answers the flow control
// of segmented transfers.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStartMsgFilter(
    uint32_t ChannelID, uint32_t FilterType, PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
    PASSTHRU_MSG* pFlowControlMsg, uint32_t* pFilterID) {
  return Call([&](Driver& driver) {
    Session0404& session = driver.session_0404;
    if (!ChannelOpen(session, ChannelID)) return ERR_INVALID_CHANNEL_ID;
    const bool flow_control = FilterType == FLOW_CONTROL_FILTER;
    if (pMaskMsg == nullptr || pPatternMsg == nullptr || pFilterID == nullptr ||
        (flow_control && pFlowControlMsg == nullptr)) {
      return ERR_NULL_PARAMETER;
    }
    const uint32_t refused = driver::api_0404::CheckFilter(
        session.protocol_id, FilterType, *pMaskMsg, *pPatternMsg, pFlowControlMsg);
    if (refused != STATUS_NOERROR) return refused;
    Filter0404 filter = driver::api_0404::MakeFilter(FilterType, *pMaskMsg, *pPatternMsg);
    if (flow_control) {
      std::memcpy(filter.flow_control_id.data(), pFlowControlMsg->Data, kCanIdSize);
      const bool unique =
          std::none_of(session.filters.begin(), session.filters.end(), [&](const Filter0404& f) {
            return f.type == FLOW_CONTROL_FILTER &&
                   (f.pattern == filter.pattern || f.flow_control_id == filter.flow_control_id);
          });
      if (!unique) return ERR_NOT_UNIQUE;
    }
    const auto free = std::find_if(session.filters.begin(), session.filters.end(),
                                   [](const Filter0404& f) { return f.type == 0; });
    if (free == session.filters.end()) return ERR_EXCEEDED_LIMIT;
    *free = filter;
    // Ids count from 1, so that 0 is never one.
    *pFilterID = static_cast<uint32_t>(free - session.filters.begin()) + 1;
    return STATUS_NOERROR;
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStopMsgFilter(uint32_t ChannelID,
                                                             uint32_t FilterID) {
  return Call([&](Driver& driver) {
    Session0404& session = driver.session_0404;
    if (!ChannelOpen(session, ChannelID)) return ERR_INVALID_CHANNEL_ID;
    if (FilterID == 0 || FilterID > Session0404::kMaxFilters ||
        session.filters[FilterID - 1].type == 0) {
      return ERR_INVALID_FILTER_ID;
    }
    session.filters[FilterID - 1] = {};
    return STATUS_NOERROR;
  });
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruSetProgrammingVoltage(uint32_t DeviceID,
                                                                     uint32_t PinNumber,
                                                                     uint32_t Voltage) {
  return Call([&](Driver& driver) {
    if (!DeviceOpen(driver.session_0404, DeviceID)) return ERR_INVALID_DEVICE_ID;
    const uint32_t refused = driver::owner::CheckProgrammingVoltage(PinNumber, Voltage);
    if (refused != STATUS_NOERROR) return refused;
    return StatusOf(driver.app.m_Comm.PassThruSetProgrammingVoltage(PinNumber, Voltage));
  });
}

// The firmware version is the VCI's own text; a firmware older than the driver works with still
// has its version read.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadVersion(uint32_t DeviceID,
                                                           char* pFirmwareVersion,
                                                           char* pDllVersion, char* pApiVersion) {
  return Call([&](Driver& driver) {
    if (!DeviceOpen(driver.session_0404, DeviceID)) return ERR_INVALID_DEVICE_ID;
    if (pFirmwareVersion == nullptr || pDllVersion == nullptr || pApiVersion == nullptr) {
      return ERR_NULL_PARAMETER;
    }
    char firmware[driver::command::Packet{}.size()] = {};
    float version = 0;
    const uint32_t result = driver.app.m_Comm.KovFWVersion(firmware, &version);
    if (result != STATUS_NOERROR && result != driver::command::kErrFirmwareTooOld) {
      return StatusOf(result);
    }
    firmware[sizeof firmware - 1] = '\0';
    PutText(pFirmwareVersion, firmware);
    PutText(pDllVersion, kDllVersion);
    PutText(pApiVersion, kApiVersion);
    driver.app.m_Comm.m_LastError = STATUS_NOERROR;
    return STATUS_NOERROR;
  });
}

// The text of the last call that failed; it stays until another call fails.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruGetLastError(char* pErrorDescription) {
  return driver::owner::WithDriver([&](Driver& driver) {
    if (pErrorDescription == nullptr) return ERR_NULL_PARAMETER;
    const Session0404& session = driver.session_0404;
    PutText(pErrorDescription,
            driver::api_0404::StatusText(session.last_status, session.last_code));
    return STATUS_NOERROR;
  });
}

// READ_VBATT and READ_PROG_VOLTAGE are the device's (ChannelID holds the device id; a channel id
// is taken as well); every other ioctl is the channel's.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruIoctl(uint32_t ChannelID, uint32_t IoctlID,
                                                     void* pInput, void* pOutput) {
  return Call([&](Driver& driver) {
    Session0404& session = driver.session_0404;
    if (IoctlID == READ_VBATT || IoctlID == READ_PROG_VOLTAGE) {
      if (!DeviceOpen(session, ChannelID) && !ChannelOpen(session, ChannelID)) {
        return ERR_INVALID_DEVICE_ID;
      }
      // The VCI tells no programming voltage.
      return IoctlID == READ_VBATT ? ReadBattery(driver, pOutput) : ERR_NOT_SUPPORTED;
    }
    if (!ChannelOpen(session, ChannelID)) return ERR_INVALID_CHANNEL_ID;
    return ChannelIoctl(driver, IoctlID, pInput, pOutput);
  });
}

}  // extern "C"
