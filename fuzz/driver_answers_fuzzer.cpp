// The packet handlers: the whole driver through its exports on the sim backend, against a VCI
// whose answers come from the fuzz input (scripted_vci.h). The input alternates between a script
// for the VCI (the replies to the next packets the PC sends) and one host call with arguments from
// the input, every pointer valid. Beyond the sanitizers' checks: a read never
// reports more records than it may write, and an ioctl never reports more bytes or data than its
// output holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/owner/driver.h"
#include "fuzz_world.h"
#include "passthru/passthru.h"
#include "platform/sim.h"
#include "protocol/packet.h"
#include "scripted_vci.h"
#include "test_support/reload_driver.h"
#include "test_support/sim_time.h"

namespace driver::fuzz {
namespace {

enum class Call {
  kOpen,
  kClose,
  kConnect,
  kDisconnect,
  kReadVersion,
  kGetLastError,
  kReadMsgs,
  kReadMsgsEcu,
  kReadMsgsVciBuffer,
  kWriteMsgs,
  kStartWriteMsgs,
  kStopWriteMsgs,
  kWriteMsgsKov,
  kIoctl,
  kProgrammingVoltage,
  kLinkTest,
  kFileTransfer,
  kHardwareSetting,
  kDeviceService,
  kUnaskedTraffic,
  kPassTime,
  kMaxValue = kPassTime
};

void Read(FuzzedDataProvider& input, Call call) {
  const uint32_t capacity = input.ConsumeIntegralInRange<uint32_t>(0, 8);
  // Exactly `capacity` records, so that writing one more is a report.
  auto records = std::make_unique<PASSTHRU_MSG[]>(capacity);
  uint32_t count = capacity;
  const uint32_t timeout = TimeoutFrom(input);
  if (call == Call::kReadMsgs) {
    PassThruReadMsgs(0, records.get(), &count, timeout);
  } else if (call == Call::kReadMsgsEcu) {
    PassThruReadMsgsECU(0, records.get(), &count, timeout);
  } else {
    PassThruReadMsgsVCIBuffer(0, records.get(), &count, timeout);
  }
  Require(count <= capacity, "a read reports no more records than it may write");
}

// An ioctl with inputs from the fuzz input in buffers of exactly their size, and outputs of the
// room they state: a byte-array output states its room, or has room for the most an answer can
// carry.
void Ioctl(FuzzedDataProvider& input) {
  const uint32_t id = input.PickValueInArray(kIoctls);
  std::vector<uint8_t> in_bytes =
      input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 16));
  std::vector<SCONFIG> configs(input.ConsumeIntegralInRange<size_t>(0, 4));
  for (SCONFIG& config : configs) config = {input.ConsumeIntegral<uint32_t>(), 0};
  SCONFIG_LIST list{static_cast<uint32_t>(configs.size()), configs.data()};
  SBYTE_ARRAY in_array{static_cast<uint32_t>(in_bytes.size()), in_bytes.data()};
  const auto in_record = RecordsFrom(input, 1);
  void* const inputs[] = {&list, &in_array, in_record.get(), in_bytes.data()};
  void* const in = id == 0x02                       ? inputs[0]
                   : id == 0x05                     ? inputs[2]
                   : id == 0x11002 || id == 0x1100A ? (in_bytes.size() >= 2 ? inputs[3] : inputs[1])
                                                    : inputs[1];

  const bool stated = input.ConsumeBool();
  const size_t room = stated ? input.ConsumeIntegralInRange<size_t>(1, 16) : kMaxAnswerBytes;
  auto out_bytes = std::make_unique<uint8_t[]>(room);
  SBYTE_ARRAY out_array{stated ? static_cast<uint32_t>(room) : 0, out_bytes.get()};
  auto out_record = std::make_unique<PASSTHRU_MSG>();
  void* const out = id == 0x05 ? static_cast<void*>(out_record.get()) : &out_array;
  PassThruIoctl(0, id, in, out);
  Require(out_array.NumOfBytes <= room, "an ioctl reports no more bytes than its output holds");
  Require(out_record->DataSize <= passthru::kMsgDataSize,
          "an ioctl record holds no more data than a record can");
}

// One file export, its buffers of exactly the room the export states.
void FileTransfer(FuzzedDataProvider& input) {
  char name[25] = {};
  const std::string text = input.ConsumeBytesAsString(sizeof name);
  std::copy(text.begin(), text.end(), name);
  std::vector<uint8_t> chunk =
      input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64));
  chunk.resize(std::max<size_t>(chunk.size(), 1));
  auto data = std::make_unique<uint8_t[]>(1000);
  auto list = std::make_unique<uint8_t[]>(4495);
  uint32_t value = 0;
  uint32_t length = 0;
  switch (input.ConsumeIntegralInRange(0, 7)) {
    case 0:
      KovSendFileOpen(name, input.ConsumeIntegral<uint32_t>());
      break;
    case 1:
      KovSendFile(static_cast<uint32_t>(chunk.size()), chunk.data());
      break;
    case 2:
      KovSendFileClose();
      break;
    case 3:
      KovReceiveFileOpen(name, &value);
      break;
    case 4:
      KovReceiveFile(0, data.get(), &length);
      break;
    case 5:
      KovReceiveFileClose();
      break;
    case 6:
      KovEraseRecordFiles();
      break;
    default:
      KovReadRecordFileList(list.get(), &length);
      break;
  }
  Require(length <= 4495, "a file export reports no more bytes than its buffer holds");
}

// A data block of a setting export, now and then one byte more than a packet carries.
std::vector<uint8_t> BlockFrom(FuzzedDataProvider& input) {
  std::vector<uint8_t> block = input.ConsumeBytes<uint8_t>(
      input.ConsumeIntegralInRange<size_t>(1, protocol::kMaxPayloadSize / 64));
  block.resize(input.ConsumeIntegralInRange(0, 7) == 0 ? protocol::kMaxPayloadSize + 1
                                                       : std::max<size_t>(block.size(), 1));
  return block;
}

// One of the hardware settings.
void HardwareSetting(FuzzedDataProvider& input) {
  std::vector<uint8_t> block = BlockFrom(input);
  const auto length = static_cast<uint32_t>(block.size());
  const uint32_t unused = input.ConsumeIntegral<uint32_t>();
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      KovSetHWSetting(unused, block.data(), length);
      break;
    case 1:
      KovHWReValueSet(unused, block.data(), length);
      break;
    case 2:
      KovSetVehicleSpeed(unused, input.ConsumeIntegral<uint32_t>(),
                         input.ConsumeIntegral<uint32_t>());
      break;
    default:
      KovTCRSet(unused);
      break;
  }
}

// One of the device services, each out buffer exactly the caller's room: a payload for the
// copied answers, the payload behind the version number for the firmware text, 255 identifiers
// for a CAN identifier read, 5 bytes for the third VCI information value.
void DeviceService(FuzzedDataProvider& input) {
  constexpr size_t kEtcRequestSize = 700;
  constexpr size_t kCanIdRoom = 255;
  auto bytes = std::make_unique<uint8_t[]>(protocol::kMaxPayloadSize);
  auto text = std::make_unique<char[]>(protocol::kMaxPayloadSize - 4);
  auto serial = std::make_unique<uint32_t[]>(2);
  auto word = std::make_unique<uint32_t>();
  auto other_word = std::make_unique<uint32_t>();
  auto ids = std::make_unique<uint32_t[]>(kCanIdRoom);
  auto first = std::make_unique<uint8_t>();
  auto second = std::make_unique<uint8_t>();
  auto third = std::make_unique<uint8_t[]>(5);
  auto half = std::make_unique<uint16_t>();
  auto real = std::make_unique<float>();
  const uint8_t value = input.ConsumeIntegral<uint8_t>();
  const int member = input.ConsumeIntegralInRange(0, 27);
  switch (member) {
    case 0:
      KovFWVersion(text.get(), real.get());
      break;
    case 1:
      KovAMFWVersion(half.get());
      break;
    case 2:
      KovSelfTest(value, input.ConsumeIntegral<uint8_t>(), word.get());
      break;
    case 3:
      KovReadSerial(serial.get());
      break;
    case 4:
      serial[0] = input.ConsumeIntegral<uint32_t>();
      serial[1] = input.ConsumeIntegral<uint32_t>();
      KovWriteSerial(serial.get());
      break;
    case 5:
      KovReadCanVolt(word.get(), other_word.get());
      break;
    case 6:
      KovReadHighCanID(first.get(), ids.get());
      break;
    case 7:
      KovReadLowCanID(first.get(), ids.get());
      break;
    case 8:
      KovCanMaskEnable(value);
      break;
    case 9:
      KovInitHWVariable();
      break;
    case 10: {
      auto request = std::make_unique<uint8_t[]>(kEtcRequestSize);
      request[0] = input.ConsumeBool() ? static_cast<uint8_t>(0xA5 + value % 8) : value;
      KovEtcFunction(request.get(), bytes.get());
      break;
    }
    case 11:
      KovReadVBatt(bytes.get());
      break;
    case 12:
      KovMilStart(first.get());
      break;
    case 13:
      KovMilRead(first.get(), half.get());
      break;
    case 14:
      KovMilStop();
      break;
    case 15:
      KovEcuUpgradeStart(input.ConsumeIntegral<uint32_t>());
      break;
    case 16:
      KovEcuUpgradeRead(input.ConsumeIntegral<uint32_t>(), input.ConsumeIntegral<uint32_t>());
      break;
    case 17:
      KovEcuUpgradeStop();
      break;
    case 18:
      *word = input.ConsumeIntegral<uint32_t>();
      *other_word = input.ConsumeIntegral<uint32_t>();
      KovSetCanIDFilter(word.get(), other_word.get());
      break;
    case 19:
    case 20:
    case 21: {
      std::vector<uint8_t> block = BlockFrom(input);
      const auto send = member == 19   ? &KovSetCanHWSet
                        : member == 20 ? &KovFunctionTypeCurrentInfo
                                       : &KovEngineStopTriggerInfo;
      send(block.data(), static_cast<uint32_t>(block.size()));
      break;
    }
    case 22:
      KovCheckVCIUSB();
      break;
    case 23:
      KovReadVciInformation(first.get(), second.get(), third.get());
      break;
    case 24:
      KovChangeVciMode(value);
      break;
    case 25:
      KovCheckVciFRMode(first.get());
      break;
    case 26:
      KovChangeProtocol(input.PickValueInArray(kProtocols));
      break;
    default: {
      const auto record = RecordsFrom(input, 1);
      uint32_t count = input.ConsumeBool() ? 1 : input.ConsumeIntegralInRange<uint32_t>(0, 3);
      KovSetAckFrame(record.get(), &count);
      break;
    }
  }
}

void HostCall(FuzzedDataProvider& input, ScriptedVci& vci) {
  const Call call = input.ConsumeEnum<Call>();
  switch (call) {
    case Call::kOpen: {
      uint32_t device_id = 0;
      PassThruOpen(&device_id);
      break;
    }
    case Call::kClose:
      PassThruClose(1);
      break;
    case Call::kConnect: {
      uint32_t channel_id = 0;
      PassThruConnect(input.PickValueInArray(kProtocols), input.ConsumeIntegral<uint32_t>(),
                      &channel_id);
      break;
    }
    case Call::kDisconnect:
      PassThruDisconnect(0);
      break;
    case Call::kReadVersion: {
      char firmware[kTextBufferSize], dll[kTextBufferSize], api[kTextBufferSize];
      PassThruReadVersion(firmware, dll, api);
      break;
    }
    case Call::kGetLastError: {
      char text[kTextBufferSize];
      PassThruGetLastError(text);
      Require(std::memchr(text, 0, sizeof text) != nullptr, "the last error text ends");
      break;
    }
    case Call::kReadMsgs:
    case Call::kReadMsgsEcu:
    case Call::kReadMsgsVciBuffer:
      Read(input, call);
      break;
    case Call::kWriteMsgs:
    case Call::kStartWriteMsgs: {
      uint32_t count = input.ConsumeIntegralInRange<uint32_t>(0, 4);
      const auto records = RecordsFrom(input, count);
      const uint32_t value = TimeoutFrom(input);
      if (call == Call::kWriteMsgs) {
        PassThruWriteMsgs(0, records.get(), &count, value);
      } else {
        PassThruStartWriteMsgs(0, records.get(), &count, value);
      }
      break;
    }
    case Call::kStopWriteMsgs:
      PassThruStopWriteMsgs(0);
      break;
    case Call::kWriteMsgsKov: {
      std::vector<uint8_t> bytes =
          input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 64));
      bytes.resize(std::max<size_t>(bytes.size(), 1));
      PassThruWriteMsgsKOV(0, bytes.data(), 0, 0, static_cast<uint32_t>(bytes.size()));
      break;
    }
    case Call::kIoctl:
      Ioctl(input);
      break;
    case Call::kProgrammingVoltage:
      PassThruSetProgrammingVoltage(input.ConsumeIntegralInRange<uint32_t>(0, 16),
                                    input.ConsumeIntegral<uint32_t>());
      break;
    case Call::kLinkTest:
      KovVciCommTest(input.ConsumeIntegralInRange<uint32_t>(0, protocol::kMaxPayloadSize + 8));
      break;
    case Call::kFileTransfer:
      FileTransfer(input);
      break;
    case Call::kHardwareSetting:
      HardwareSetting(input);
      break;
    case Call::kDeviceService:
      DeviceService(input);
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
  driver::fuzz::UseScriptedWorld("driver_answers_fuzzer");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  driver::fuzz::RunSession(
      input, [] { KovSetVCICommType(static_cast<int16_t>(driver::link::kCommTcp)); },
      driver::fuzz::HostCall);
  return 0;
}
