// The read of the 04.04 front: vehicle messages from the link's queue within one time-out, with
// no request to the VCI and no log line for a wait that ends empty.
#include "driver/command/c2534_comm.h"
#include "platform/clock.h"

namespace driver::command {

uint32_t C2534Comm::TakeMessages(PASSTHRU_MSG* records, uint32_t count, uint32_t timeout_ms,
                                 uint32_t& taken, RecordCheck& check) {
  taken = 0;
  if (m_UartCommKov.m_Connected == 0) return NotConnected(false);
  if (m_StoppingWrite == 1) return Fail(kErrStoppingWrite);
  // The time-out starts once what was queued at the call is taken: a call that the ring serves
  // reads no clock.
  uint32_t start = 0;
  bool started = false;
  for (;;) {
    // What is queued now, without a wait: a stream is taken at the ring's pace.
    while (taken < count) {
      MessageSink sink(*this, records[taken], static_cast<int>(taken));
      if (m_UartCommKov.ReadFrame(sink, link::kReadFrameLookOnce) == 0) break;
      if (sink.message_taken && check.Keep(records[taken])) ++taken;
    }
    if (taken == count) break;
    if (stop_requested_.load(std::memory_order_relaxed) == 1) return Fail(kErrStopRequested);
    if (m_UartCommKov.m_Connected == 0) return NotConnected(false);
    const uint32_t now = platform::TickCount();
    if (!started) {
      start = now;
      started = true;
    }
    const uint32_t waited = now - start;
    if (waited >= timeout_ms) break;
    EndWaitPass(false, timeout_ms - waited);
  }
  return Succeed();
}

}  // namespace driver::command
