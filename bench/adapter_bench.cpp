// Figures of the adapter through its exports, each beside the same exchange with the registered
// library called directly, in one run; printed, never asserted:
//
//   adapter_bench --adapter PATH --library PATH [--round-trip COUNT]
//
// The adapter (loaded by path, as a host loads it) finds the library through NOXA_PASSTHRU_DIR
// and logs below NOXA_DRIVE_C, which the caller prepares (scripts/bench does); the benchmark loads
// the same library itself, so both reach one simulated device, and turns the library's call
// record off, so that the baseline is the library's own work. Figures:
//
//   - the round trip of an OBD-II request (07 E0 02 01 0C, engine speed) and its answer on
//     ISO 15765, adapter and library alternating, with the adapter's log and again without it
//     (the adapter loaded again with no log folder);
//   - the heap allocations per round trip of each, counted by the benchmark's operator new, to
//     which both libraries bind when they are loaded;
//   - the reads that the adapter paces after a write (a K-line read, the ECU read): the paced
//     round trip, and the same with the read once the pacing window has passed, beside the
//     library's with its read as late (both then start from cold caches).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "allocation_count.h"
#include "passthru/registered.h"
#include "passthru_host/driver.h"
#include "platform/clock.h"
#include "platform/library.h"

namespace {

namespace registered = passthru::registered;
using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double P99(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() * 99 / 100];
}

constexpr uint32_t kTimeoutMs = 1000;
constexpr uint32_t kWarmUp = 200;
constexpr uint32_t kPacedSamples = 25;
// Past the longest pacing window after a write, so that the read after it is not paced.
constexpr uint32_t kPastPacingMs = 50;
constexpr uint32_t kKLine = 0x10001;
constexpr uint32_t kKLinePacingMs = 45;
constexpr uint32_t kEcuPacingMs = 20;

// The registered library's functions that the baseline calls.
struct LibraryApi {
  registered::PassThruConnectFn connect = nullptr;
  registered::PassThruDisconnectFn disconnect = nullptr;
  registered::PassThruReadMsgsFn read = nullptr;
  registered::PassThruWriteMsgsFn write = nullptr;
  registered::PassThruStartMsgFilterFn start_filter = nullptr;
  uint32_t(PASSTHRU_CALL* script)(const char*) = nullptr;
};

PASSTHRU_MSG Message(uint32_t protocol, uint32_t flags, std::initializer_list<uint8_t> data) {
  PASSTHRU_MSG message{};
  message.ProtocolID = protocol;
  message.TxFlags = flags;
  std::copy(data.begin(), data.end(), message.Data);
  message.DataSize = static_cast<uint32_t>(data.size());
  return message;
}

// One side of an exchange: a write of `request` on `channel` and a read of its answer.
struct Exchange {
  registered::PassThruWriteMsgsFn write;
  registered::PassThruReadMsgsFn read;
  uint32_t channel;
  PASSTHRU_MSG request;
  PASSTHRU_MSG answer{};

  bool Write() {
    uint32_t one = 1;
    return write(channel, &request, &one, kTimeoutMs) == STATUS_NOERROR && one == 1;
  }
  bool Read() {
    uint32_t one = 1;
    return read(channel, &answer, &one, kTimeoutMs) == STATUS_NOERROR && one == 1;
  }
  // The microseconds of a write and its read, or a negative number when either failed.
  double RoundTrip() {
    const Clock::time_point start = Clock::now();
    if (!Write() || !Read()) return -1;
    return Micros(Clock::now() - start);
  }
  // The same, the read taken once the pacing window after the write has passed.
  double RoundTripPastPacing() {
    Clock::time_point start = Clock::now();
    if (!Write()) return -1;
    double us = Micros(Clock::now() - start);
    platform::Sleep(kPastPacingMs);
    start = Clock::now();
    if (!Read()) return -1;
    return us + Micros(Clock::now() - start);
  }
};

bool Fail(const char* what, uint32_t status) {
  std::printf("%s: %s\n", what, passthru_host::StatusName(status));
  return false;
}

// The library's own channel on the device the adapter opened, with the filter the adapter sets
// for the same request: a flow-control filter for ISO 15765, a one-byte pass filter for K-line.
bool ConnectDirect(const LibraryApi& library, uint32_t protocol, uint32_t& channel) {
  if (const uint32_t status = library.connect(1, protocol, 0, 0, &channel)) {
    return Fail("library PassThruConnect", status);
  }
  PASSTHRU_MSG mask{}, pattern{}, flow{};
  uint32_t filter = 0;
  uint32_t status;
  if (protocol == ISO15765) {
    mask = Message(0, 0, {0xFF, 0xFF, 0xFF, 0xFF});
    pattern = Message(0, 0, {0x00, 0x00, 0x07, 0xE8});
    flow = Message(0, 0, {0x00, 0x00, 0x07, 0xE0});
    status = library.start_filter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter);
  } else {
    mask = Message(0, 0, {0xFF});
    pattern = Message(0, 0, {0x48});
    status = library.start_filter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter);
  }
  return status == STATUS_NOERROR || Fail("library PassThruStartMsgFilter", status);
}

void PrintLatency(const char* what, const std::vector<double>& us) {
  std::printf("%-42s median %7.2f us   p99 %7.2f us   (%zu samples)\n", what, Median(us), P99(us),
              us.size());
}

void PrintAllocations(const char* what, uint64_t allocated, uint32_t count) {
  std::printf("%-42s %.4f per round trip   (%llu in all; goal: 0)\n", what,
              static_cast<double>(allocated) / count, static_cast<unsigned long long>(allocated));
}

// The ISO 15765 round trip through the adapter and the library alternating, `count` of each, and
// the allocations of each in a run of its own.
bool CanRoundTrip(const passthru_host::DriverApi& api, const LibraryApi& library, uint32_t count,
                  const char* label, bool counted) {
  uint32_t adapter_channel = 0;
  if (const uint32_t status = api.PassThruConnect(ISO15765, 0, &adapter_channel)) {
    return Fail("adapter PassThruConnect", status);
  }
  uint32_t direct_channel = 0;
  if (!ConnectDirect(library, ISO15765, direct_channel)) return false;
  Exchange adapter{api.PassThruWriteMsgs, api.PassThruReadMsgs, adapter_channel,
                   Message(ISO15765, 0, {0x07, 0xE0, 0x02, 0x01, 0x0C})};
  Exchange direct{library.write, library.read, direct_channel,
                  Message(ISO15765, ISO15765_FRAME_PAD, {0x00, 0x00, 0x07, 0xE0, 0x01, 0x0C})};
  for (uint32_t i = 0; i < kWarmUp; ++i) {
    if (adapter.RoundTrip() < 0 || direct.RoundTrip() < 0) {
      std::printf("round trip: the exchange failed\n");
      return false;
    }
  }
  const uint8_t host_answer[] = {0x07, 0xE8, 0x41, 0x0C, 0x1A, 0xF8};
  if (adapter.answer.DataSize != sizeof host_answer ||
      std::memcmp(adapter.answer.Data, host_answer, sizeof host_answer) != 0) {
    std::printf("round trip: the adapter's answer is not the engine speed\n");
    return false;
  }
  std::vector<double> adapter_us, direct_us;
  adapter_us.reserve(count);
  direct_us.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const double a = adapter.RoundTrip();
    const double d = direct.RoundTrip();
    if (a < 0 || d < 0) {
      std::printf("round trip: the exchange failed\n");
      return false;
    }
    adapter_us.push_back(a);
    direct_us.push_back(d);
  }
  const std::string adapter_name = std::string("round trip adapter ") + label;
  PrintLatency(adapter_name.c_str(), adapter_us);
  PrintLatency("round trip library called directly", direct_us);
  std::printf("%-42s none (CAN family: PassThruReadMsgs waits for no write)\n",
              "read pacing in it");
  std::printf("%-42s %.2f x the library's median   (goal: <= 1.2 x)\n", "round trip ratio",
              Median(adapter_us) / Median(direct_us));
  if (counted) {
    uint64_t before = bench::Allocations();
    for (uint32_t i = 0; i < count; ++i) adapter.RoundTrip();
    PrintAllocations("heap allocations (adapter round trip)", bench::Allocations() - before, count);
    before = bench::Allocations();
    for (uint32_t i = 0; i < count; ++i) direct.RoundTrip();
    PrintAllocations("heap allocations (library round trip)", bench::Allocations() - before, count);
  }
  library.disconnect(direct_channel);
  api.PassThruDisconnect(adapter_channel);
  return true;
}

// A read the adapter paces after a write: the paced round trip, and the same with the read after
// the pacing window beside the library's with its read as late.
bool PacedRoundTrip(const char* name, Exchange adapter, Exchange direct, uint32_t rule_ms) {
  std::vector<double> paced_us, unpaced_us, direct_us;
  for (uint32_t i = 0; i < kPacedSamples; ++i) {
    const double paced = adapter.RoundTrip();
    const double unpaced = adapter.RoundTripPastPacing();
    const double d = direct.RoundTripPastPacing();
    if (paced < 0 || unpaced < 0 || d < 0) {
      std::printf("%s: the exchange failed\n", name);
      return false;
    }
    paced_us.push_back(paced);
    unpaced_us.push_back(unpaced);
    direct_us.push_back(d);
  }
  const double paced = Median(paced_us);
  const double unpaced = Median(unpaced_us);
  const double library = Median(direct_us);
  std::printf("%-42s median %7.2f ms, of which pacing %.2f ms (rule: %u ms)\n", name, paced / 1000,
              (paced - unpaced) / 1000, rule_ms);
  std::printf("%-42s median %7.2f us = %.2f x the library's %.2f us\n", "  without the pacing",
              unpaced, unpaced / library, library);
  return true;
}

bool PacedReads(const passthru_host::DriverApi& api, const LibraryApi& library) {
  uint32_t adapter_channel = 0;
  uint32_t direct_channel = 0;
  if (const uint32_t status = api.PassThruConnect(kKLine, 0, &adapter_channel)) {
    return Fail("adapter PassThruConnect", status);
  }
  if (!ConnectDirect(library, kKLine, direct_channel)) return false;
  const PASSTHRU_MSG k_line = Message(kKLine, 0, {0x68, 0x6A, 0xF1, 0x01, 0x0C});
  bool ok = PacedRoundTrip("K-line read (protocol 0x10001)",
                           {api.PassThruWriteMsgs, api.PassThruReadMsgs, adapter_channel, k_line},
                           {library.write, library.read, direct_channel, k_line}, kKLinePacingMs);
  library.disconnect(direct_channel);
  api.PassThruDisconnect(adapter_channel);
  if (!ok) return false;

  if (const uint32_t status = api.PassThruConnect(ISO15765, 0, &adapter_channel)) {
    return Fail("adapter PassThruConnect", status);
  }
  if (!ConnectDirect(library, ISO15765, direct_channel)) return false;
  ok = PacedRoundTrip("ECU read (ISO 15765)",
                      {api.PassThruWriteMsgs, api.PassThruReadMsgsECU, adapter_channel,
                       Message(ISO15765, 0, {0x07, 0xE0, 0x02, 0x01, 0x0C})},
                      {library.write, library.read, direct_channel,
                       Message(ISO15765, ISO15765_FRAME_PAD, {0x00, 0x00, 0x07, 0xE0, 0x01, 0x0C})},
                      kEcuPacingMs);
  library.disconnect(direct_channel);
  api.PassThruDisconnect(adapter_channel);
  return ok;
}

// Loads the adapter, opens its device, runs `body` and closes and unloads it again.
template <typename Body>
bool WithAdapter(const std::string& path, Body body) {
  passthru_host::Driver adapter;
  if (!adapter.Load(path.c_str())) {
    std::fprintf(stderr, "%s\n", adapter.Error().c_str());
    return false;
  }
  uint32_t device = 0;
  if (const uint32_t status = adapter.Api().PassThruOpen(&device)) {
    return Fail("adapter PassThruOpen", status);
  }
  const bool ok = body(adapter.Api());
  adapter.Api().PassThruClose(device);
  adapter.Unload();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string adapter_path;
  std::string library_path;
  uint32_t count = 20000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--adapter") {
      adapter_path = argv[i + 1];
    } else if (arg == "--library") {
      library_path = argv[i + 1];
    } else if (arg == "--round-trip") {
      count = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    }
  }
  const char* drive_c = std::getenv("NOXA_DRIVE_C");
  if (adapter_path.empty() || library_path.empty() || count == 0 || drive_c == nullptr) {
    std::fprintf(stderr,
                 "usage: NOXA_DRIVE_C=DIR NOXA_PASSTHRU_DIR=DIR adapter_bench --adapter PATH "
                 "--library PATH [--round-trip N]\n");
    return 2;
  }
  platform::Library library;
  LibraryApi api;
  if (!library.Load(library_path.c_str())) {
    std::fprintf(stderr, "cannot load %s: %s\n", library_path.c_str(), library.Error().c_str());
    return 1;
  }
  api.connect = reinterpret_cast<registered::PassThruConnectFn>(library.Resolve("PassThruConnect"));
  api.disconnect =
      reinterpret_cast<registered::PassThruDisconnectFn>(library.Resolve("PassThruDisconnect"));
  api.read = reinterpret_cast<registered::PassThruReadMsgsFn>(library.Resolve("PassThruReadMsgs"));
  api.write =
      reinterpret_cast<registered::PassThruWriteMsgsFn>(library.Resolve("PassThruWriteMsgs"));
  api.start_filter = reinterpret_cast<registered::PassThruStartMsgFilterFn>(
      library.Resolve("PassThruStartMsgFilter"));
  api.script = reinterpret_cast<decltype(api.script)>(library.Resolve("SimPassThruScript"));
  if (api.connect == nullptr || api.disconnect == nullptr || api.read == nullptr ||
      api.write == nullptr || api.start_filter == nullptr || api.script == nullptr) {
    std::fprintf(stderr, "%s lacks a function the benchmark calls\n", library_path.c_str());
    return 1;
  }
  // The record of calls would make the library format text and allocate in every call.
  if (api.script("record off") != STATUS_NOERROR) return 1;

  const std::string log_folder = std::string(drive_c) + "/trqlog";
  if (!std::filesystem::is_directory(log_folder)) {
    std::fprintf(stderr, "adapter_bench: %s is missing; the adapter would log nothing\n",
                 log_folder.c_str());
    return 1;
  }
  bool ok = WithAdapter(adapter_path, [&](const passthru_host::DriverApi& adapter) {
    return CanRoundTrip(adapter, api, count, "(ISO 15765)", true) && PacedReads(adapter, api);
  });
  // Without its folder the adapter opens no log: the same round trip shows what the log costs.
  const std::string hidden = log_folder + "-hidden";
  std::filesystem::rename(log_folder, hidden);
  ok = ok && WithAdapter(adapter_path, [&](const passthru_host::DriverApi& adapter) {
         return CanRoundTrip(adapter, api, count, "(no log)", false);
       });
  std::filesystem::rename(hidden, log_folder);
  return ok ? 0 : 1;
}
