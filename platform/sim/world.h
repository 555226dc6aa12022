// The sim world: virtual clock, scheduler, event heap and captured output, for the sim files.
// Everything here is guarded by the core lock (common::CoreLock).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/queue.h"
#include "platform/sim.h"
#include "platform/clock.h"

namespace platform::sim {

class SimWaiter;

struct Event {
  uint64_t time_ms;
  uint64_t sequence;
  std::function<void()> run;  // runs with the core lock held
};

struct World {
  std::atomic<uint64_t> now_ms{0};
  int running = 0;  // known threads that are not idle
  std::condition_variable wake;
  std::vector<SimWaiter*> waiters;
  std::vector<Event> events;  // a min-heap by (time, sequence)
  uint64_t event_sequence = 0;
  LocalTime local_base{};
  uint64_t local_base_ms = 0;
  std::vector<std::string> debug_output;
  std::vector<std::string> message_boxes;
  std::vector<std::string> trace;
  std::map<std::string, uint32_t> message_names;
  std::map<std::string, int> mutex_handles;
  std::vector<std::string> running_processes;  // folded
  bool interrupt_watched = false;              // an InterruptWatch lives
  bool interrupted = false;
  std::optional<uint32_t> error_terminal_columns;
  bool socket_startup_fails = false;
  uint32_t latency_ms = 1;
};

World& TheWorld();

// Schedules `run` at now + `delay_ms` (at least 1: never inside the caller). Lock held.
void Schedule(uint32_t delay_ms, std::function<void()> run);

// Appends a trace line stamped with the virtual time. Lock held.
void TraceLine(const std::string& text);

// Clears the network (sockets). Lock held.
void ResetNetwork();

// The sockets of an ending thread get no more notifications. Lock held.
void ForgetSocketsOf(const common::ThreadQueue& queue);

// Serial lines (serial_port.cpp): all gone, and an ending thread's lines call no more readable
// callbacks. Lock held.
void ResetSerialLines();
void ForgetSerialLinesOf(const common::ThreadQueue& queue);
// Forgets the USB devices (Reset), and the device callbacks of an ending thread. Lock held.
void ResetUsb();
void ForgetUsbDevicesOf(const common::ThreadQueue& queue);

// Whether a call on a socket bound to local `port` is to fail (sim.h, StartCallSweep).
bool SocketCallFails(FailableCall call, uint16_t port);

// What each part of the world holds, for Held(). Lock held.
size_t LiveThreads();
size_t LiveSockets();
size_t OpenSerialPorts();
size_t OpenUsbFiles();

// A thread started by Thread counts as running from Start on; its queue takes over that count.
void ReserveRunningThread();  // lock held
void CancelReservedThread();  // lock held
void ClaimReservedThread();   // on the new thread, before its first queue use

}  // namespace platform::sim
