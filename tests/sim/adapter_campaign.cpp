// The adapter's seeded campaign: per seed, a fresh adapter on the sim backend bound to the
// simulated registered library, and a random session of host calls (open, connect, writes, reads,
// ioctls, the hardware settings with a keep-alive, disconnect, close) between which the library's
// script changes: functions fail with a code or answer late, the vehicle falls silent, echoes,
// first-frame indications and transmit confirmations come and go.
//
// Checked on every call: its status is one of the J2534 set; it returns within its wait (virtual
// time: the pacing after a write, nothing else); a read reports at most the host's count, writes
// no record past it, asks the library for no more than it, and hands over only answers of the
// vehicle converted to the host's form (a CAN-family answer from 0x7E8 or 0x7E9 in its two-byte
// form, a K-line answer), never an echo, an indication or a confirmation; the keep-alive's
// exchange never falls inside a host exchange with the library, nor one inside it; and after
// close and stop nothing is left.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "campaign.h"
#include "passthru/passthru.h"
#include "platform/clock.h"
#include "platform/library.h"
#include "platform/settings.h"
#include "platform/sim.h"
#include "sim_passthru/control.h"
#include "test_support/scratch.h"
#include "test_support/sim_passthru.h"

namespace adapter::campaign {
namespace {

using sim_campaign::Hex;
using sim_campaign::Session;

using test::CallsFn;
using test::ScriptFn;

constexpr uint32_t kKLine = 0x10001;
constexpr uint32_t kHighestStatus = 0x1A;  // ERR_INVALID_DEVICE_ID, the last of the J2534 set
// A read outside the CAN family waits up to 45 ms after the last write (the ECU read 20 ms).
constexpr uint32_t kPacingMs = 45;
// Virtual time a call may take besides: the library's own waits are real time and leave the
// virtual clock alone, but a call may wait for a keep-alive exchange under way, whose answer read
// is paced 20 ms after its write.
constexpr uint32_t kCallMs = 25;
// The library functions a script may make fail or answer late.
constexpr const char* kFunctions[] = {
    "PassThruConnect", "PassThruDisconnect",     "PassThruReadMsgs", "PassThruWriteMsgs",
    "PassThruIoctl",   "PassThruStartMsgFilter", "KovSetHWSetting",  "PassThruReadVersion"};
// Codes of the J2534 set, which is all a registered library answers.
constexpr uint32_t kFailures[] = {
    ERR_FAILED,        ERR_TIMEOUT,     ERR_BUFFER_EMPTY,        ERR_INVALID_CHANNEL_ID,
    ERR_NOT_SUPPORTED, ERR_INVALID_MSG, ERR_DEVICE_NOT_CONNECTED};

bool StartsEnds(const std::string& line, const char* start, const char* end) {
  return line.starts_with(start) && line.ends_with(end);
}

// What is wrong, if anything, with the record of calls made while host exchange `what` ran (a read,
// a write or an ioctl, which hold the library section for their library calls). The keep-alive's
// calls are known by its time-out, which no host call of the session uses: its write and its
// reads of one message with 1000 ms, and the receive-buffer clear just before that write. They
// may come before the host's first library call (an exchange under way, or one due first: the
// host waits for it) or after its last (one that took the section as the host left it), never
// between; and once the host has called, no read of an earlier keep-alive exchange follows.
std::string KeepAliveInside(const std::string& during, const std::string& what) {
  std::vector<std::string> calls;
  for (size_t at = 0, end; at < during.size(); at = end + 1) {
    end = std::min(during.find('\n', at), during.size());
    if (during[at] != ' ') calls.push_back(during.substr(at, end - at));  // not a message line
  }
  const auto write = [](const std::string& call) {
    return StartsEnds(call, "PassThruWriteMsgs(", ", 1000)");
  };
  bool host_called = false;
  bool keep_alive_after_host = false;
  bool written_since_host = false;
  for (size_t i = 0; i < calls.size(); ++i) {
    const bool keep_alive_read = StartsEnds(calls[i], "PassThruReadMsgs(", ", 1, 1000)");
    const bool keep_alive_clear = StartsEnds(calls[i], "PassThruIoctl(", ", 8)") &&
                                  i + 1 < calls.size() && write(calls[i + 1]);
    if (!keep_alive_read && !keep_alive_clear && !write(calls[i])) {
      if (keep_alive_after_host)
        return "the keep-alive's exchange fell between the library calls of " + what;
      host_called = true;
      written_since_host = false;
      continue;
    }
    if (keep_alive_read && host_called && !written_since_host)
      return "a library call of " + what + " fell inside the keep-alive's exchange";
    if (write(calls[i])) written_since_host = true;
    keep_alive_after_host = keep_alive_after_host || host_called;
  }
  return "";
}

class AdapterSession {
 public:
  AdapterSession(Session& session, std::string& detail, ScriptFn script, CallsFn calls,
                 const std::filesystem::path& folder)
      : s_(session), detail_(detail), script_(script), calls_(calls), folder_(folder) {}

  void Run() {
    test::StartAdapterInFreshWorld(folder_, NOXA_SIM_PASSTHRU_LIBRARY, script_);
    const uint32_t steps = s_.rng.Between(8, 40);
    for (uint32_t i = 0; i < steps && !s_.Failed(); ++i) Step(i);
    if (open_) Call("PassThruClose", kCallMs, [] { return PassThruClose(1); });
    StopAdapter();
    const platform::sim::Holdings held = platform::sim::Held();
    s_.Check(held.threads == 0 && held.windows == 0,
             "nothing left after close and stop: threads " + std::to_string(held.threads) +
                 ", windows " + std::to_string(held.windows));
    if (s_.Failed()) detail_ = "library calls:\n" + Calls();
  }

 private:
  std::string Calls() { return test::CallRecord(calls_); }

  // Runs a host call: its status must be a J2534 one, its virtual time within `bound_ms`.
  template <typename Fn>
  uint32_t Call(const std::string& what, uint64_t bound_ms, Fn fn) {
    const size_t calls_before = calls_(nullptr, 0);
    const uint64_t start = platform::sim::Now();
    const uint32_t result = fn();
    const uint64_t waited = platform::sim::Now() - start;
    const std::string during = Calls().substr(std::min<size_t>(calls_before, calls_(nullptr, 0)));
    s_.Note(what + " -> " + Hex(result) + " [" + std::to_string(waited) + " ms]");
    s_.Check(result <= kHighestStatus, what + " answered " + Hex(result) + ", not a J2534 status");
    s_.Check(waited <= bound_ms, what + " took " + std::to_string(waited) + " ms, beyond " +
                                     std::to_string(bound_ms) + " ms");
    last_calls_ = during;
    return result;
  }

  // A host call that exchanges messages with the library inside its section: the keep-alive's
  // exchange stays apart from it.
  template <typename Fn>
  uint32_t Exchange(const std::string& what, uint64_t bound_ms, Fn fn) {
    const uint32_t result = Call(what, bound_ms, fn);
    const std::string fault = KeepAliveInside(last_calls_, what);
    s_.Check(fault.empty(), fault);
    return result;
  }

  void Step(uint32_t index) {
    s_.Note("step " + std::to_string(index));
    const uint32_t kind = s_.rng.Between(0, 99);
    if (!open_ || kind < 5) {
      if (open_) Call("PassThruClose", kCallMs, [] { return PassThruClose(1); });
      uint32_t device = 0;
      open_ =
          Call("PassThruOpen", kCallMs, [&] { return PassThruOpen(&device); }) == STATUS_NOERROR;
      channel_ = 0;
    } else if (kind < 15 || channel_ == 0) {
      // Once a keep-alive is set the session stays on K-line, where the vehicle answers it.
      const uint32_t protocol =
          !keep_alive_ ? s_.rng.Pick<uint32_t>({CAN, ISO15765, 0x20, 0x16, kKLine, ISO14230})
                       : s_.rng.Pick<uint32_t>({kKLine, ISO14230});
      uint32_t channel = 0;
      if (Call("PassThruConnect(" + Hex(protocol) + ")", kCallMs,
               [&] { return PassThruConnect(protocol, 0, &channel); }) == STATUS_NOERROR) {
        channel_ = channel;
        protocol_ = protocol;
      }
    } else if (kind < 18) {
      Call("PassThruDisconnect", kCallMs, [&] { return PassThruDisconnect(channel_); });
      channel_ = 0;
    } else if (kind < 40) {
      Write();
    } else if (kind < 62) {
      Read();
    } else if (kind < 70) {
      // The keep-alive is resumed on K-line only, where the vehicle answers it: an unanswered
      // one waits a whole second of real time in the library for its answer.
      const uint32_t id = s_.rng.Pick<uint32_t>({0x11000, KLine() ? 0x11001u : 0x11000u, 0x11FFF,
                                                 READ_VBATT, CLEAR_RX_BUFFER, 0x11004, 0x12345});
      uint8_t out[64];
      std::memset(out, 0xEE, sizeof out);
      Exchange("PassThruIoctl(" + Hex(id) + ")", kCallMs,
               [&] { return PassThruIoctl(channel_, id, nullptr, out); });
      if (id == 0x11FFF) s_.Check(out[37] == 0xEE, "the identification text is 37 bytes");
    } else if (kind < 75) {
      HardwareSetting();
    } else if (kind < 90) {
      Script();
    } else {
      const uint32_t ms = s_.rng.Pick<uint32_t>({1, 30, 200, 2000});
      s_.Note("time passes: " + std::to_string(ms) + " ms");
      platform::Sleep(ms);
    }
  }

  // A request the vehicle answers on the connection's protocol: a CAN-family one in the short
  // or the four-byte form, physical or functional.
  bool KLine() const { return protocol_ == kKLine || protocol_ == ISO14230; }

  void Write() {
    PASSTHRU_MSG message{};
    message.ProtocolID = protocol_;
    std::vector<uint8_t> data;
    if (protocol_ == kKLine || protocol_ == ISO14230) {
      data = {0x68, 0x6A, 0xF1, 0x01, 0x0C};
    } else {
      const uint8_t low = s_.rng.OneIn(2) ? 0xE0 : 0xDF;
      data = s_.rng.OneIn(2) ? std::vector<uint8_t>{0x07, low, 0x02, 0x01, 0x0C}
                             : std::vector<uint8_t>{0x00, 0x00, 0x07, low, 0x01, 0x0C};
    }
    std::copy(data.begin(), data.end(), message.Data);
    message.DataSize = static_cast<uint32_t>(data.size());
    uint32_t count = s_.rng.Between(1, 2);
    const uint32_t asked = count;
    PASSTHRU_MSG records[2] = {message, message};
    const uint32_t result =
        Exchange("PassThruWriteMsgs(" + std::to_string(count) + ")", kCallMs,
                 [&] { return PassThruWriteMsgs(channel_, records, &count, 100); });
    if (result == STATUS_NOERROR)
      s_.Check(count <= 1 && count <= asked, "a write sends one message");
  }

  void Read() {
    const uint32_t room = s_.rng.Between(1, 4);
    // Real milliseconds inside the library when nothing comes: kept short.
    const uint32_t timeout = s_.rng.Pick<uint32_t>({0, 2, 5});
    std::vector<PASSTHRU_MSG> records(room + 1);
    std::memset(&records[room], 0xA5, sizeof(PASSTHRU_MSG));
    uint32_t count = room;
    const auto read = s_.rng.Pick({&PassThruReadMsgs, &PassThruReadMsgsECU});
    const uint32_t result = Exchange(
        "PassThruReadMsgs(room " + std::to_string(room) + ", timeout " + std::to_string(timeout) +
            ")",
        kPacingMs + kCallMs, [&] { return read(channel_, records.data(), &count, timeout); });
    const auto* guard = reinterpret_cast<const uint8_t*>(&records[room]);
    s_.Check(std::all_of(guard, guard + sizeof(PASSTHRU_MSG), [](uint8_t b) { return b == 0xA5; }),
             "the read wrote no record past its room");
    // What the library was asked for: never more than the host's count.
    for (size_t at = last_calls_.find("PassThruReadMsgs("); at != std::string::npos;
         at = last_calls_.find("PassThruReadMsgs(", at + 1)) {
      const size_t comma = last_calls_.find(", ", at);
      const uint32_t asked =
          static_cast<uint32_t>(std::strtoul(&last_calls_[comma + 2], nullptr, 10));
      s_.Check(asked <= room, "the library was asked for " + std::to_string(asked) +
                                  " messages, above the host's " + std::to_string(room));
    }
    if (result != STATUS_NOERROR) return;
    s_.Check(count <= room, "the read reports at most the host's count");
    // Every record the host's count names, each tested and converted alike.
    for (uint32_t i = 0; i < std::min(count, room); ++i) Answer(records[i]);
  }

  // A message the host got: an answer of the vehicle in the host's form.
  void Answer(const PASSTHRU_MSG& message) {
    s_.Check((message.RxStatus & (TX_MSG_TYPE | START_OF_MESSAGE | TX_DONE)) == 0,
             "no echo, indication or confirmation reaches the host (RxStatus " +
                 Hex(message.RxStatus) + ")");
    const uint8_t* d = message.Data;
    if (protocol_ == kKLine || protocol_ == ISO14230) {
      s_.Check(message.DataSize >= 1 && d[0] == 0x48, "a K-line answer begins 0x48");
      return;
    }
    const bool from_ecu = message.DataSize >= 3 && d[0] == 0x07 && (d[1] == 0xE8 || d[1] == 0xE9);
    std::string bytes;
    for (uint32_t i = 0; i < std::min<uint32_t>(message.DataSize, 8); ++i) bytes += " " + Hex(d[i]);
    s_.Check(from_ecu, "a CAN-family answer comes from 0x7E8 or 0x7E9 in its two-byte form (on " +
                           Hex(protocol_) + ":" + bytes + ")");
  }

  // The host's block with a keep-alive message of K-line tester-present, or none.
  void HardwareSetting() {
    std::vector<uint8_t> block(264, 0);
    const uint8_t message[] = {0x68, 0x6A, 0xF1, 0x3E, 0x00};
    const bool keeps_alive = s_.rng.OneIn(2) && !silent_ && KLine();
    const uint32_t interval = s_.rng.Pick<uint32_t>({40, 300, 2000});
    if (keeps_alive) {
      block[0x54] = sizeof message;
      std::memcpy(&block[0x55], message, sizeof message);
      for (int i = 0; i < 4; ++i) block[0x8C + i] = static_cast<uint8_t>(interval >> (8 * i));
    }
    const uint32_t result =
        Call("KovSetHWSetting(keep-alive " + std::to_string(keeps_alive ? interval : 0) + " ms)",
             kCallMs, [&] { return KovSetHWSetting(0, block.data(), 264); });
    if (result == STATUS_NOERROR && keeps_alive) keep_alive_ = true;
  }

  void Script() {
    std::string line;
    switch (s_.rng.Between(0, 5)) {
      case 0:
        line = std::string("fail ") + kFunctions[s_.rng.Between(0, 7)] + " " +
               std::to_string(kFailures[s_.rng.Between(0, 6)]);
        break;
      case 1:
        line = std::string("slow ") + kFunctions[s_.rng.Between(0, 7)] + " " +
               std::to_string(s_.rng.Between(1, 3));
        break;
      case 2:
        // A silent vehicle makes the keep-alive's read wait its whole time-out, in real time.
        silent_ = !keep_alive_ && s_.rng.OneIn(2);
        line = silent_ ? "silent on" : "silent off";
        break;
      case 3:
        line = s_.rng.Pick({"echo on", "echo off", "indication on", "indication off",
                            "confirmation on", "confirmation off"});
        break;
      default:
        // Every function well again (the record of calls starts afresh too).
        line = "reset";
        silent_ = false;
        break;
    }
    s_.Note("library script: " + line);
    script_(line.c_str());
  }

  Session& s_;
  std::string& detail_;
  ScriptFn script_;
  CallsFn calls_;
  std::filesystem::path folder_;
  bool open_ = false;
  bool silent_ = false;
  uint32_t channel_ = 0;
  uint32_t protocol_ = ISO15765;
  bool keep_alive_ = false;  // a keep-alive message is set
  std::string last_calls_;
};

}  // namespace
}  // namespace adapter::campaign

int main(int argc, char** argv) {
  // The campaign holds the library too, for its controls: the adapter's loads reach this one.
  platform::Library library;
  if (!library.Load(NOXA_SIM_PASSTHRU_LIBRARY)) {
    std::fprintf(stderr, "adapter_campaign: %s\n", library.Error().c_str());
    return 2;
  }
  const auto script =
      reinterpret_cast<adapter::campaign::ScriptFn>(library.Resolve("SimPassThruScript"));
  const auto calls =
      reinterpret_cast<adapter::campaign::CallsFn>(library.Resolve("SimPassThruCalls"));
  const std::filesystem::path folder =
      driver::test_support::FreshRunFolder(NOXA_CAMPAIGN_SCRATCH_DIR, "adapter_campaign");
  const int status = sim_campaign::RunCampaign(
      "adapter_campaign", argc, argv, [&](sim_campaign::Session& session, std::string& detail) {
        adapter::campaign::AdapterSession(session, detail, script, calls, folder).Run();
      });
  std::filesystem::remove_all(folder);
  return status;
}
