// Message names, broadcast, debug output, message boxes, named mutexes and running processes of
// the sim world, and the test controls of platform/sim.h.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/folded.h"
#include "common/queue_internal.h"
#include "platform/debug.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/sim.h"
#include "platform/window.h"
#include "sim/world.h"

namespace platform {
namespace {

using Guard = std::lock_guard<std::mutex>;

void TraceDispatch(char kind, uintptr_t a, uint32_t b) {
  char line[64];
  std::snprintf(line, sizeof line, "%c %llx %x", kind, static_cast<unsigned long long>(a), b);
  sim::TraceLine(line);
}

}  // namespace

uint32_t RegisterMessageName(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  Guard lock(common::CoreLock());
  auto& names = sim::TheWorld().message_names;
  const auto [it, added] =
      names.emplace(common::Folded(name), 0xC000u + static_cast<uint32_t>(names.size()));
  return it->second;
}

bool BroadcastPost(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  common::PostToTopLevelWindows(message, wparam, lparam);
  return true;
}

void DebugOutput(const char* text) {
  Guard lock(common::CoreLock());
  sim::TheWorld().debug_output.emplace_back(text);
}

bool DebugOutputEnabled() { return true; }

void ShowMessageBox(const char* text, const char* caption) {
  Guard lock(common::CoreLock());
  sim::TheWorld().message_boxes.push_back(std::string(caption) + ": " + text);
}

struct NamedMutex::Impl {
  std::string name;
  bool owned = false;
};

NamedMutex::NamedMutex() : impl_(std::make_unique<Impl>()) {}

NamedMutex::~NamedMutex() {
  if (impl_->name.empty()) return;
  Guard lock(common::CoreLock());
  auto& handles = sim::TheWorld().mutex_handles;
  if (--handles[impl_->name] <= 0) handles.erase(impl_->name);
}

bool NamedMutex::Create(const char* name, bool initially_owned, bool* already_existed) {
  if (!impl_->name.empty() || name == nullptr) return false;
  Guard lock(common::CoreLock());
  int& handles = sim::TheWorld().mutex_handles[name];
  if (already_existed != nullptr) *already_existed = handles > 0;
  impl_->owned = initially_owned && handles == 0;
  ++handles;
  impl_->name = name;
  return true;
}

void NamedMutex::Release() { impl_->owned = false; }

bool NamedMutex::Exists(const char* name) {
  Guard lock(common::CoreLock());
  return sim::TheWorld().mutex_handles.count(name) > 0;
}

bool ProcessRunning(const char* exe_name) {
  if (exe_name == nullptr) return false;
  Guard lock(common::CoreLock());
  const auto& running = sim::TheWorld().running_processes;
  return std::find(running.begin(), running.end(), common::Folded(exe_name)) != running.end();
}

namespace sim {

void Reset(const LocalTime& local_time) {
  Guard lock(common::CoreLock());
  World& w = TheWorld();
  common::ResetAll();
  ResetNetwork();
  ResetSerialLines();
  ResetUsb();
  w.events.clear();
  w.event_sequence = 0;
  w.now_ms = 0;
  w.local_base = local_time;
  w.local_base_ms = 0;
  w.debug_output.clear();
  w.message_boxes.clear();
  w.trace.clear();
  w.message_names.clear();
  w.mutex_handles.clear();
  w.running_processes.clear();
  w.interrupt_watched = false;
  w.interrupted = false;
  w.error_terminal_columns.reset();
  w.socket_startup_fails = false;
  w.latency_ms = 1;
  common::g_dispatch_trace = TraceDispatch;
  EndCallSweep();
}

uint64_t Now() { return TheWorld().now_ms; }

Holdings Held() {
  Guard lock(common::CoreLock());
  return {.threads = LiveThreads(),
          .sockets = LiveSockets(),
          .windows = common::WindowCount(),
          .serial_ports = OpenSerialPorts(),
          .usb_files = OpenUsbFiles()};
}

std::vector<std::string> TakeDebugOutput() {
  Guard lock(common::CoreLock());
  return std::exchange(TheWorld().debug_output, {});
}

std::vector<std::string> TakeMessageBoxes() {
  Guard lock(common::CoreLock());
  return std::exchange(TheWorld().message_boxes, {});
}

void SetSocketStartupFails(bool fails) {
  Guard lock(common::CoreLock());
  TheWorld().socket_startup_fails = fails;
}

void SetNetworkLatency(uint32_t ms) {
  Guard lock(common::CoreLock());
  TheWorld().latency_ms = ms < 1 ? 1 : ms;
}

void SetRunningProcesses(std::vector<std::string> exe_names) {
  for (std::string& name : exe_names) name = common::Folded(name);
  Guard lock(common::CoreLock());
  TheWorld().running_processes = std::move(exe_names);
}

std::vector<std::string> Trace() {
  Guard lock(common::CoreLock());
  return TheWorld().trace;
}

}  // namespace sim
}  // namespace platform
