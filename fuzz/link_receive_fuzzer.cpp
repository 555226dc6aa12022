// The link's receive path on raw byte streams from the VCI. The input is cut into deliveries that
// reach the link window as a transport sends them; between them virtual time passes (so that the
// byte time-out fires inside frames) and ReadFrame takes what was queued. Beyond the sanitizers'
// checks: every packet handed out fits its slot, has a whole header and is one the ring keeps
// (never an event packet filed apart), and the ring's counters stay consistent.
#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "driver/link/uart_comm_kov.h"
#include "driver/log/error_log.h"
#include "driver/log/trace.h"
#include "fuzz_world.h"
#include "platform/sim.h"
#include "platform/window.h"
#include "protocol/byte_order.h"
#include "protocol/packet.h"
#include "test_support/sim_time.h"

namespace driver::fuzz {
namespace {

constexpr int kLinkControlId = 1326;
// The packets that the receive path files apart from the ring.
constexpr uint16_t kFiledApart[] = {0x1205, 0x1311, 0x1331};
constexpr int32_t kTransports[] = {link::kCommNone, link::kCommTcp, link::kCommUdp, link::kCommUsb};

enum class Step { kDeliver, kPassTime, kDrain, kWaitForPacket, kMaxValue = kWaitForPacket };

void CheckRing(const link::CUartCommKov& link) {
  Require(link.m_CommDataTempCount >= 0 && link.m_CommDataTempCount < link::kRingSlots,
          "ring count within the ring");
  Require(link.m_CommDataTempRead >= 0 && link.m_CommDataTempRead < link::kRingSlots &&
              link.m_CommDataTempWrite >= 0 && link.m_CommDataTempWrite < link::kRingSlots,
          "ring indices within the ring");
  Require((link.m_CommDataTempRead + link.m_CommDataTempCount) % link::kRingSlots ==
              link.m_CommDataTempWrite,
          "ring count matches its indices");
  Require(link.m_RecFileCount >= 0 && link.m_RecFileCount < link::kFileChunkSlots,
          "chunk index within its table");
}

// A packet as ReadFrame handed it out into a buffer of exactly kMaxPacketSize bytes.
void CheckPacket(std::span<const uint8_t, protocol::kMaxPacketSize> packet) {
  const uint16_t function_id = protocol::LoadU16(packet.subspan<2, 2>());
  for (const uint16_t apart : kFiledApart) {
    Require(function_id != apart, "event packets never reach the ring");
  }
}

// Takes packets until none comes within `timeout_ms` (kReadFrameLookOnce: those queued now).
void TakePackets(link::CUartCommKov& link, uint32_t timeout_ms) {
  // On the heap and of the size ReadFrame is promised, so that a longer copy is a report.
  auto buffer = std::make_unique<uint8_t[]>(protocol::kMaxPacketSize);
  while (link.ReadFrame(buffer.get(), timeout_ms) == 1) {
    CheckPacket(
        std::span<const uint8_t, protocol::kMaxPacketSize>(buffer.get(), protocol::kMaxPacketSize));
    CheckRing(link);
    timeout_ms = link::kReadFrameLookOnce;
  }
  CheckRing(link);
}

// The command window: the link's activity messages go to it.
class ParentWindow : public platform::Window {};

// The link of one input, built in storage that stays mapped from input to input: the link holds
// megabytes of tables, and a fresh allocation each time costs more page faults than the input
// costs work.
class LinkInPlace {
 public:
  LinkInPlace(log::CErrorLog& error_log, log::TraceOutput& trace, const std::atomic<uint32_t>& stop)
      : link_(new (storage_) link::CUartCommKov(error_log, trace, stop)) {}
  ~LinkInPlace() { link_->~CUartCommKov(); }
  LinkInPlace(const LinkInPlace&) = delete;
  LinkInPlace& operator=(const LinkInPlace&) = delete;

  link::CUartCommKov& operator*() { return *link_; }
  link::CUartCommKov* operator->() { return link_; }

 private:
  alignas(link::CUartCommKov) static inline unsigned char storage_[sizeof(link::CUartCommKov)];
  link::CUartCommKov* link_;
};

}  // namespace
}  // namespace driver::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  driver::fuzz::UseScratchDriveC("link_receive_fuzzer", "qvci/temp");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace driver;
  using namespace driver::fuzz;
  FuzzedDataProvider input(data, size);
  platform::sim::Reset();
  log::TraceOutput trace;
  trace.SetFlag(input.ConsumeBool() ? 1 : 0);
  std::atomic<uint32_t> stop{0};
  std::optional<log::CErrorLog> error_log(std::in_place, trace);
  error_log->OpenLog();
  std::optional<ParentWindow> parent(std::in_place);
  Require(parent->CreateTopLevel(), "command window created");
  std::optional<LinkInPlace> link_in_place(std::in_place, *error_log, trace, stop);
  link::CUartCommKov* link = &**link_in_place;
  link->m_pParentComm = &*parent;
  Require(link->CreateChild(*parent, kLinkControlId), "link window created");
  // The transport only changes what the receive path answers (the USB ready and error bytes).
  link->m_VciCommType = input.PickValueInArray(kTransports);

  while (input.remaining_bytes() > 0) {
    switch (input.ConsumeEnum<Step>()) {
      case Step::kDeliver: {
        // Longer than one transport delivery at times: the link takes those in pieces.
        const size_t count = input.ConsumeIntegralInRange<size_t>(1, 2 * link::kMaxDeliverySize);
        // Exactly as long as announced, so that reading past it is a report.
        const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(count);
        link->Send(WM_VCI_RECEIVE, reinterpret_cast<uintptr_t>(bytes.data()),
                   static_cast<intptr_t>(bytes.size()));
        CheckRing(*link);
        break;
      }
      case Step::kPassTime:
        test_support::RunFor(input.ConsumeIntegralInRange<uint32_t>(0, 2 * link::kByteTimeoutMs));
        break;
      case Step::kDrain:
        TakePackets(*link, link::kReadFrameLookOnce);
        break;
      case Step::kWaitForPacket:
        TakePackets(*link, input.ConsumeIntegralInRange<uint32_t>(0, 3 * link::kByteTimeoutMs));
        break;
    }
  }
  TakePackets(*link, link::kReadFrameLookOnce);

  link_in_place.reset();
  parent.reset();
  error_log.reset();
  return 0;
}
