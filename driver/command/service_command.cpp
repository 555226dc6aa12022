// The one exchange of the commands described by a ServiceCommand (the device services, the
// hardware settings, the file transfer): traces, the link test, the request, the answer wait and
// the VCI's verdict.
#include "driver/command/service_command.h"

#include "driver/command/c2534_comm.h"
#include "platform/clock.h"

namespace driver::command {
namespace {

// Between the keep-alive and the request of a setting block.
constexpr uint32_t kSettingBlockPauseMs = 500;

}  // namespace

uint32_t C2534Comm::Service(const ServiceCommand& command, Packet& packet, size_t payload_size) {
  const bool entry_trace = command.traces == ServiceTraces::kEntryAndNotConnected ||
                           command.traces == ServiceTraces::kEntryOnly;
  const bool general_trace = command.traces == ServiceTraces::kDeviceNotConnected;
  if (entry_trace) trace_.EmitIfOn("Kov2534DLL -> C2534Comm::%s \r\n", command.name);
  if (m_UartCommKov.m_Connected == 0) {
    if (command.traces == ServiceTraces::kEntryAndNotConnected) {
      trace_.EmitIfOn("Kov2534DLL -> C2534Comm::%s ERR_DEVICE_NOT_CONNECTED\r\n", command.name);
    }
    return NotConnected(general_trace);
  }
  const bool setting_block = command.verdict == Verdict::kUntilConfirmed;
  if (setting_block) {
    // The keep-alive wakes the VCI for the block; a failure there is PingApp's to log, and the
    // block is sent all the same (on a link the failure took down, it fails as a send).
    PingApp();
    platform::Sleep(kSettingBlockPauseMs);
    // The serial port stays open across a teardown, where the block would still reach the VCI
    // and be carried out while the host is told it failed: it fails as a send there too.
    if (m_UartCommKov.m_Connected == 0) {
      Write(Line(command.send_error));
      const uint32_t failed = Fail(kErrSendFailed);
      TraceSettingBlockFailure(command);
      return failed;
    }
  }
  const bool awaits = command.wait_ms != kNoAnswer;
  // A command without an answer has no time-out text; its send-error line stands in, unused.
  const uint32_t result =
      Exchange(packet, {command.function_id, payload_size, 0, command.AnswerId()},
               awaits ? &packet : nullptr, command.wait_ms, Line(command.send_error),
               Line(awaits ? *command.timeout : command.send_error),
               {.trace_not_connected = general_trace,
                .link_test_before_send = !setting_block,
                .teardown_on_timeout = command.teardown_on_timeout,
                .connected_after_send = command.verdict != Verdict::kNone});
  if (result == STATUS_NOERROR && awaits) return TakeVerdict(command, packet);
  if (setting_block) TraceSettingBlockFailure(command);
  return result;
}

uint32_t C2534Comm::TakeVerdict(const ServiceCommand& command, Packet& packet) {
  // The exchange took only the command's own answer; its first byte is the verdict.
  const auto refused = [&] { return PayloadOf(packet)[0] != 0; };
  switch (command.verdict) {
    case Verdict::kNone:
      break;
    case Verdict::kRefusalFails:
      if (refused()) return Fail(kErrNegativeAnswer);
      break;
    case Verdict::kUntilConfirmed:
      // No bound on the whole: each refusal restarts the wait, so only a VCI that falls silent ends
      // it (or a stop request, which makes the wait take none).
      while (refused()) {
        if (command.trace_refusal) trace_.Emit("KOV_ERR_RES_NEGA");
        const uint32_t waited = AwaitAnswer(packet, {command.AnswerId()}, command.wait_ms,
                                            Line(*command.timeout), false);
        if (waited != STATUS_NOERROR) {
          TraceSettingBlockFailure(command);
          return waited;
        }
      }
      break;
  }
  return Succeed();
}

void C2534Comm::TraceSettingBlockFailure(const ServiceCommand& command) {
  if (m_LastError == kErrSendFailed) {
    trace_.EmitIfOn(
        "Kov2534DLL -> CUartCommKov::SendFrame SendData Error so.. not read process\r\n");
  } else if (m_LastError == kErrNoAnswer) {
    trace_.EmitIfOn("Kov2534DLL -> %s  response time out(11000)\r\n", command.name);
  }
}

}  // namespace driver::command
