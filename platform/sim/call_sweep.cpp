// The call sweep of platform/sim.h: every failable call counted, the ones named failed.
#include <algorithm>
#include <mutex>
#include <utility>

#include "common/failure_point.h"
#include "platform/sim.h"
#include "sim/world.h"

namespace platform {
namespace {

struct SweepState {
  bool active = false;
  sim::CallSweep sweep;
  std::vector<sim::FailableCall> calls;
};

// A leaf lock: the calls that count may hold the core lock, and nothing here takes it.
std::mutex& SweepLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

SweepState& TheSweep() {
  static auto* state = new SweepState;
  return *state;
}

bool Count(sim::FailableCall call) {
  SweepState& state = TheSweep();
  const auto& kinds = state.sweep.kinds;
  if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), call) == kinds.end()) return false;
  state.calls.push_back(call);
  const auto& fail = state.sweep.fail;
  return std::find(fail.begin(), fail.end(), state.calls.size()) != fail.end();
}

}  // namespace

namespace common {

bool CallFails(FailableCall call) {
  std::lock_guard<std::mutex> lock(SweepLock());
  return TheSweep().active && Count(call);
}

}  // namespace common

namespace sim {

bool SocketCallFails(FailableCall call, uint16_t port) {
  std::lock_guard<std::mutex> lock(SweepLock());
  SweepState& state = TheSweep();
  if (!state.active) return false;
  const auto& ports = state.sweep.socket_ports;
  if (!ports.empty() && std::find(ports.begin(), ports.end(), port) == ports.end()) return false;
  return Count(call);
}

void StartCallSweep(CallSweep sweep) {
  std::lock_guard<std::mutex> lock(SweepLock());
  TheSweep() = {.active = true, .sweep = std::move(sweep), .calls = {}};
}

std::vector<FailableCall> EndCallSweep() {
  std::lock_guard<std::mutex> lock(SweepLock());
  SweepState& state = TheSweep();
  state.active = false;
  return std::exchange(state.calls, {});
}

const char* CallName(FailableCall call) {
  switch (call) {
    case FailableCall::kSocketCreate:
      return "socket create";
    case FailableCall::kSocketListen:
      return "socket listen";
    case FailableCall::kSocketAccept:
      return "socket accept";
    case FailableCall::kSocketSetOption:
      return "socket option";
    case FailableCall::kSocketSend:
      return "socket send";
    case FailableCall::kSocketReceive:
      return "socket receive";
    case FailableCall::kFileOpen:
      return "file open";
    case FailableCall::kFileRead:
      return "file read";
    case FailableCall::kFileWrite:
      return "file write";
    case FailableCall::kThreadStart:
      return "thread start";
    case FailableCall::kRegistryOpen:
      return "registry open";
    case FailableCall::kRegistryRead:
      return "registry read";
    case FailableCall::kLibraryLoad:
      return "library load";
    case FailableCall::kLibraryResolve:
      return "library resolve";
    case FailableCall::kSerialOpen:
      return "serial open";
    case FailableCall::kSerialConfigure:
      return "serial configure";
    case FailableCall::kSerialWait:
      return "serial wait";
    case FailableCall::kSerialRead:
      return "serial read";
    case FailableCall::kSerialWrite:
      return "serial write";
    case FailableCall::kUsbFind:
      return "USB find";
    case FailableCall::kUsbOpen:
      return "USB open";
    case FailableCall::kUsbRead:
      return "USB read";
    case FailableCall::kUsbWrite:
      return "USB write";
  }
  return "?";
}

}  // namespace sim
}  // namespace platform
