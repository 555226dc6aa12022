// A host that loads the driver on its main thread and then calls it only from two threads of its
// own, neither of which pumps, while the VCI goes away and comes back every few seconds: one thread
// writes OBD requests and reads their answers, the other asks the VCI and the driver for what they
// hold. Every call must return within its wait, every answer must be the right one (a command
// never takes a vehicle message for its answer), and after each restart of the VCI both threads'
// calls must succeed again without a new PassThruOpen.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "integration_setup.h"
#include "passthru_host/driver.h"
#include "protocol/packet.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto kRunFor = std::chrono::seconds(30);
constexpr auto kRestartEvery = std::chrono::seconds(5);
// After a restart the VCI connects again at once, and a command that it left without an answer
// ends with its 5-s time-out first; a generous bound for a loaded machine.
constexpr auto kRecoversWithin = std::chrono::seconds(20);
// How long the reader waits for the answer to its request before it counts as missing.
constexpr auto kAnswerWithin = std::chrono::seconds(3);
// How long a thread leaves the driver alone after a call that failed, as a host would.
constexpr auto kPauseAfterFailure = milliseconds(50);

constexpr uint32_t kReadTimeoutMs = 100;
constexpr uint32_t kWriteTimeoutMs = 1000;
constexpr uint32_t kOpenWaitMs = 13000;

// The longest each call may wait inside the driver: a read looks at its time-out after each 1-s
// slice of its wait, a write after each 5-s slice of its confirmation wait, a command waits 5 s
// for its answer in slices of 500 ms. On top of its own wait a call may wait for the other
// thread's call to end (the driver takes one at a time), and a margin covers a loaded machine.
constexpr uint32_t kReadWaitMs = 1000 + kReadTimeoutMs;
constexpr uint32_t kWriteWaitMs = 5000 + kWriteTimeoutMs;
constexpr uint32_t kAnswerWaitMs = 5000 + 500;
constexpr uint32_t kLongestWaitMs = kWriteWaitMs;
constexpr uint32_t kMarginMs = 5000;

// The VCI's serial number, set by the scenario.
constexpr std::array<uint8_t, 8> kSerial{'T', 'H', 'R', 'E', 'A', 'D', 'S', '1'};
constexpr float kFirmwareVersion = 2.10f;
constexpr char kFirmwareText[] = "2.10";
// KovFWVersion's text may take a whole answer's payload after the 4-byte version.
constexpr std::size_t kFirmwareTextRoom = protocol::kMaxPayloadSize - 4;
// SAE J2534 gives every text out parameter of the version and error exports 80 characters.
constexpr std::size_t kTextRoom = 80;

// The commands are answered later than the vehicle answers a request, so that vehicle messages
// arrive while a command waits for its answer.
std::string Scenario() {
  return std::string(integration::kVehicle) + "serial " +
         integration::Hex(kSerial.data(), kSerial.size()) + "\nfirmware 2.10 " + kFirmwareText +
         "\nfault 0x1303 late 300\nfault 0x2210 late 300\nlink reconnect-delay 200\n";
}

// What the threads found wrong; the first few are kept word for word.
class Problems {
 public:
  void Add(const std::string& text) {
    std::lock_guard hold(mutex_);
    if (texts_.size() < kKept) texts_.push_back(text);
    ++count_;
  }
  std::string Report() const {
    std::lock_guard hold(mutex_);
    std::string report = std::to_string(count_) + " problems";
    for (const std::string& text : texts_) report += "\n  " + text;
    return report;
  }
  std::size_t Count() const {
    std::lock_guard hold(mutex_);
    return count_;
  }

 private:
  static constexpr std::size_t kKept = 20;
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  std::size_t count_ = 0;
};

// When each thread last got a right answer from the VCI, for the restarts to wait on.
class Progress {
 public:
  enum Kind { kSerialAnswer, kObdAnswer };
  void Note(Kind kind) {
    std::lock_guard hold(mutex_);
    last_[kind] = Clock::now();
    changed_.notify_all();
  }
  // Waits until both threads got a right answer after `since`, at most until `deadline`; then
  // says what is still missing ("" for nothing).
  std::string MissingSince(Clock::time_point since, Clock::time_point deadline) {
    std::unique_lock hold(mutex_);
    changed_.wait_until(hold, deadline,
                        [&] { return last_[kSerialAnswer] > since && last_[kObdAnswer] > since; });
    std::string missing;
    if (last_[kSerialAnswer] <= since) missing += " no serial number";
    if (last_[kObdAnswer] <= since) missing += " no OBD answer";
    return missing;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Clock::time_point last_[2];
};

// One export as a thread calls it: how often, how often it succeeded, and the longest call.
struct CallStats {
  const char* name;
  uint32_t wait_ms;
  uint64_t calls = 0;
  uint64_t successes = 0;
  std::map<uint32_t, uint64_t> failures{};  // by result
  Clock::duration longest{};
};

class ThreadedHost : public integration::DriverTest {
 protected:
  // Times one call of `stats`' export and checks that it returned within its bound; the result
  // is the call's. `disturbed` tells whether the VCI was away at any time during the call.
  template <typename Call>
  uint32_t Timed(CallStats& stats, bool& disturbed, Call call) {
    const uint32_t before = disturbance_.load();
    const Clock::time_point start = Clock::now();
    const uint32_t status = call();
    const Clock::duration took = Clock::now() - start;
    const uint32_t after = disturbance_.load();
    disturbed = before % 2 == 1 || after != before;
    ++stats.calls;
    if (status == STATUS_NOERROR) {
      ++stats.successes;
    } else {
      ++stats.failures[status];
    }
    stats.longest = std::max(stats.longest, took);
    const auto bound = milliseconds(stats.wait_ms + kLongestWaitMs + kMarginMs);
    if (took > bound) {
      problems_.Add(std::string(stats.name) + " took " + std::to_string(ToMs(took)) +
                    " ms, more than " + std::to_string(bound.count()) + " ms");
    }
    return status;
  }

  // A failed call is right only with a result that says the VCI is away (not connected, closed
  // by the VCI, no answer), and only while it was; a read may also find nothing to read.
  void CheckFailure(const CallStats& stats, uint32_t status, bool disturbed) {
    constexpr uint32_t kClosedByVci = 0x1009;
    const bool vci_away =
        status == ERR_DEVICE_NOT_CONNECTED || status == kClosedByVci || status == ERR_FAILED;
    if (!vci_away) {
      problems_.Add(std::string(stats.name) + " returned " + passthru_host::StatusName(status) +
                    " (" + std::to_string(status) + ")");
    } else if (!disturbed) {
      problems_.Add(std::string(stats.name) + " failed with " + passthru_host::StatusName(status) +
                    " while the VCI was up");
    }
    std::this_thread::sleep_for(kPauseAfterFailure);
  }

  static long long ToMs(Clock::duration d) {
    return std::chrono::duration_cast<milliseconds>(d).count();
  }

  // Writes one OBD request at a time and reads until its answer is in.
  void WriteAndRead(std::array<CallStats, 2>& stats) {
    CallStats& write = stats[0];
    CallStats& read = stats[1];
    for (std::size_t n = 0; !stop_.load(); ++n) {
      const integration::Request& request =
          integration::kRequests[n % integration::kRequests.size()];
      PASSTHRU_MSG record = integration::RequestRecord(request);
      uint32_t count = 1;
      bool disturbed = false;
      const uint32_t written = Timed(write, disturbed, [&] {
        return Api().PassThruWriteMsgs(channel_, &record, &count, kWriteTimeoutMs);
      });
      if (written != STATUS_NOERROR) {
        CheckFailure(write, written, disturbed);
        continue;
      }
      bool answered = false;
      bool missed_while_disturbed = false;
      const Clock::time_point give_up = Clock::now() + kAnswerWithin;
      while (!answered && !stop_.load() && Clock::now() < give_up) {
        // One message a read: the driver ends a read with fewer messages than asked for only
        // after a slice without any.
        PASSTHRU_MSG message;
        count = 1;
        const uint32_t status = Timed(read, disturbed, [&] {
          return Api().PassThruReadMsgs(channel_, &message, &count, kReadTimeoutMs);
        });
        missed_while_disturbed |= disturbed;
        if (status == ERR_TIMEOUT) continue;
        if (status != STATUS_NOERROR) {
          CheckFailure(read, status, disturbed);
          break;
        }
        // An answer to an earlier request may come late; every answer must be right.
        const std::string bytes = integration::Hex(message.Data, message.DataSize);
        const integration::Request* of = integration::AnsweredRequest(message);
        if (count != 1 || of == nullptr || bytes != integration::AnswerText(*of)) {
          problems_.Add("read " + std::to_string(count) +
                        " messages, the first not a right answer: " + bytes);
        } else if (of == &request) {
          answered = true;
        }
      }
      if (answered) {
        ++answers_;
        progress_.Note(Progress::kObdAnswer);
      } else if (!stop_.load() && !missed_while_disturbed && disturbance_.load() % 2 == 0) {
        problems_.Add("no answer to PID " + integration::Hex(&request.pid, 1) +
                      " while the VCI was up");
      }
    }
  }

  // Asks the VCI for its serial number and firmware, and the driver for its versions and its
  // last error, over and over.
  void AskAround(std::array<CallStats, 4>& stats) {
    auto& [serial_stats, firmware_stats, version_stats, error_stats] = stats;
    std::vector<char> text(kFirmwareTextRoom);
    while (!stop_.load()) {
      bool disturbed = false;
      std::array<uint32_t, 2> serial{};
      const uint32_t got_serial =
          Timed(serial_stats, disturbed, [&] { return Api().KovReadSerial(serial.data()); });
      if (got_serial != STATUS_NOERROR) {
        CheckFailure(serial_stats, got_serial, disturbed);
      } else if (std::memcmp(serial.data(), kSerial.data(), kSerial.size()) != 0) {
        problems_.Add(
            "KovReadSerial gave " +
            integration::Hex(reinterpret_cast<const uint8_t*>(serial.data()), kSerial.size()));
      } else {
        progress_.Note(Progress::kSerialAnswer);
      }

      std::fill(text.begin(), text.end(), 'x');
      float version = -2;
      const uint32_t got_firmware = Timed(
          firmware_stats, disturbed, [&] { return Api().KovFWVersion(text.data(), &version); });
      if (got_firmware != STATUS_NOERROR) {
        CheckFailure(firmware_stats, got_firmware, disturbed);
      } else if (version != kFirmwareVersion || std::strcmp(text.data(), kFirmwareText) != 0) {
        problems_.Add("KovFWVersion gave " + std::to_string(version) + " \"" +
                      std::string(text.data(), std::min<std::size_t>(text.size(), 20)) + "\"");
      }

      std::array<std::array<char, kTextRoom>, 3> versions{};
      const uint32_t got_versions = Timed(version_stats, disturbed, [&] {
        return Api().PassThruReadVersion(versions[0].data(), versions[1].data(),
                                         versions[2].data());
      });
      if (got_versions != STATUS_NOERROR) {
        problems_.Add("PassThruReadVersion returned " + std::to_string(got_versions));
      } else if (versions != versions_) {
        problems_.Add("PassThruReadVersion gave other texts: " + std::string(versions[0].data()));
      }

      std::array<char, kTextRoom> last_error;
      last_error.fill('x');
      const uint32_t got_error = Timed(
          error_stats, disturbed, [&] { return Api().PassThruGetLastError(last_error.data()); });
      const auto end = std::find(last_error.begin(), last_error.end(), '\0');
      if (got_error != STATUS_NOERROR || end == last_error.begin() || end == last_error.end()) {
        problems_.Add("PassThruGetLastError returned " + std::to_string(got_error) +
                      " without a text in its room");
      }
    }
  }

  // Stops and starts the VCI every kRestartEvery until kRunFor has passed, each time waiting
  // until both threads were answered again.
  void RestartTheVci() {
    const Clock::time_point run_end = Clock::now() + kRunFor;
    for (Clock::time_point next = Clock::now() + kRestartEvery; next < run_end;
         next += kRestartEvery) {
      std::this_thread::sleep_until(next);
      ++disturbance_;
      sim_->Stop();
      const Clock::time_point restarted = Clock::now();
      if (!sim_->Start(settings_.Tcp(), Scenario())) {
        problems_.Add("vci-sim did not start again");
        break;
      }
      ++restarts_;
      const std::string missing = progress_.MissingSince(restarted, restarted + kRecoversWithin);
      if (!missing.empty()) {
        problems_.Add("restart " + std::to_string(restarts_) + ":" + missing + " within " +
                      std::to_string(ToMs(kRecoversWithin)) + " ms");
        break;
      }
      ++recoveries_;
      longest_recovery_ = std::max(longest_recovery_, Clock::now() - restarted);
      ++disturbance_;
    }
    stop_.store(true);
  }

  uint32_t channel_ = 0;
  std::array<std::array<char, kTextRoom>, 3> versions_{};

  std::atomic<bool> stop_{false};
  // Odd from the moment the VCI is stopped until both threads were answered again after its
  // restart: a failed call that saw it odd, or saw it change, met the VCI away.
  std::atomic<uint32_t> disturbance_{0};
  Problems problems_;
  Progress progress_;
  uint64_t answers_ = 0;  // the reader's alone
  // The restarter's alone.
  int restarts_ = 0;
  int recoveries_ = 0;
  Clock::duration longest_recovery_{};
};

TEST_F(ThreadedHost, TwoThreadsCallThroughVciRestarts) {
  ASSERT_TRUE(sim_->Start(settings_.Tcp(), Scenario()));
  uint32_t device = 0;
  ASSERT_EQ(Api().KovSetVCICommType(2), 2u);
  const Clock::time_point open_start = Clock::now();
  ASSERT_EQ(Api().PassThruOpen(&device), STATUS_NOERROR) << LastError();
  EXPECT_LT(Clock::now() - open_start, milliseconds(kOpenWaitMs + kMarginMs));
  ASSERT_EQ(Api().PassThruConnect(ISO15765, 0, &channel_), STATUS_NOERROR);
  // The texts every later call must give.
  ASSERT_EQ(
      Api().PassThruReadVersion(versions_[0].data(), versions_[1].data(), versions_[2].data()),
      STATUS_NOERROR);

  // From here on only the threads below call the driver; this one waits.
  std::array<CallStats, 2> reader{
      {{"PassThruWriteMsgs", kWriteWaitMs}, {"PassThruReadMsgs", kReadWaitMs}}};
  std::array<CallStats, 4> asker{{{"KovReadSerial", kAnswerWaitMs},
                                  {"KovFWVersion", kAnswerWaitMs},
                                  {"PassThruReadVersion", 0},
                                  {"PassThruGetLastError", 0}}};
  std::thread reading([&] { WriteAndRead(reader); });
  std::thread asking([&] { AskAround(asker); });
  std::thread restarting([&] { RestartTheVci(); });
  restarting.join();
  asking.join();
  reading.join();

  std::printf("%d restarts, %d recoveries (the longest %lld ms), %llu answers read\n", restarts_,
              recoveries_, ToMs(longest_recovery_), static_cast<unsigned long long>(answers_));
  const auto print = [](const CallStats& s) {
    std::printf("  %-22s %6llu calls, %6llu succeeded, the longest %lld ms", s.name,
                static_cast<unsigned long long>(s.calls),
                static_cast<unsigned long long>(s.successes), ToMs(s.longest));
    for (const auto& [status, count] : s.failures) {
      std::printf("; %s %llu", passthru_host::StatusName(status),
                  static_cast<unsigned long long>(count));
    }
    std::printf("\n");
  };
  std::for_each(reader.begin(), reader.end(), print);
  std::for_each(asker.begin(), asker.end(), print);
  EXPECT_EQ(problems_.Count(), 0u) << problems_.Report();
  EXPECT_GE(restarts_, 4);
  EXPECT_EQ(recoveries_, restarts_);
  EXPECT_EQ(Api().PassThruDisconnect(channel_), STATUS_NOERROR);
  EXPECT_EQ(Api().PassThruClose(device), STATUS_NOERROR);
}

}  // namespace
