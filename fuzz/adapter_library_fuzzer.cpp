// The adapter through its exports on the sim backend, against a registered library whose answers
// (statuses, identifiers, counts, received records) come from the fuzz input (fake_passthru.cpp).
// The input gives, in turn, host calls with arguments of their stated room and the library's
// answers to what the adapter asks. Beyond the sanitizers' checks: a read reports no more
// records than the host passed room for, and on success only records the library wrote, none of
// a skipped status nor with a size beyond the record; a write reports no more than it was given;
// and every export answers a status of the J2534 set.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "adapter/adapter.h"
#include "adapter/hw_setting.h"
#include "adapter/message_conversion.h"
#include "fuzz_world.h"
#include "passthru/passthru.h"
#include "platform/clock.h"
#include "platform/library.h"
#include "platform/settings.h"
#include "platform/sim.h"

namespace adapter::fuzz {
namespace {

using driver::fuzz::Require;
using AnswerFromFn = void(PASSTHRU_CALL*)(FuzzedDataProvider*);

platform::Library& FakeLibrary() {
  static platform::Library library;
  return library;
}
AnswerFromFn g_answer_from = nullptr;

constexpr uint32_t kProtocols[] = {0x03, 0x04, 0x05, 0x06,    0x0C,
                                   0x16, 0x20, 0x28, 0x10001, 0x100050};
constexpr uint32_t kIoctls[] = {0x01,    0x02,    0x03,    0x04,    0x05,    0x07,    0x08,   0x0C,
                                0x11000, 0x11001, 0x11004, 0x11007, 0x11FFF, 0x11002, 0x20000};
constexpr uint32_t kLastStatus = ERR_INVALID_DEVICE_ID;

void Check(uint32_t status) { Require(status <= kLastStatus, "a status of the J2534 set"); }

// Records the host writes or gives as a pattern, the data size now and then beyond the bounds.
std::unique_ptr<PASSTHRU_MSG[]> RecordsFrom(FuzzedDataProvider& input, uint32_t count) {
  auto records = std::make_unique<PASSTHRU_MSG[]>(std::max<uint32_t>(count, 1));
  for (uint32_t i = 0; i < count; ++i) {
    PASSTHRU_MSG& record = records[i];
    record.ProtocolID = input.PickValueInArray(kProtocols);
    record.TxFlags = input.ConsumeIntegral<uint32_t>();
    const std::vector<uint8_t> data =
        input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 16));
    std::copy(data.begin(), data.end(), record.Data);
    record.DataSize = input.ConsumeIntegralInRange(0, 7) == 0 ? input.ConsumeIntegral<uint32_t>()
                                                              : static_cast<uint32_t>(data.size());
  }
  return records;
}

void Read(FuzzedDataProvider& input) {
  const uint32_t capacity = input.ConsumeIntegralInRange<uint32_t>(0, 4);
  // Exactly `capacity` records, so that writing one more is a report. Each marked as a transmit
  // echo, so that a record the host is handed without the library having written it shows.
  auto records = std::make_unique<PASSTHRU_MSG[]>(std::max<uint32_t>(capacity, 1));
  for (uint32_t i = 0; i < capacity; ++i) records[i].RxStatus = TX_MSG_TYPE;
  uint32_t count = capacity;
  PASSTHRU_MSG* const buffer = input.ConsumeIntegralInRange(0, 15) == 0 ? nullptr : records.get();
  const uint32_t timeout = input.ConsumeIntegralInRange<uint32_t>(0, 6000);
  uint32_t status = STATUS_NOERROR;
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:
      status = PassThruReadMsgs(1, buffer, &count, timeout);
      break;
    case 1:
      status = PassThruReadMsgsECU(1, buffer, &count, timeout);
      break;
    default:
      status = PassThruReadMsgsVCIBuffer(1, buffer, &count, timeout);
      break;
  }
  Check(status);
  Require(count <= capacity, "a read reports no more records than the host has room for");
  if (status != STATUS_NOERROR) return;
  for (uint32_t i = 0; i < count; ++i) {
    Require((records[i].RxStatus & kSkippedRxStatus) == 0,
            "every record of a read is a message the host may see");
    Require(records[i].DataSize <= passthru::kMsgDataSize, "no size beyond the record");
  }
}

void Ioctl(FuzzedDataProvider& input) {
  const uint32_t id = input.PickValueInArray(kIoctls);
  std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(16);
  bytes.resize(16);
  SBYTE_ARRAY in_array{static_cast<uint32_t>(bytes.size()), bytes.data()};
  SCONFIG config{input.ConsumeIntegral<uint32_t>(), input.ConsumeIntegral<uint32_t>()};
  SCONFIG_LIST list{1, &config};
  const auto record = RecordsFrom(input, 1);
  auto out_bytes = std::make_unique<uint8_t[]>(64);
  SBYTE_ARRAY out_array{64, out_bytes.get()};
  auto identification = std::make_unique<char[]>(kIdentificationSize + 1);
  uint32_t voltage = 0;
  void* in = id == 0x01 || id == 0x02 ? static_cast<void*>(&list)
             : id == 0x05             ? static_cast<void*>(record.get())
                                      : static_cast<void*>(&in_array);
  void* out = id == 0x03      ? static_cast<void*>(&voltage)
              : id == 0x11FFF ? static_cast<void*>(identification.get())
              : id == 0x05    ? static_cast<void*>(record.get())
                              : static_cast<void*>(&out_array);
  Check(PassThruIoctl(1, id, input.ConsumeIntegralInRange(0, 15) == 0 ? nullptr : in, out));
}

void HostCall(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 11)) {
    case 0: {
      uint32_t device = 0;
      Check(PassThruOpen(&device));
      break;
    }
    case 1:
      Check(PassThruClose(1));
      break;
    case 2: {
      uint32_t channel = 0;
      Check(PassThruConnect(input.PickValueInArray(kProtocols), input.ConsumeIntegral<uint32_t>(),
                            &channel));
      break;
    }
    case 3:
      Check(PassThruDisconnect(1));
      break;
    case 4: {
      const auto pattern = RecordsFrom(input, 1);
      uint32_t filter = 0;
      Check(PassThruStartMsgFilter(1, PASS_FILTER, nullptr, pattern.get(), nullptr, &filter));
      break;
    }
    case 5:
      Check(PassThruStopMsgFilter(1, input.ConsumeIntegral<uint32_t>()));
      break;
    case 6:
      Read(input);
      break;
    case 7: {
      const uint32_t given = input.ConsumeIntegralInRange<uint32_t>(0, 3);
      const auto records = RecordsFrom(input, given);
      uint32_t count = given;
      Check(PassThruWriteMsgs(1, given == 0 && input.ConsumeBool() ? nullptr : records.get(),
                              &count, input.ConsumeIntegralInRange<uint32_t>(0, 2000)));
      Require(count <= given, "a write reports no more messages sent than it was given");
      break;
    }
    case 8:
      Ioctl(input);
      break;
    case 9: {
      // The host's block, now and then shorter than it must be; the keep-alive's fields at times.
      std::vector<uint8_t> block(
          input.ConsumeBool() ? kHostSettingBlockSize
                              : input.ConsumeIntegralInRange<size_t>(1, kHostSettingBlockSize));
      const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(block.size());
      std::copy(bytes.begin(), bytes.end(), block.begin());
      Check(KovSetHWSetting(input.ConsumeIntegral<uint32_t>(), block.data(),
                            static_cast<uint32_t>(block.size())));
      break;
    }
    case 10:
      Check(KovChangeProtocol(input.PickValueInArray(kProtocols)));
      break;
    default:
      // Time for the keep-alive thread.
      platform::Sleep(input.ConsumeIntegralInRange<uint32_t>(0, 5000));
      break;
  }
}

}  // namespace
}  // namespace adapter::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace adapter::fuzz;
  driver::fuzz::UseScratchDriveC("adapter_library_fuzzer", "trqlog");
  setenv("NOXA_PASSTHRU_DIR", (driver::fuzz::ScratchDriveC() / "passthru").c_str(), 1);
  platform::ReloadSettings();
  // Held for the whole run, so that the adapter's loads reach this instance and its answers.
  Require(FakeLibrary().Load(NOXA_FAKE_PASSTHRU_LIBRARY), "the fake library loads");
  g_answer_from = reinterpret_cast<AnswerFromFn>(FakeLibrary().Resolve("FakePassThruAnswerFrom"));
  Require(g_answer_from != nullptr, "the fake library has its control");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace adapter::fuzz;
  FuzzedDataProvider input(data, size);
  driver::fuzz::EmptyScratchDriveC();
  const std::filesystem::path registry = driver::fuzz::ScratchDriveC() / "passthru";
  std::filesystem::create_directories(registry);
  std::ofstream(registry / "BelvraPassThru.json")
      << "{\"NAME\": \"fake\", \"FUNCTION_LIB\": \"" NOXA_FAKE_PASSTHRU_LIBRARY "\"}";
  platform::sim::Reset();
  g_answer_from(&input);
  adapter::StartAdapter();
  while (input.remaining_bytes() > 0) HostCall(input);
  adapter::StopAdapter();
  g_answer_from(nullptr);
  return 0;
}
