// The fixture and helpers that every test of the platform suite shares.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/window.h"

namespace suite {

// The bound on every wait for something that should happen soon. Generous: real time on a
// loaded machine or under Wine, virtual time on the sim.
inline constexpr uint32_t kPatienceMs = 5000;

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

// Pumps the calling thread until `done` holds or `timeout_ms` of platform time have passed.
// Returns whether `done` held.
bool PumpUntil(const std::function<bool()>& done, uint32_t timeout_ms = kPatienceMs);

// Pumps the calling thread for `ms` of platform time, so that late or doubled deliveries show.
void PumpFor(uint32_t ms);

// Platform milliseconds since `start` (a TickCount reading), as an unsigned difference.
uint32_t MsSince(uint32_t start);

// A name no other test, run or process uses: `base` with the test's name and a random tag.
std::string UniqueName(const std::string& base);

// The suite binary as main received it, for starting a second process.
const std::string& SelfPath();
void SetSelfPath(const char* argv0);

// Runs a child mode of the suite binary; returns its exit code. Defined by the two-process tests.
int RunChild(const std::vector<std::string>& args);

// One handler call of a RecordingWindow.
struct Delivery {
  enum Kind { kCreate, kDestroy, kTimer, kMessage } kind;
  uint32_t message;  // the message, or the timer id
  uintptr_t wparam;
  intptr_t lparam;
  uint32_t tick;  // TickCount at the call
  std::thread::id thread;
  int control_id;
};

// A window that records each handler call; OnMessage returns lparam + 1.
class RecordingWindow : public platform::Window {
 public:
  // Records are shared with the windows made with the same log, to show their order.
  explicit RecordingWindow(std::vector<Delivery>* shared_log = nullptr);

  std::vector<Delivery> Log() const;
  size_t Count(Delivery::Kind kind, uint32_t message) const;
  int create_result = 0;

 protected:
  int OnCreate() override;
  void OnDestroy() override;
  void OnTimer(uint32_t id) override;
  intptr_t OnMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override;

 private:
  void Record(Delivery::Kind kind, uint32_t message, uintptr_t wparam, intptr_t lparam);
  mutable std::mutex lock_;
  std::vector<Delivery> own_log_;
  std::vector<Delivery>* log_;
};

}  // namespace suite
