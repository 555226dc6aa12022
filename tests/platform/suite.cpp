#include "suite.h"

#include <random>

#include "platform/clock.h"
#include "platform/pump.h"
#include "world.h"

namespace suite {

void PlatformTest::SetUp() { world::Reset(); }

bool PumpUntil(const std::function<bool()>& done, uint32_t timeout_ms) {
  const uint32_t start = platform::TickCount();
  platform::PumpMessages();
  while (!done()) {
    const uint32_t elapsed = MsSince(start);
    if (elapsed >= timeout_ms) return false;
    platform::WaitForMessages(timeout_ms - elapsed);
    platform::PumpMessages();
  }
  return true;
}

void PumpFor(uint32_t ms) {
  PumpUntil([] { return false; }, ms);
}

uint32_t MsSince(uint32_t start) { return platform::TickCount() - start; }

std::string UniqueName(const std::string& base) {
  static const uint32_t tag = std::random_device{}();
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return base + "-" + (test != nullptr ? test->name() : "none") + "-" + std::to_string(tag);
}

namespace {
std::string& SelfPathStorage() {
  static std::string path;
  return path;
}
}  // namespace

const std::string& SelfPath() { return SelfPathStorage(); }
void SetSelfPath(const char* argv0) { SelfPathStorage() = argv0; }

RecordingWindow::RecordingWindow(std::vector<Delivery>* shared_log)
    : log_(shared_log != nullptr ? shared_log : &own_log_) {}

std::vector<Delivery> RecordingWindow::Log() const {
  std::lock_guard<std::mutex> guard(lock_);
  return *log_;
}

size_t RecordingWindow::Count(Delivery::Kind kind, uint32_t message) const {
  std::lock_guard<std::mutex> guard(lock_);
  size_t count = 0;
  for (const Delivery& d : *log_) count += d.kind == kind && d.message == message ? 1 : 0;
  return count;
}

int RecordingWindow::OnCreate() {
  Record(Delivery::kCreate, 0, 0, 0);
  return create_result;
}

void RecordingWindow::OnDestroy() { Record(Delivery::kDestroy, 0, 0, 0); }

void RecordingWindow::OnTimer(uint32_t id) { Record(Delivery::kTimer, id, 0, 0); }

intptr_t RecordingWindow::OnMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  Record(Delivery::kMessage, message, wparam, lparam);
  return lparam + 1;
}

void RecordingWindow::Record(Delivery::Kind kind, uint32_t message, uintptr_t wparam,
                             intptr_t lparam) {
  const Delivery d{
      kind,       message, wparam, lparam, platform::TickCount(), std::this_thread::get_id(),
      ControlId()};
  std::lock_guard<std::mutex> guard(lock_);
  log_->push_back(d);
}

}  // namespace suite
