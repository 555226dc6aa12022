// passthru: a small diagnostic host. It loads the driver library as a host does (by path, every
// export resolved by name), opens it over the transport asked for, prints the versions, runs the
// link test, connects ISO 15765, asks the engine control unit for OBD-II current data, prints the
// answers, disconnects and closes, printing each step and its status in words. Its subcommands
// (commands.h) read the driver's and the adapter's logs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "passthru_host/driver.h"
#include "platform/clock.h"

namespace {

constexpr int kExitUsage = 2;
// The transports a host can ask for, as KovSetVCICommType takes them.
struct CommChoice {
  const char* option;  // nullptr: the default
  int16_t code;
  const char* step;
};
constexpr CommChoice kCommChoices[] = {
    {nullptr, 2, "KovSetVCICommType(2, TCP)"},
    {"--serial", 1, "KovSetVCICommType(1, serial)"},
    {"--udp", 3, "KovSetVCICommType(3, UDP)"},
    {"--usb", 4, "KovSetVCICommType(4, USB)"},
};
constexpr uint32_t kLinkTestSize = 64;
constexpr std::size_t kFirmwareTextRoom = 4496;
constexpr uint32_t kWriteTimeoutMs = 1000;
constexpr uint32_t kReadTimeoutMs = 1000;
constexpr uint32_t kAnswerPatienceMs = 5000;
// The functional request identifier and the engine control unit's answer identifier.
constexpr uint32_t kRequestCanId = 0x7DF;
constexpr uint32_t kAnswerCanId = 0x7E8;
constexpr uint8_t kObdCurrentData = 0x01;
constexpr std::size_t kCanIdSize = 4;
constexpr std::size_t kShortCanIdSize = 2;

using passthru_host::DriverApi;

// Prints one step and its status; true when the status is STATUS_NOERROR.
bool Step(const char* what, uint32_t status) {
  std::printf("%-34s %s", what, passthru_host::StatusName(status));
  if (status != STATUS_NOERROR) std::printf(" (0x%X)", status);
  std::printf("\n");
  std::fflush(stdout);
  return status == STATUS_NOERROR;
}

void PrintLastError(const DriverApi& api) {
  std::printf("%-34s %s\n", "  last error:", passthru_host::LastErrorText(api).c_str());
}

// The identifier at the start of a received message and its size in bytes: four, as the driver
// hands messages on, or two, as the adapter does. An 11-bit identifier's four-byte form begins
// with two zero bytes, which its two-byte form never does.
std::pair<uint32_t, std::size_t> CanId(const PASSTHRU_MSG& message) {
  const uint8_t* d = message.Data;
  if (message.DataSize >= kCanIdSize && d[0] == 0 && d[1] == 0) {
    return {static_cast<uint32_t>(d[2]) << 8 | d[3], kCanIdSize};
  }
  if (message.DataSize >= kShortCanIdSize) {
    return {static_cast<uint32_t>(d[0]) << 8 | d[1], kShortCanIdSize};
  }
  return {0, message.DataSize};
}

void PrintAnswer(const PASSTHRU_MSG& message, std::size_t id_size) {
  const uint8_t* d = message.Data + id_size;
  const uint32_t size = message.DataSize - static_cast<uint32_t>(id_size);
  if (size >= 4 && d[0] == kObdCurrentData + 0x40 && d[1] == 0x0C) {
    std::printf("  engine speed: %u rpm\n", (static_cast<unsigned>(d[2]) << 8 | d[3]) / 4);
  } else if (size >= 3 && d[0] == kObdCurrentData + 0x40 && d[1] == 0x0D) {
    std::printf("  vehicle speed: %u km/h\n", unsigned{d[2]});
  } else if (size >= 3 && d[0] == kObdCurrentData + 0x40 && d[1] == 0x05) {
    std::printf("  coolant temperature: %d C\n", int{d[2]} - 40);
  } else {
    std::printf("  answer:");
    for (uint32_t i = 0; i < size; ++i) std::printf(" %02X", d[i]);
    std::printf("\n");
  }
}

// Writes one request per PID in a single call, then reads until every answer from the engine
// control unit is in or the patience runs out. True when all answered.
bool AskCurrentData(const DriverApi& api, uint32_t channel, const std::vector<uint8_t>& pids) {
  std::vector<PASSTHRU_MSG> requests(pids.size());
  for (std::size_t i = 0; i < pids.size(); ++i) {
    PASSTHRU_MSG& m = requests[i];
    std::memset(&m, 0, sizeof m);
    m.ProtocolID = ISO15765;
    m.TxFlags = ISO15765_FRAME_PAD;
    const uint8_t data[] = {0,      0, kRequestCanId >> 8, kRequestCanId & 0xFF, kObdCurrentData,
                            pids[i]};
    std::memcpy(m.Data, data, sizeof data);
    m.DataSize = sizeof data;
  }
  // The count comes back as the number of messages sent; the rest go in the next call.
  for (std::size_t sent = 0; sent < requests.size();) {
    uint32_t count = static_cast<uint32_t>(requests.size() - sent);
    if (!Step("PassThruWriteMsgs",
              api.PassThruWriteMsgs(channel, requests.data() + sent, &count, kWriteTimeoutMs))) {
      PrintLastError(api);
      return false;
    }
    if (count == 0) break;
    sent += count;
  }
  std::size_t answered = 0;
  PASSTHRU_MSG answer;
  const uint32_t start = platform::TickCount();
  while (answered < pids.size() && platform::TickCount() - start < kAnswerPatienceMs) {
    uint32_t read = 1;
    const uint32_t status = api.PassThruReadMsgs(channel, &answer, &read, kReadTimeoutMs);
    if (status == ERR_TIMEOUT) continue;
    if (!Step("PassThruReadMsgs", status)) {
      PrintLastError(api);
      return false;
    }
    const auto [id, id_size] = CanId(answer);
    if (read == 1 && answer.DataSize > id_size && id == kAnswerCanId) {
      PrintAnswer(answer, id_size);
      ++answered;
    }
  }
  if (answered < pids.size()) {
    std::printf("%-34s %zu of %zu answers in %u ms\n", "PassThruReadMsgs", answered, pids.size(),
                kAnswerPatienceMs);
    return false;
  }
  return true;
}

int Run(const DriverApi& api, const CommChoice& comm, const std::vector<uint8_t>& pids) {
  // Set before the open, so that the open takes this transport instead of choosing one; the
  // export answers with the stored value rather than a status.
  const uint32_t stored = api.KovSetVCICommType(comm.code);
  std::printf("%-34s %s\n", comm.step,
              stored == static_cast<uint32_t>(comm.code) ? "stored" : "not stored");
  uint32_t device = 0;
  if (!Step("PassThruOpen", api.PassThruOpen(&device))) {
    PrintLastError(api);
    return EXIT_FAILURE;
  }
  bool ok = true;
  char firmware[256] = {};
  char dll[256] = {};
  char api_version[256] = {};
  if (Step("PassThruReadVersion", api.PassThruReadVersion(firmware, dll, api_version))) {
    std::printf("  firmware %s, driver %s, API %s\n", firmware, dll, api_version);
  } else {
    PrintLastError(api);
    ok = false;
  }
  // Room for the longest text of the VCI, 4496 bytes, and a zero behind it.
  char firmware_text[kFirmwareTextRoom + 1] = {};
  float firmware_number = 0;
  // An extension a VCI may not answer; its status is shown and the demo goes on.
  if (Step("KovFWVersion", api.KovFWVersion(firmware_text, &firmware_number))) {
    std::printf("  VCI firmware %s (%.2f)\n", firmware_text, static_cast<double>(firmware_number));
  }
  if (!Step("KovVciCommTest", api.KovVciCommTest(kLinkTestSize))) {
    PrintLastError(api);
    ok = false;
  }
  uint32_t channel = 0;
  if (ok && Step("PassThruConnect(ISO 15765)", api.PassThruConnect(ISO15765, 0, &channel))) {
    ok = AskCurrentData(api, channel, pids);
    if (!Step("PassThruDisconnect", api.PassThruDisconnect(channel))) {
      PrintLastError(api);
      ok = false;
    }
  } else if (ok) {
    PrintLastError(api);
    ok = false;
  }
  if (!Step("PassThruClose", api.PassThruClose(device))) ok = false;
  std::printf("%s\n", ok ? "demo passed" : "demo failed");
  return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "passthru: a small diagnostic host. Without a subcommand it runs the demo's steps "
      "on the driver library that --driver names."};
  std::string driver_path;
  bool serial = false;
  bool udp = false;
  bool usb = false;
  std::vector<std::string> pid_texts;
  app.add_option("--driver", driver_path, "the driver library (libNOXA32_WL.so, NOXA32_WL.dll)");
  CLI::Option* serial_flag =
      app.add_flag("--serial", serial,
                   "open on serial port 1 (COM1; on Linux the device of NOXA_COM1) instead of TCP");
  CLI::Option* udp_flag =
      app.add_flag("--udp", udp, "open over UDP (NOXA_UDP_PEER names the VCI) instead of TCP");
  CLI::Option* usb_flag = app.add_flag(
      "--usb", usb,
      "open on the VCI's USB device (on Linux found under NOXA_USB_ROOT) instead of TCP");
  serial_flag->excludes(udp_flag)->excludes(usb_flag);
  udp_flag->excludes(usb_flag);
  app.add_option("--pid", pid_texts,
                 "an OBD-II PID of service 01 to ask for, in hex (default 0C, the engine speed); "
                 "several are written in one call and their answers read back")
      ->allow_extra_args(false);

  passthru::Common common;
  passthru::AddLogCommand(app, common);
  passthru::AddAdapterLogCommand(app, common);
  app.require_subcommand(0, 1);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Error& e) {
    // A subcommand's own failure carries its exit status; a command line that does not parse
    // is a usage error.
    const int status = app.exit(e);
    return e.get_name() == "RuntimeError" || status == 0 ? status : kExitUsage;
  }
  if (!app.get_subcommands().empty()) return EXIT_SUCCESS;

  const CommChoice* comm = &kCommChoices[0];
  for (const CommChoice& choice : kCommChoices) {
    if (choice.option == nullptr) continue;
    const std::string option = choice.option;
    if ((option == "--serial" && serial) || (option == "--udp" && udp) ||
        (option == "--usb" && usb)) {
      comm = &choice;
    }
  }
  std::vector<uint8_t> pids;
  for (const std::string& text : pid_texts) {
    char* end = nullptr;
    const unsigned long pid = std::strtoul(text.c_str(), &end, 16);
    if (*end != '\0' || end == text.c_str() || pid > 0xFF) {
      std::fprintf(stderr, "passthru: --pid takes a hex byte, not %s\n", text.c_str());
      return kExitUsage;
    }
    pids.push_back(static_cast<uint8_t>(pid));
  }
  if (driver_path.empty()) {
    std::fprintf(stderr, "passthru: --driver PATH is needed\n%s", app.help().c_str());
    return kExitUsage;
  }
  if (pids.empty()) pids.push_back(0x0C);

  passthru_host::Driver driver;
  std::printf("%-34s %s\n", "load driver", driver_path.c_str());
  if (!driver.Load(driver_path.c_str())) {
    std::printf("%-34s %s\n", "load driver failed:", driver.Error().c_str());
    return EXIT_FAILURE;
  }
  const int status = Run(driver.Api(), *comm, pids);
  driver.Unload();
  return status;
}
