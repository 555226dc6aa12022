// NOXA32_WL.dll as hosts load it at run time, by name through the loader: a console host whose
// loading thread only sleeps while a second thread calls, hosts of three shapes beside the
// simulator on each transport, and a host that unloads the driver and loads it again. The program
// does not import the DLL, so FreeLibrary really unloads it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hang_report.h"
#include "passthru/passthru.h"
#include "passthru_host/driver.h"

namespace {

using hang_report::Deadline;

// Started before the first load: a thread started during a hung unload would wait for the loader.
hang_report::Watchdog& g_watchdog = hang_report::Watchdog::Get();

using Bytes = std::vector<uint8_t>;
using passthru_host::DriverApi;

constexpr char kDllName[] = "NOXA32_WL.dll";
constexpr char kLoadedMarkerPath[] = "c:\\Qvci\\Temp\\Communication.ing";
// What a call may take beyond its documented wait before it counts as hung: Wine under a loaded
// machine is slow, a hang is for ever.
constexpr uint32_t kMarginMs = 7000;

Bytes ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One export call of the second thread: its documented wait, and what it returned in how long.
struct Call {
  const char* name;
  uint32_t wait_ms;
  uint32_t (*run)(const DriverApi&);
  uint32_t result = 0;
  uint32_t took_ms = 0;
};

// Calls a host makes on a driver whose VCI never became reachable to it. The device id is 0 when
// the open fails, as the driver sets it.
std::vector<Call> HostCalls() {
  return {
      {"PassThruOpen", 13000,
       [](const DriverApi& api) {
         uint32_t device_id = 0;
         return api.PassThruOpen(&device_id);
       }},
      {"PassThruReadMsgs", 100,
       [](const DriverApi& api) {
         static PASSTHRU_MSG message;
         uint32_t count = 1;
         return api.PassThruReadMsgs(0, &message, &count, 100);
       }},
      {"PassThruGetLastError", 0,
       [](const DriverApi& api) {
         char text[256] = {};
         return api.PassThruGetLastError(text);
       }},
      {"KovReadSerial", 5000,
       [](const DriverApi& api) {
         uint32_t serial[2] = {};
         return api.KovReadSerial(serial);
       }},
      {"PassThruClose", 0, [](const DriverApi& api) { return api.PassThruClose(0); }},
  };
}

// The second thread's work: the calls in order, each timed; `running` names the call under way.
struct SecondThreadWork {
  const DriverApi& api;
  std::vector<Call>& calls;
  std::atomic<const char*> running{"no call yet"};
};

DWORD WINAPI RunCalls(void* context) {
  SecondThreadWork& work = *static_cast<SecondThreadWork*>(context);
  for (Call& call : work.calls) {
    work.running = call.name;
    const auto start = std::chrono::steady_clock::now();
    call.result = call.run(work.api);
    const auto took = std::chrono::steady_clock::now() - start;
    call.took_ms =
        static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
  }
  return 0;
}

// Runs `calls` on a thread of its own while the calling thread, the one that loaded the driver
// and owns its windows, blocks without pumping. A call that does not return within the waits of
// all calls plus a margin each is a hang: the test cannot go on with a thread stuck inside the
// driver (neither unloading it nor a normal exit is safe then), so the process ends, failed.
void CallFromASecondThreadWhileTheLoadingThreadSleeps(const DriverApi& api,
                                                      std::vector<Call>& calls) {
  SecondThreadWork work{api, calls};
  uint32_t limit_ms = 0;
  for (const Call& call : calls) limit_ms += call.wait_ms + kMarginMs;
  const HANDLE thread = CreateThread(nullptr, 0, RunCalls, &work, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  if (WaitForSingleObject(thread, limit_ms) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "FAILED: %s, called from a second thread, has not returned after %u ms\n",
                 work.running.load(), limit_ms);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  CloseHandle(thread);
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    EXPECT_LE(call.took_ms, call.wait_ms + kMarginMs)
        << "returned " << passthru_host::StatusName(call.result);
  }
}

TEST(SecondThread, CallsWithoutAVciFailWithinTheirWaits) {
  passthru_host::Driver driver;
  ASSERT_TRUE(driver.Load(kDllName)) << driver.Error();
  std::vector<Call> calls = HostCalls();
  CallFromASecondThreadWhileTheLoadingThreadSleeps(driver.Api(), calls);
  EXPECT_EQ(calls.front().result, ERR_DEVICE_NOT_CONNECTED)
      << passthru_host::StatusName(calls.front().result);
}

// Needs the native vci-sim connecting to the port the driver listens on (NOXA_TCP_PORT): run by
// beside_vci_sim.sh. The sockets of the second thread's open notify that thread while the link's
// window is the loading thread's; whatever the open achieves then, every call has to return in
// time. Afterwards the loading thread opens the device itself, which shows that the calls left
// the driver and its lock as a host would find them.
TEST(SecondThread, CallsBesideARunningVciLeaveTheDriverUsable) {
  passthru_host::Driver driver;
  ASSERT_TRUE(driver.Load(kDllName)) << driver.Error();
  const DriverApi& api = driver.Api();
  std::vector<Call> calls = HostCalls();
  CallFromASecondThreadWhileTheLoadingThreadSleeps(api, calls);
  uint32_t device_id = 0;
  const uint32_t opened = api.PassThruOpen(&device_id);
  ASSERT_EQ(opened, STATUS_NOERROR) << passthru_host::StatusName(opened);
  EXPECT_EQ(api.PassThruClose(device_id), STATUS_NOERROR);
}

// Hosts of three shapes against the native vci-sim over TCP, UDP and the serial line, run by
// beside_vci_sim.sh, which also switches the simulator off and on when asked:
// - classic: the loading thread makes every call and runs its message loop between them;
// - workers, while the loading thread sleeps or runs a message loop (and owns a window, as a
//   program with a user interface does): worker A holds the session, worker B asks the VCI for
//   its serial number and firmware meanwhile.
// Each host opens, connects ISO 15765, asks the engine for its speed, has the VCI switched off and
// on, gets the wireless settings message during a read, disconnects, closes, and frees the library
// from a worker. Every call returns within its documented wait (a worker's also waits for the
// other worker's call, as the driver takes one call at a time), and every answer is its own
// call's: the engine speed, the serial number and the firmware as the simulator has them.
enum class HostShape { kClassic, kWorkersLoadingThreadSleeps, kWorkersLoadingThreadPumps };

struct Transport {
  const char* name;
  int16_t comm_type;  // KovSetVCICommType's
  // The link takes the VCI back by itself after a call failed for its absence (TCP); the others
  // wait for the next PassThruOpen.
  bool recovers_by_itself;
  // The wireless settings message drops the link (TCP); elsewhere it changes nothing.
  bool wireless;
};
constexpr Transport kTcp{"Tcp", 2, true, true};
constexpr Transport kUdp{"Udp", 3, false, false};
constexpr Transport kSerial{"Serial", 1, false, false};

struct HostCase {
  const char* name;
  HostShape shape;
  Transport transport;
};

constexpr uint32_t kOpenWaitMs = 13000;
constexpr uint32_t kCommandWaitMs = 5000;
constexpr uint32_t kWriteTimeoutMs = 1000;
// A write waits for its confirmation in 5-s slices; a read looks at its time-out after each 1-s
// slice, and on ISO 15765 then asks the VCI for a buffered message for up to 2 s.
constexpr uint32_t kWriteWaitMs = 5000 + kWriteTimeoutMs;
constexpr uint32_t ReadWaitMs(uint32_t timeout_ms) { return timeout_ms + 1000 + 2000; }
constexpr uint32_t kLongestWaitMs = kWriteWaitMs;
constexpr int kObdRounds = 10;
constexpr int kSideRounds = 10;
// How long the VCI may take to be back after it was switched on: its reconnect delay, and a
// command that it left without an answer ending with its time-out first.
constexpr DWORD kRecoversWithinMs = 20000;
// The whole host, beyond which a call counts as hung.
constexpr DWORD kHostLimitMs = 240000;

// The simulator's answers (its default scenario): the engine speed, 850 rpm in quarter turns
// from the engine's answering address, its serial number and its firmware.
const Bytes kEngineSpeedRequest{0x00, 0x00, 0x07, 0xDF, 0x01, 0x0C};
const Bytes kEngineSpeedAnswer{0x00, 0x00, 0x07, 0xE8, 0x41, 0x0C, 0x0D, 0x48};
constexpr char kSimSerial[] = "SIM00001";
constexpr float kSimFirmwareVersion = 2.10f;
constexpr char kSimFirmwareText[] = "2.10";

std::string Hex(const uint8_t* bytes, std::size_t size) {
  std::string text;
  char byte[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(byte, sizeof byte, "%s%02X", i == 0 ? "" : " ", bytes[i]);
    text += byte;
  }
  return text;
}

// Runs `call` and puts how long it took into `took_ms`; its status.
template <typename Call>
uint32_t Timed(uint32_t* took_ms, Call call) {
  const auto start = std::chrono::steady_clock::now();
  const uint32_t status = call();
  *took_ms = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
  return status;
}

class Host {
 public:
  explicit Host(const HostCase& c) : shape(c.shape), transport(c.transport) {}
  ~Host() {
    for (HANDLE event : {side_may_start_, side_done_}) CloseHandle(event);
  }

  const HostShape shape;
  const Transport transport;
  passthru_host::Driver driver;

  const DriverApi& Api() const { return driver.Api(); }
  bool Classic() const { return shape == HostShape::kClassic; }

  // Runs one export call as `what`, times it and checks it against its wait; its status.
  template <typename Call>
  uint32_t Run(const char* what, uint32_t wait_ms, Call call, uint32_t* took = nullptr) {
    uint32_t took_ms = 0;
    const uint32_t status = Timed(&took_ms, call);
    if (took != nullptr) *took = took_ms;
    const uint32_t bound = wait_ms + (Classic() ? 0 : kLongestWaitMs) + kMarginMs;
    std::lock_guard<std::mutex> hold(lock_);
    slowest_.Take(what, took_ms);
    if (status == STATUS_NOERROR) slowest_answered_.Take(what, took_ms);
    if (took_ms > bound) {
      Fail(std::string(what) + " took " + std::to_string(took_ms) + " ms, more than " +
           std::to_string(bound) + " ms");
    }
    return status;
  }

  // A call that must succeed; false when it did not.
  template <typename Call>
  bool Succeeds(const char* what, uint32_t wait_ms, Call call) {
    const uint32_t status = Run(what, wait_ms, call);
    Expect(status == STATUS_NOERROR, what, status);
    return status == STATUS_NOERROR;
  }

  void Expect(bool right, const char* what, uint32_t status, const std::string& detail = "") {
    if (right) return;
    std::lock_guard<std::mutex> hold(lock_);
    Fail(std::string(what) + " returned " + passthru_host::StatusName(status) + " (0x" +
         ToHex(status) + ")" + (detail.empty() ? "" : ": " + detail));
  }

  // Switches the simulator off ("stop") or on ("start") through beside_vci_sim.sh.
  bool Switch(const char* what) {
    const char* control = std::getenv("NOXA_TEST_VCI_CONTROL");
    if (control == nullptr) {
      Note("NOXA_TEST_VCI_CONTROL is not set: run beside beside_vci_sim.sh");
      return false;
    }
    // The prefix's drive z: is the host's root.
    std::string path = std::string("z:") + control + "/" + what;
    std::replace(path.begin(), path.end(), '/', '\\');
    std::ofstream{path};
    for (int i = 0; i < 300 && std::filesystem::exists(path); ++i) Sleep(50);
    if (!std::filesystem::exists(path)) return true;
    Note(std::string("the simulator did not ") + what);
    return false;
  }

  // For worker B: it may start once A has connected, and A goes on with its own calls once B is
  // done; when A's session ended early, B finds it done as well.
  void SideCallsMayStart() { SetEvent(side_may_start_); }
  bool AwaitSideCallsMayStart() {
    return WaitForSingleObject(side_may_start_, kHostLimitMs) == WAIT_OBJECT_0 && !session_over_;
  }
  void SideCallsDone() { SetEvent(side_done_); }
  void AwaitSideCalls() {
    if (!Classic()) WaitForSingleObject(side_done_, kHostLimitMs);
  }
  void SessionOver() {
    session_over_ = true;
    SetEvent(side_may_start_);
  }

  void Note(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    Fail(text);
  }
  std::vector<std::string> Failures() {
    std::lock_guard<std::mutex> hold(lock_);
    return failures_;
  }
  // The slowest call, and the slowest that succeeded.
  std::string Slowest() {
    std::lock_guard<std::mutex> hold(lock_);
    return slowest_.Text() + "; slowest answered: " + slowest_answered_.Text();
  }

 private:
  static std::string ToHex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
  }
  void Fail(const std::string& text) {
    if (failures_.size() < 20) failures_.push_back(text);
  }

  HANDLE side_may_start_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE side_done_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> session_over_{false};
  std::mutex lock_;
  std::vector<std::string> failures_;
  struct SlowestCall {
    const char* what = "no call";
    uint32_t ms = 0;
    void Take(const char* call, uint32_t took_ms) {
      if (took_ms <= ms) return;
      what = call;
      ms = took_ms;
    }
    std::string Text() const { return std::string(what) + " " + std::to_string(ms) + " ms"; }
  };
  SlowestCall slowest_;
  SlowestCall slowest_answered_;
};

// Runs the messages of the calling thread's windows, as a host's message loop does.
void PumpHostMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Asks for the engine speed and reads until its answer is in; every message read must be that
// answer. False when none came.
bool EngineSpeedRound(Host& host, uint32_t channel) {
  const DriverApi& api = host.Api();
  PASSTHRU_MSG request{};
  request.ProtocolID = ISO15765;
  request.TxFlags = ISO15765_FRAME_PAD;
  std::memcpy(request.Data, kEngineSpeedRequest.data(), kEngineSpeedRequest.size());
  request.DataSize = static_cast<uint32_t>(kEngineSpeedRequest.size());
  uint32_t count = 1;
  if (!host.Succeeds("PassThruWriteMsgs", kWriteWaitMs, [&] {
        return api.PassThruWriteMsgs(channel, &request, &count, kWriteTimeoutMs);
      })) {
    return false;
  }
  constexpr uint32_t kReadTimeoutMs = 500;
  for (int read = 0; read < 6; ++read) {
    static PASSTHRU_MSG message;
    count = 1;
    const uint32_t status = host.Run("PassThruReadMsgs", ReadWaitMs(kReadTimeoutMs), [&] {
      return api.PassThruReadMsgs(channel, &message, &count, kReadTimeoutMs);
    });
    if (status == ERR_TIMEOUT || status == ERR_BUFFER_EMPTY) continue;
    const Bytes got(message.Data, message.Data + std::min<uint32_t>(message.DataSize, 16));
    host.Expect(status == STATUS_NOERROR && count == 1 && got == kEngineSpeedAnswer,
                "PassThruReadMsgs", status,
                std::to_string(count) + " messages, the first " + Hex(got.data(), got.size()));
    return status == STATUS_NOERROR;
  }
  host.Note("no answer to the engine speed request within 3 s");
  return false;
}

// Worker B's calls, or the classic host's between its requests: the VCI's serial number and
// firmware.
void SideRound(Host& host) {
  const DriverApi& api = host.Api();
  uint32_t serial[2] = {};
  uint32_t status =
      host.Run("KovReadSerial", kCommandWaitMs, [&] { return api.KovReadSerial(serial); });
  host.Expect(status == STATUS_NOERROR && std::memcmp(serial, kSimSerial, 8) == 0, "KovReadSerial",
              status, Hex(reinterpret_cast<const uint8_t*>(serial), 8));
  static char text[4096];
  std::memset(text, 0, sizeof text);
  float version = 0;
  status =
      host.Run("KovFWVersion", kCommandWaitMs, [&] { return api.KovFWVersion(text, &version); });
  host.Expect(status == STATUS_NOERROR && version == kSimFirmwareVersion &&
                  std::strcmp(text, kSimFirmwareText) == 0,
              "KovFWVersion", status, std::to_string(version) + " \"" + text + "\"");
}

// Opens the device and connects ISO 15765 again, as a host does after the link went down.
bool Reopen(Host& host, uint32_t* device, uint32_t* channel) {
  const DriverApi& api = host.Api();
  return host.Succeeds("PassThruOpen", kOpenWaitMs, [&] { return api.PassThruOpen(device); }) &&
         host.Succeeds("PassThruConnect", kCommandWaitMs,
                       [&] { return api.PassThruConnect(ISO15765, 0, channel); });
}

// Asks for the serial number until the VCI answers, at most kRecoversWithinMs: meanwhile only
// the statuses of a VCI away may come.
bool AwaitTheVci(Host& host, const char* what) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    uint32_t serial[2] = {};
    const uint32_t status =
        host.Run(what, kCommandWaitMs, [&] { return host.Api().KovReadSerial(serial); });
    if (status == STATUS_NOERROR) {
      host.Expect(std::memcmp(serial, kSimSerial, 8) == 0, what, status,
                  Hex(reinterpret_cast<const uint8_t*>(serial), 8));
      return true;
    }
    constexpr uint32_t kClosedByVci = 0x1009;
    host.Expect(status == kClosedByVci || status == ERR_DEVICE_NOT_CONNECTED, what, status);
    if (GetTickCount64() - start > kRecoversWithinMs) {
      host.Note(std::string(what) + ": the VCI is not back after " +
                std::to_string(kRecoversWithinMs) + " ms");
      return false;
    }
    Sleep(200);
  }
}

// The VCI switched off and on twice: between two calls, and with a call while it is away, which
// fails within its wait. Over TCP the link takes the VCI back by itself both times; over UDP and
// the serial line a VCI switched off and on between calls goes on as before, while a call that
// found it away leaves the link down until the next open.
bool SwitchTheVciOffAndOn(Host& host, uint32_t* device, uint32_t* channel) {
  if (!host.Switch("stop") || !host.Switch("start")) return false;
  uint32_t serial[2] = {};
  if (host.transport.recovers_by_itself) {
    if (!AwaitTheVci(host, "KovReadSerial after an off and on")) return false;
  } else if (!host.Succeeds("KovReadSerial after an off and on", kCommandWaitMs,
                            [&] { return host.Api().KovReadSerial(serial); })) {
    return false;
  }
  if (!host.Switch("stop")) return false;
  uint32_t status = host.Run("KovReadSerial with the VCI off", kCommandWaitMs,
                             [&] { return host.Api().KovReadSerial(serial); });
  host.Expect(status != STATUS_NOERROR, "KovReadSerial with the VCI off", status);
  if (!host.Switch("start")) return false;
  if (host.transport.recovers_by_itself) {
    if (!AwaitTheVci(host, "KovReadSerial with the VCI back")) return false;
  } else {
    status = host.Run("KovReadSerial with the VCI back", kCommandWaitMs,
                      [&] { return host.Api().KovReadSerial(serial); });
    host.Expect(status == ERR_DEVICE_NOT_CONNECTED, "KovReadSerial with the VCI back", status);
    if (!Reopen(host, device, channel)) return false;
  }
  return EngineSpeedRound(host, *channel);
}

// What PostWirelessMessage posts, and to how many windows.
struct WirelessPost {
  UINT message;
  uintptr_t code;
  int windows = 0;
};

BOOL CALLBACK PostToWindowOfThisProcess(HWND hwnd, LPARAM context) {
  WirelessPost& post = *reinterpret_cast<WirelessPost*>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  if (process == GetCurrentProcessId() && PostMessageA(hwnd, post.message, post.code, 0)) {
    ++post.windows;
  }
  return TRUE;
}

// Posts the wireless settings program's message to every top-level window of this process, as
// that program's broadcast reaches them (a broadcast would reach the other tests' drivers of the
// prefix too); the number of windows.
int PostWirelessMessage(uintptr_t code) {
  WirelessPost post{RegisterWindowMessageA("RIDIRAZ_SEND_MESSAGE"), code};
  EnumWindows(PostToWindowOfThisProcess, reinterpret_cast<LPARAM>(&post));
  return post.windows;
}

// The wireless settings message with code 1 (the VCI's wireless link goes down during a read)
// 300 ms into a read of 3 s on a quiet bus. Over TCP the read ends at once with 0x1007 and the
// link is down until the next open; elsewhere the read runs out its time-out and the link stays.
bool WirelessMessageDuringARead(Host& host, uint32_t* device, uint32_t* channel) {
  constexpr uint32_t kReadTimeoutMs = 3000;
  std::atomic<int> windows{0};
  std::thread settings_program([&windows] {
    Sleep(300);
    windows = PostWirelessMessage(1);
  });
  static PASSTHRU_MSG message;
  uint32_t count = 1;
  uint32_t took = 0;
  const uint32_t status = host.Run(
      "PassThruReadMsgs during the wireless message", ReadWaitMs(kReadTimeoutMs),
      [&] { return host.Api().PassThruReadMsgs(*channel, &message, &count, kReadTimeoutMs); },
      &took);
  settings_program.join();
  if (windows == 0) host.Note("no top-level window of the driver took the wireless message");
  if (host.transport.wireless) {
    constexpr uint32_t kStopRequested = 0x1007;
    host.Expect(status == kStopRequested && took < kReadTimeoutMs,
                "PassThruReadMsgs during the wireless message", status,
                "after " + std::to_string(took) + " ms");
    uint32_t serial[2] = {};
    const uint32_t next = host.Run("KovReadSerial after the wireless message", kCommandWaitMs,
                                   [&] { return host.Api().KovReadSerial(serial); });
    host.Expect(next == ERR_DEVICE_NOT_CONNECTED, "KovReadSerial after the wireless message", next);
    if (!Reopen(host, device, channel)) return false;
  } else {
    host.Expect(status == ERR_TIMEOUT || status == ERR_BUFFER_EMPTY,
                "PassThruReadMsgs during the wireless message", status);
  }
  return EngineSpeedRound(host, *channel);
}

// Worker A's calls, or the classic host's.
void Session(Host& host) {
  const DriverApi& api = host.Api();
  const uint32_t set = api.KovSetVCICommType(host.transport.comm_type);
  host.Expect(set == static_cast<uint32_t>(host.transport.comm_type), "KovSetVCICommType", set);
  uint32_t device = 0;
  uint32_t channel = 0;
  if (!Reopen(host, &device, &channel)) return host.SessionOver();
  host.SideCallsMayStart();
  for (int round = 0; round < kObdRounds; ++round) {
    if (!EngineSpeedRound(host, channel)) break;
    if (host.Classic()) {
      SideRound(host);
      PumpHostMessages();
    }
  }
  host.AwaitSideCalls();
  if (SwitchTheVciOffAndOn(host, &device, &channel)) {
    WirelessMessageDuringARead(host, &device, &channel);
  }
  host.Succeeds("PassThruDisconnect", kCommandWaitMs,
                [&] { return api.PassThruDisconnect(channel); });
  host.Succeeds("PassThruClose", kCommandWaitMs, [&] { return api.PassThruClose(device); });
}

DWORD WINAPI SessionWorker(void* context) {
  Session(*static_cast<Host*>(context));
  return 0;
}

DWORD WINAPI SideWorker(void* context) {
  Host& host = *static_cast<Host*>(context);
  if (host.AwaitSideCallsMayStart()) {
    for (int round = 0; round < kSideRounds; ++round) SideRound(host);
  }
  host.SideCallsDone();
  return 0;
}

DWORD WINAPI UnloadWorker(void* context) {
  static_cast<Host*>(context)->driver.Unload();
  return 0;
}

// Waits for `thread` as the host's loading thread does: blocked, or running its message loop.
void AwaitWorker(Host& host, HANDLE thread) {
  if (host.shape == HostShape::kWorkersLoadingThreadSleeps) {
    WaitForSingleObject(thread, INFINITE);
    return;
  }
  while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
    PumpHostMessages();
  }
}

// The cases of one transport run in one process, one after the other: each loads the library
// afresh after the previous one's FreeLibrary, as a host that unloads and loads it again does.
class Hosts : public ::testing::TestWithParam<HostCase> {};

TEST_P(Hosts, GetTheVciOnEveryCallAndFreeTheLibraryFromAWorker) {
  Host host(GetParam());
  {
    Deadline limit("LoadLibrary", 30000);
    ASSERT_TRUE(host.driver.Load(kDllName)) << host.driver.Error();
  }
  HWND window = nullptr;
  if (host.shape == HostShape::kWorkersLoadingThreadPumps) {
    window = CreateWindowExA(0, "STATIC", "host", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             nullptr);
    EXPECT_NE(window, nullptr);
  }
  {
    Deadline limit("a host's calls", kHostLimitMs);
    if (host.Classic()) {
      Session(host);
    } else {
      const HANDLE workers[] = {CreateThread(nullptr, 0, SessionWorker, &host, 0, nullptr),
                                CreateThread(nullptr, 0, SideWorker, &host, 0, nullptr)};
      for (HANDLE worker : workers) {
        AwaitWorker(host, worker);
        CloseHandle(worker);
      }
    }
  }
  {
    Deadline limit("FreeLibrary from a worker", 30000);
    const HANDLE unloader = CreateThread(nullptr, 0, UnloadWorker, &host, 0, nullptr);
    host.Run("FreeLibrary from a worker", 0, [&] {
      AwaitWorker(host, unloader);
      return STATUS_NOERROR;
    });
    CloseHandle(unloader);
  }
  if (window != nullptr) DestroyWindow(window);
  EXPECT_EQ(GetModuleHandleA(kDllName), nullptr);
  for (const std::string& failure : host.Failures()) ADD_FAILURE() << failure;
  std::printf("slowest call: %s\n", host.Slowest().c_str());
}

INSTANTIATE_TEST_SUITE_P(
    ShapesAndTransports, Hosts,
    ::testing::Values(
        HostCase{"ClassicTcp", HostShape::kClassic, kTcp},
        HostCase{"WorkersLoadingThreadSleepsTcp", HostShape::kWorkersLoadingThreadSleeps, kTcp},
        HostCase{"WorkersLoadingThreadPumpsTcp", HostShape::kWorkersLoadingThreadPumps, kTcp},
        HostCase{"ClassicUdp", HostShape::kClassic, kUdp},
        HostCase{"WorkersLoadingThreadSleepsUdp", HostShape::kWorkersLoadingThreadSleeps, kUdp},
        HostCase{"WorkersLoadingThreadPumpsUdp", HostShape::kWorkersLoadingThreadPumps, kUdp},
        HostCase{"ClassicSerial", HostShape::kClassic, kSerial},
        HostCase{"WorkersLoadingThreadSleepsSerial", HostShape::kWorkersLoadingThreadSleeps,
                 kSerial},
        HostCase{"WorkersLoadingThreadPumpsSerial", HostShape::kWorkersLoadingThreadPumps,
                 kSerial}),
    [](const auto& test) { return std::string(test.param.name); });

// Each load starts the driver afresh: the loaded marker comes with it and goes with the unload,
// and nothing the host did to the previous load (a transport chosen, an open that left the
// message exports' gate open, no close before the unload) is still there.
// Unloads `library`, ending the program with a message naming `what` and the threads' stacks
// when the unload has not returned after 30 s: a hang is for ever.
void UnloadWithinThirtySeconds(passthru_host::Driver& library, const char* what) {
  Deadline limit(what, 30000);
  library.Unload();
}

TEST(ReloadedDriver, EachLoadStartsAfreshAndFreeLibraryEndsIt) {
  for (int load = 1; load <= 2; ++load) {
    SCOPED_TRACE(load == 1 ? "first load" : "load after FreeLibrary");
    passthru_host::Driver driver;
    ASSERT_TRUE(driver.Load(kDllName)) << driver.Error();
    const DriverApi& api = driver.Api();
    EXPECT_EQ(ReadFile(kLoadedMarkerPath), (Bytes{0xFF, 0xFE}));

    float version = 0;
    api.KovDllVersion(&version);
    EXPECT_EQ(version, 2.1f);
    // Before any open the gate of the message exports is closed.
    PASSTHRU_MSG message{};
    uint32_t count = 1;
    EXPECT_EQ(api.PassThruReadMsgs(0, &message, &count, 0), ERR_FAILED);
    EXPECT_EQ(passthru_host::LastErrorText(api), "Not Passthru Connect Condition");
    // No transport opens, so the open fails at once.
    EXPECT_EQ(api.KovSetVCICommType(-1), 0xFFFFFFFFu);
    uint32_t device_id = 0;
    EXPECT_EQ(api.PassThruOpen(&device_id), ERR_DEVICE_NOT_CONNECTED);

    driver.Unload();
    EXPECT_EQ(GetModuleHandleA(kDllName), nullptr);
    EXPECT_FALSE(std::filesystem::exists(kLoadedMarkerPath));
  }
}

// Broadcasts the wireless settings program's message to every top-level window with a code that
// does nothing, as that program may: the call returns once each window has answered. Ends the
// program, failed, with the threads' stacks when it has not returned after 30 s.
void BroadcastTheWirelessMessage(const char* when) {
  const UINT message = RegisterWindowMessageA("RIDIRAZ_SEND_MESSAGE");
  Deadline limit(when, 30000);
  SendMessageA(HWND_BROADCAST, message, 5, 0);
}

// Counts the windows of this process that `module` made and a broadcast reaches, those that are
// top-level.
struct WindowsOfAModule {
  HINSTANCE module;
  int count = 0;
};

BOOL CALLBACK CountWindowOfTheModule(HWND hwnd, LPARAM context) {
  WindowsOfAModule& windows = *reinterpret_cast<WindowsOfAModule*>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  if (process == GetCurrentProcessId() &&
      reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(hwnd, GWLP_HINSTANCE)) == windows.module) {
    ++windows.count;
  }
  return TRUE;
}

int TopLevelWindowsOf(HMODULE module) {
  WindowsOfAModule windows{module};
  EnumWindows(CountWindowOfTheModule, reinterpret_cast<LPARAM>(&windows));
  return windows.count;
}

// A host that frees the driver, after a PassThruClose or without one. The windows' thread cannot
// end under the loader lock and never answers again: none of its windows may stay where a
// broadcast waits for it. The next load has its own window that a broadcast reaches.
TEST(ReloadedDriver, WindowsLeftByFreeLibraryDoNotHoldUpABroadcast) {
  for (const bool close_first : {true, false, true}) {
    SCOPED_TRACE(close_first ? "PassThruClose, then FreeLibrary" : "FreeLibrary without a close");
    passthru_host::Driver driver;
    ASSERT_TRUE(driver.Load(kDllName)) << driver.Error();
    const DriverApi& api = driver.Api();
    // An open that fails at once, for want of a transport: its wait has the windows made.
    EXPECT_EQ(api.KovSetVCICommType(-1), 0xFFFFFFFFu);
    uint32_t device_id = 0;
    EXPECT_EQ(api.PassThruOpen(&device_id), ERR_DEVICE_NOT_CONNECTED);
    const HMODULE module = GetModuleHandleA(kDllName);
    EXPECT_GE(TopLevelWindowsOf(module), 1);
    BroadcastTheWirelessMessage("a broadcast to the loaded driver");
    if (close_first) api.PassThruClose(0);
    UnloadWithinThirtySeconds(driver, "FreeLibrary");
    EXPECT_EQ(TopLevelWindowsOf(module), 0);
    BroadcastTheWirelessMessage("a broadcast after FreeLibrary");
  }
}

// A host whose window parents the driver's window (PassRunDll), then frees the driver: no window
// of the driver's parked thread may stay under the host's window.
TEST(ReloadedDriver, FreeLibraryLeavesNoChildUnderTheHostsWindow) {
  WNDCLASSA host_class = {};
  host_class.lpfnWndProc = DefWindowProcA;
  host_class.hInstance = GetModuleHandleA(nullptr);
  host_class.lpszClassName = "LoadedByPathHostWindow";
  ASSERT_NE(RegisterClassA(&host_class), 0);
  const HWND host = CreateWindowExA(0, host_class.lpszClassName, "host", WS_OVERLAPPEDWINDOW, 0, 0,
                                    200, 100, nullptr, nullptr, host_class.hInstance, nullptr);
  ASSERT_NE(host, nullptr);
  for (int load = 1; load <= 2; ++load) {
    SCOPED_TRACE(load == 1 ? "first load" : "load after FreeLibrary");
    passthru_host::Driver driver;
    ASSERT_TRUE(driver.Load(kDllName)) << driver.Error();
    EXPECT_EQ(driver.Api().PassRunDll(host), 1u);
    EXPECT_NE(GetWindow(host, GW_CHILD), nullptr);
    UnloadWithinThirtySeconds(driver, "FreeLibrary with a child under the host's window");
    EXPECT_EQ(GetWindow(host, GW_CHILD), nullptr);
    BroadcastTheWirelessMessage("a broadcast after FreeLibrary");
  }
  DestroyWindow(host);
  UnregisterClassA(host_class.lpszClassName, host_class.hInstance);
}

// A host that frees the DLL with the serial port still open (no PassThruClose): the port's
// reader thread cannot end while the loader frees the library, so the unload must not wait for it
// to, and must not leave it running in code that is gone. Needs COM1, which scripts/test maps to a
// pseudo-terminal line (NOXA_TEST_COM1_PEER names its other end).
TEST(ReloadedDriver, FreeLibraryWithTheSerialPortOpenReturnsAndTheNextLoadOpensItAgain) {
  if (std::getenv("NOXA_TEST_COM1_PEER") == nullptr) {
    GTEST_SKIP() << "NOXA_TEST_COM1_PEER is not set: scripts/test maps COM1 to a line";
  }
  for (int load = 1; load <= 2; ++load) {
    SCOPED_TRACE(load == 1 ? "first load" : "load after FreeLibrary");
    passthru_host::Driver driver;
    {
      Deadline limit("LoadLibrary", 30000);
      ASSERT_TRUE(driver.Load(kDllName)) << driver.Error();
    }
    const DriverApi& api = driver.Api();
    EXPECT_EQ(api.KovSetVCICommType(1), 1u);
    uint32_t device_id = 0;
    ASSERT_EQ(api.PassThruOpen(&device_id), STATUS_NOERROR);
    UnloadWithinThirtySeconds(driver, "FreeLibrary with the serial port open");
    EXPECT_EQ(GetModuleHandleA(kDllName), nullptr);
  }
}

// A host that frees the adapter while its keep-alive thread runs, the device still open: the
// thread cannot end while the loader frees the library, so it answers the stop and parks, and
// FreeLibrary returns; the next load opens the device again.
TEST(ReloadedAdapter, FreeLibraryWithTheKeepAliveRunningReturnsAndTheNextLoadOpensAgain) {
  const std::string library = (std::filesystem::current_path() / "SimPassThru.dll").string();
  const std::string key = "HKLM\\SOFTWARE\\PassThruSupport.04.04\\BelvraPassThru";
  ASSERT_EQ(std::system(("\"reg add \"" + key + "\" /v FunctionLibrary /t REG_SZ /d \"" + library +
                         "\" /f\"")
                            .c_str()),
            0);
  for (int load = 1; load <= 2; ++load) {
    SCOPED_TRACE(load == 1 ? "first load" : "load after FreeLibrary");
    passthru_host::Driver adapter;
    ASSERT_TRUE(adapter.Load("NOXA32_WL_VE.dll")) << adapter.Error();
    const DriverApi& api = adapter.Api();
    uint32_t device_id = 0;
    ASSERT_EQ(api.PassThruOpen(&device_id), STATUS_NOERROR);
    uint32_t channel = 0;
    ASSERT_EQ(api.PassThruConnect(0x20, 0, &channel), STATUS_NOERROR);
    uint8_t block[264] = {};
    const uint8_t keep_alive[] = {0x07, 0xE0, 0x02, 0x3E, 0x00};
    block[0x54] = sizeof keep_alive;
    std::memcpy(block + 0x55, keep_alive, sizeof keep_alive);
    block[0x8C] = 100;  // every 75 ms
    ASSERT_EQ(api.KovSetHWSetting(0, block, sizeof block), STATUS_NOERROR);
    Sleep(200);
    UnloadWithinThirtySeconds(adapter, "FreeLibrary with the keep-alive running");
    EXPECT_EQ(GetModuleHandleA("NOXA32_WL_VE.dll"), nullptr);
  }
  std::system(("\"reg delete \"" + key + "\" /f\"").c_str());
}

}  // namespace
