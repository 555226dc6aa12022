// The 04.04 library through its fourteen exports on the sim backend, against the scripted VCI
// (scripted_vci.h): the input alternates between a script for the VCI and one 04.04 host call
// with arguments from the input, every pointer valid, the ids mostly those the library handed
// out. Opens name the device in each of its forms (NULL, the bare name, each transport word and
// names that are none) with a registration of the target's own that the input writes before
// each open (none, each transport word, a word or a number that names none). Beyond the sanitizers'
// checks: a read never reports more records than it may write nor a record with more data than a
// record holds, an ioctl never reports more bytes than its output holds, and every text ends within
// its 80 bytes, the last error's never empty.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "driver/owner/driver.h"
#include "fuzz_world.h"
#include "passthru/passthru_0404.h"
#include "platform/settings.h"
#include "platform/sim.h"
#include "scripted_vci.h"
#include "test_support/reload_driver.h"
#include "test_support/sim_time.h"

namespace driver::fuzz {
namespace {

// The rates of the connect and of DATA_RATE, those the VCI takes among them.
constexpr uint32_t kRates[] = {0, 10000, 10400, 41600, 125000, 250000, 500000, 1000000};
constexpr uint32_t kParameters[] = {DATA_RATE, LOOPBACK, ISO15765_BS, ISO15765_STMIN,
                                    P1_MAX,    P3_MIN,   W0,          PARITY,
                                    BS_TX,     0x7777,   DATA_BITS,   FIVE_BAUD_MOD};
constexpr uint32_t kFilterTypes[] = {PASS_FILTER, BLOCK_FILTER, FLOW_CONTROL_FILTER, 0, 7};

// The device name with the separator in front of a transport word.
std::string WordPrefix() {
  return std::string(passthru::kDeviceName0404) + passthru::kTransportSeparator0404;
}

// The device names of an open besides NULL: the empty and the bare name, the name with each
// transport word, and names that are none.
const std::vector<std::string>& OpenNames() {
  static const std::vector<std::string> names = [] {
    const std::string device = passthru::kDeviceName0404;
    const std::string prefix = WordPrefix();
    std::vector<std::string> list = {"", device, prefix, prefix + "tcpx", device + "tcp", "X"};
    for (const char* word : passthru::kTransports0404) list.push_back(prefix + word);
    return list;
  }();
  return names;
}

// The TRANSPORT member of the registration, none when empty: each word, a word that names no
// transport, a number.
const std::vector<std::string>& RegisteredTransports() {
  static const std::vector<std::string> values = [] {
    std::vector<std::string> list = {"", R"("bogus")", R"("")", "2"};
    for (const char* word : passthru::kTransports0404) {
      list.push_back('"' + std::string(word) + '"');
    }
    return list;
  }();
  return values;
}

// The registration folder of this process (NOXA_PASSTHRU_DIR), so that no registration of the
// user's chooses the transport.
std::filesystem::path& RegistrationFolder() {
  static std::filesystem::path folder;
  return folder;
}

// The device's registration as the input has it before an open: none, or a description with
// the TRANSPORT member that the input picks (or without one).
void Register(FuzzedDataProvider& input) {
  const std::filesystem::path file = RegistrationFolder() / "NOXA32_WL_0404.json";
  if (input.ConsumeBool()) {
    std::filesystem::remove(file);
    return;
  }
  const std::vector<std::string>& values = RegisteredTransports();
  const std::string& value = values[input.ConsumeIntegralInRange<size_t>(0, values.size() - 1)];
  std::ofstream(file) << R"({"NAME": "NOXA32_WL_0404")"
                      << (value.empty() ? "" : R"(, "TRANSPORT": )" + value) << "}";
}

// The ids the library handed out, which the calls mostly name.
struct Ids {
  uint32_t device = 0;
  uint32_t channel = 0;
  uint32_t filter = 0;
  uint32_t periodic = 0;
};

uint32_t IdFrom(FuzzedDataProvider& input, uint32_t known) {
  return input.ConsumeIntegralInRange(0, 7) != 0 ? known : input.ConsumeIntegral<uint32_t>();
}

void RequireText(const char* text, const char* what) {
  Require(std::memchr(text, 0, 80) != nullptr, what);
}

void Read(FuzzedDataProvider& input, const Ids& ids) {
  const uint32_t capacity = input.ConsumeIntegralInRange<uint32_t>(0, 8);
  // Exactly `capacity` records, so that writing one more is a report.
  auto records = std::make_unique<PASSTHRU_MSG[]>(capacity);
  uint32_t count = capacity;
  PassThruReadMsgs(IdFrom(input, ids.channel), records.get(), &count, TimeoutFrom(input));
  Require(count <= capacity, "a read reports no more records than it may write");
  for (uint32_t i = 0; i < count; ++i) {
    Require(records[i].DataSize <= passthru::kMsgDataSize,
            "a record read holds no more data than a record can");
  }
}

void Ioctl(FuzzedDataProvider& input, const Ids& ids) {
  const uint32_t id = input.ConsumeBool() ? input.PickValueInArray(kIoctls)
                                          : input.ConsumeIntegralInRange<uint32_t>(0, 16);
  std::vector<SCONFIG> configs(input.ConsumeIntegralInRange<size_t>(0, 4));
  for (SCONFIG& config : configs) {
    config = {input.PickValueInArray(kParameters), input.ConsumeBool()
                                                       ? input.PickValueInArray(kRates)
                                                       : input.ConsumeIntegral<uint32_t>()};
  }
  SCONFIG_LIST list{static_cast<uint32_t>(configs.size()), configs.data()};
  std::vector<uint8_t> in_bytes =
      input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 16));
  SBYTE_ARRAY in_array{static_cast<uint32_t>(in_bytes.size()), in_bytes.data()};
  const auto in_record = RecordsFrom(input, 1);
  const size_t room = input.ConsumeIntegralInRange<size_t>(1, 16);
  auto out_bytes = std::make_unique<uint8_t[]>(room);
  SBYTE_ARRAY out_array{static_cast<uint32_t>(room), out_bytes.get()};
  auto out_record = std::make_unique<PASSTHRU_MSG>();
  uint32_t millivolts = 0;
  void* in = id == GET_CONFIG || id == SET_CONFIG ? static_cast<void*>(&list)
             : id == FAST_INIT                    ? static_cast<void*>(in_record.get())
                                                  : static_cast<void*>(&in_array);
  void* out = id == FAST_INIT    ? static_cast<void*>(out_record.get())
              : id == READ_VBATT ? static_cast<void*>(&millivolts)
                                 : static_cast<void*>(&out_array);
  if (input.ConsumeIntegralInRange(0, 7) == 0) in = nullptr;
  if (input.ConsumeIntegralInRange(0, 7) == 0) out = nullptr;
  const bool device_call = id == READ_VBATT || id == READ_PROG_VOLTAGE;
  PassThruIoctl(IdFrom(input, device_call ? ids.device : ids.channel), id, in, out);
  Require(out_array.NumOfBytes <= room, "an ioctl reports no more bytes than its output holds");
  Require(out_record->DataSize <= passthru::kMsgDataSize,
          "an ioctl record holds no more data than a record can");
}

void StartFilter(FuzzedDataProvider& input, Ids& ids) {
  auto messages = RecordsFrom(input, 3);
  // Mostly four-byte identifiers on the channel's protocol, as a host sets them.
  for (uint32_t i = 0; i < 3; ++i) {
    if (input.ConsumeBool()) messages[i].DataSize = 4;
  }
  uint32_t filter = 0;
  if (PassThruStartMsgFilter(
          IdFrom(input, ids.channel), input.PickValueInArray(kFilterTypes), &messages[0],
          &messages[1], input.ConsumeBool() ? &messages[2] : nullptr, &filter) == STATUS_NOERROR) {
    ids.filter = filter;
  }
}

enum class Call {
  kOpen,
  kClose,
  kConnect,
  kDisconnect,
  kReadVersion,
  kGetLastError,
  kReadMsgs,
  kWriteMsgs,
  kStartPeriodic,
  kStopPeriodic,
  kStartFilter,
  kStopFilter,
  kIoctl,
  kProgrammingVoltage,
  kUnaskedTraffic,
  kPassTime,
  kMaxValue = kPassTime
};

void HostCall(FuzzedDataProvider& input, ScriptedVci& vci, Ids& ids) {
  switch (input.ConsumeEnum<Call>()) {
    case Call::kOpen: {
      Register(input);
      const std::vector<std::string>& names = OpenNames();
      const size_t pick = input.ConsumeIntegralInRange<size_t>(0, names.size() + 1);
      // Past the list: NULL, or a name from the input (mostly behind the device name).
      std::string name;
      if (pick < names.size()) {
        name = names[pick];
      } else if (pick == names.size()) {
        name = (input.ConsumeBool() ? WordPrefix() : "") + input.ConsumeRandomLengthString(80);
      }
      uint32_t device = 0;
      if (PassThruOpen(pick == names.size() + 1 ? nullptr : name.data(), &device) ==
          STATUS_NOERROR) {
        ids = {.device = device};
      }
      break;
    }
    case Call::kClose:
      PassThruClose(IdFrom(input, ids.device));
      break;
    case Call::kConnect: {
      uint32_t channel = 0;
      const uint32_t flags = input.ConsumeBool() ? 0 : input.ConsumeIntegral<uint32_t>();
      if (PassThruConnect(IdFrom(input, ids.device), input.PickValueInArray(kProtocols), flags,
                          input.PickValueInArray(kRates), &channel) == STATUS_NOERROR) {
        ids.channel = channel;
      }
      break;
    }
    case Call::kDisconnect:
      PassThruDisconnect(IdFrom(input, ids.channel));
      break;
    case Call::kReadVersion: {
      char firmware[80], dll[80], api[80];
      if (PassThruReadVersion(IdFrom(input, ids.device), firmware, dll, api) == STATUS_NOERROR) {
        RequireText(firmware, "the firmware version ends");
        RequireText(dll, "the library version ends");
        RequireText(api, "the API version ends");
      }
      break;
    }
    case Call::kGetLastError: {
      char text[80];
      std::memset(text, 'x', sizeof text);
      PassThruGetLastError(text);
      RequireText(text, "the last error text ends");
      Require(text[0] != '\0', "the last error text is never empty");
      break;
    }
    case Call::kReadMsgs:
      Read(input, ids);
      break;
    case Call::kWriteMsgs: {
      uint32_t count = input.ConsumeIntegralInRange<uint32_t>(0, 4);
      const auto records = RecordsFrom(input, count);
      PassThruWriteMsgs(IdFrom(input, ids.channel), records.get(), &count, TimeoutFrom(input));
      break;
    }
    case Call::kStartPeriodic: {
      const auto record = RecordsFrom(input, 1);
      uint32_t periodic = 0;
      if (PassThruStartPeriodicMsg(IdFrom(input, ids.channel), record.get(), &periodic,
                                   input.ConsumeIntegralInRange<uint32_t>(0, 70000)) ==
          STATUS_NOERROR) {
        ids.periodic = periodic;
      }
      break;
    }
    case Call::kStopPeriodic:
      PassThruStopPeriodicMsg(IdFrom(input, ids.channel), IdFrom(input, ids.periodic));
      break;
    case Call::kStartFilter:
      StartFilter(input, ids);
      break;
    case Call::kStopFilter:
      PassThruStopMsgFilter(IdFrom(input, ids.channel), IdFrom(input, ids.filter));
      break;
    case Call::kIoctl:
      Ioctl(input, ids);
      break;
    case Call::kProgrammingVoltage:
      PassThruSetProgrammingVoltage(IdFrom(input, ids.device),
                                    input.ConsumeIntegralInRange<uint32_t>(0, 16),
                                    input.ConsumeIntegral<uint32_t>());
      break;
    case Call::kUnaskedTraffic:
      SendUnasked(input, vci);
      break;
    case Call::kPassTime:
      PassTime(input);
      break;
  }
}

}  // namespace
}  // namespace driver::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  driver::fuzz::UseScriptedWorld("driver_0404_fuzzer");
  // Below c:\, whose files each input starts without: no registration until an open writes one.
  driver::fuzz::RegistrationFolder() = driver::fuzz::ScratchDriveC() / "passthru";
  std::filesystem::create_directories(driver::fuzz::RegistrationFolder());
  setenv("NOXA_PASSTHRU_DIR", driver::fuzz::RegistrationFolder().c_str(), 1);
  platform::ReloadSettings();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // The scripted VCI is on TCP, which the driver's own choice takes too: the sim has no USB
  // device.
  driver::fuzz::Ids ids;
  driver::fuzz::RunSession(
      input, [] {},
      [&](FuzzedDataProvider& in, driver::fuzz::ScriptedVci& vci) {
        driver::fuzz::HostCall(in, vci, ids);
      });
  return 0;
}
