// NOXA32_WL.dll as hosts load it at run time, by name through the loader: a console host whose
// loading thread only sleeps while a second thread calls, and a host that unloads the driver and
// loads it again. The program does not import the DLL, so FreeLibrary really unloads it.
#include <gtest/gtest.h>
#include <windows.h>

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

// Hosts whose loading thread never calls: two worker threads do all the calls against the
// native vci-sim (run by beside_vci_sim.sh), while the loading thread either
// blocks without pumping or runs a message loop of its own. Worker A opens, connects and asks for
// the serial number; worker B, once A has opened, reads the firmware version; both then ask again
// in turn. Every answer must come (status 0), each call within its wait, and a worker frees the
// library at the end.
enum class LoadingThread { kSleeps, kRunsAMessageLoop };

struct WorkerHost {
  passthru_host::Driver driver;
  std::atomic<bool> opened{false};
  std::atomic<int> failures{0};
  std::atomic<uint32_t> slowest_ms{0};
  std::string first_failure;
  std::mutex failure_lock;

  void Check(const char* what, uint32_t status, uint32_t wait_ms, uint32_t took_ms) {
    uint32_t seen = slowest_ms;
    while (took_ms > seen && !slowest_ms.compare_exchange_weak(seen, took_ms)) {
    }
    if (status == STATUS_NOERROR && took_ms <= wait_ms + kMarginMs) return;
    std::lock_guard<std::mutex> hold(failure_lock);
    if (failures++ == 0) {
      first_failure = std::string(what) + " returned " + passthru_host::StatusName(status) +
                      " after " + std::to_string(took_ms) + " ms";
    }
  }
};

template <typename Call>
uint32_t Timed(uint32_t* took_ms, Call call) {
  const auto start = std::chrono::steady_clock::now();
  const uint32_t status = call();
  *took_ms = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
  return status;
}

constexpr int kRoundsPerWorker = 20;

DWORD WINAPI WorkerA(void* context) {
  WorkerHost& host = *static_cast<WorkerHost*>(context);
  const DriverApi& api = host.driver.Api();
  uint32_t took = 0;
  // NOXA_TEST_VCI_LINK=serial: the VCI is on COM1 rather than TCP.
  const char* link = std::getenv("NOXA_TEST_VCI_LINK");
  if (link != nullptr && std::string(link) == "serial") api.KovSetVCICommType(1);
  uint32_t device_id = 0;
  host.Check("PassThruOpen", Timed(&took, [&] { return api.PassThruOpen(&device_id); }), 13000,
             took);
  uint32_t channel = 0;
  host.Check("PassThruConnect",
             Timed(&took, [&] { return api.PassThruConnect(ISO15765, 0, &channel); }), 5000, took);
  host.opened = true;
  for (int round = 0; round < kRoundsPerWorker; ++round) {
    uint32_t serial[2] = {};
    host.Check("KovReadSerial", Timed(&took, [&] { return api.KovReadSerial(serial); }), 5000,
               took);
  }
  return 0;
}

DWORD WINAPI WorkerB(void* context) {
  WorkerHost& host = *static_cast<WorkerHost*>(context);
  const DriverApi& api = host.driver.Api();
  while (!host.opened) Sleep(5);
  for (int round = 0; round < kRoundsPerWorker; ++round) {
    char firmware[80] = {}, dll[80] = {}, api_version[80] = {};
    uint32_t took = 0;
    host.Check("PassThruReadVersion",
               Timed(&took, [&] { return api.PassThruReadVersion(firmware, dll, api_version); }),
               5000, took);
  }
  return 0;
}

DWORD WINAPI CloseAndFree(void* context) {
  WorkerHost& host = *static_cast<WorkerHost*>(context);
  uint32_t took = 0;
  host.Check("PassThruClose", Timed(&took, [&] { return host.driver.Api().PassThruClose(0); }),
             5000, took);
  host.driver.Unload();
  return 0;
}

// Waits for `thread` as the loading thread does (the watchdog ends a hang).
void AwaitWorker(HANDLE thread, LoadingThread loading) {
  if (loading == LoadingThread::kSleeps) {
    WaitForSingleObject(thread, INFINITE);
    return;
  }
  for (;;) {
    if (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0)
      return;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
}

void RunWorkerHost(LoadingThread loading) {
  WorkerHost host;
  {
    Deadline limit("LoadLibrary", 30000);
    ASSERT_TRUE(host.driver.Load(kDllName)) << host.driver.Error();
  }
  // The loading thread made a window of its own, as a program with a user interface has.
  if (loading == LoadingThread::kRunsAMessageLoop) {
    ASSERT_NE(CreateWindowExA(0, "STATIC", "host", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                              nullptr),
              nullptr);
  }
  constexpr DWORD kLimitMs = 13000 + 5000 + 2 * kRoundsPerWorker * 5000 + 4 * kMarginMs;
  const HANDLE workers[] = {CreateThread(nullptr, 0, WorkerA, &host, 0, nullptr),
                            CreateThread(nullptr, 0, WorkerB, &host, 0, nullptr)};
  {
    Deadline limit("a worker's call", kLimitMs);
    for (HANDLE worker : workers) {
      ASSERT_NE(worker, nullptr);
      AwaitWorker(worker, loading);
      CloseHandle(worker);
    }
  }
  const HANDLE closer = CreateThread(nullptr, 0, CloseAndFree, &host, 0, nullptr);
  ASSERT_NE(closer, nullptr);
  {
    Deadline limit("PassThruClose and FreeLibrary from a worker", 30000);
    AwaitWorker(closer, loading);
  }
  CloseHandle(closer);
  EXPECT_EQ(host.failures, 0) << host.first_failure;
  EXPECT_EQ(GetModuleHandleA(kDllName), nullptr);
  std::printf("slowest call: %u ms\n", host.slowest_ms.load());
}

TEST(WorkerThreads, GetTheVciWhileTheLoadingThreadSleeps) { RunWorkerHost(LoadingThread::kSleeps); }

TEST(WorkerThreads, GetTheVciWhileTheLoadingThreadRunsAMessageLoop) {
  RunWorkerHost(LoadingThread::kRunsAMessageLoop);
}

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
