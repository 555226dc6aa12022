// The 04.04 library through its fourteen exports on the sim backend, against the scripted VCI
// (scripted_vci.h): the input alternates between a script for the VCI and one 04.04 host call
// with arguments from the input, every pointer valid, the ids mostly those the library handed
// out. Beyond the sanitizers' checks: a read never reports more records than it may write nor a
// record with more data than a record holds, an ioctl never reports more bytes than its output
// holds, and every text ends within its 80 bytes, the last error's never empty.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/owner/driver.h"
#include "fuzz_world.h"
#include "passthru/passthru_0404.h"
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
      static char kName[] = "NOXA32_WL_0404";
      static char kOther[] = "X";
      char* const names[] = {nullptr, kName, kOther};
      uint32_t device = 0;
      if (PassThruOpen(input.PickValueInArray(names), &device) == STATUS_NOERROR) {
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
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // A 04.04 open takes the transport the driver selects; the sim has no USB device, so TCP.
  driver::fuzz::Ids ids;
  driver::fuzz::RunSession(
      input, [] {},
      [&](FuzzedDataProvider& in, driver::fuzz::ScriptedVci& vci) {
        driver::fuzz::HostCall(in, vci, ids);
      });
  return 0;
}
