// The driver's call sweep: for each export family's main path over each transport, a fresh driver
// and a simulated VCI on the sim backend, the path run once counting the failable platform calls
// the driver makes, then once with each of them failing. Checked in each run: every export
// answers a J2534 status within its wait (virtual time); every line the error log gains is one of
// the catalogue's; success is reported only when the path did what it does without the fault;
// after PassThruClose the driver holds no thread, serial port or USB file; and a fresh open and
// the path again work.
//
// driver_sweep [--pairs] [tcp|udp|serial|usb|open|connect|messages|device|ioctl|hardware|file]...
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "driver/owner/driver.h"
#include "driver/transport/transport.h"
#include "driver_log_reader/log_line.h"
#include "passthru/passthru.h"
#include "platform/file.h"
#include "platform/settings.h"
#include "platform/sim.h"
#include "protocol/packet.h"
#include "sweep.h"
#include "test_support/scratch.h"
#include "test_support/sim_driver_world.h"
#include "test_support/sim_time.h"
#include "vci_sim/simulator.h"
#include "vci_sim/transcript.h"

namespace driver::sweep_driver {
namespace {

using sweep::Run;
using sweep::Timed;
using test_support::RunFor;

// How soon the simulator tries again after a refused or lost connection.
constexpr uint32_t kReconnectDelayMs = 20;

// The simulator's UDP socket is on a port of its own, so that the sweep leaves it out.
constexpr test_support::SimWorldPorts kPorts = {.tcp = 40711, .udp = 40712, .vci_udp = 40713};
constexpr char kLogPath[] = "c:\\QVci\\VciLog.txt";
constexpr size_t kLogStampSize = 34;  // "YYMMDD/HHMMSS/NOXA32_WL/NULL/NULL/"

// The longest documented wait of any call on the path: the open's 13000 ms and a slice, or a
// write's time-out and confirmation slice with the read slice after it.
constexpr uint64_t kCallBoundMs = 20000;
constexpr uint32_t kIso15765 = 0x06;

using Transport = test_support::SimTransport;

struct TransportInfo {
  Transport transport;
  const char* name;
  int16_t comm_type;
};

constexpr TransportInfo kTransports[] = {{Transport::kTcp, "tcp", transport::kCommTcp},
                                         {Transport::kUdp, "udp", transport::kCommUdp},
                                         {Transport::kSerial, "serial", transport::kCommSerial},
                                         {Transport::kUsb, "usb", transport::kCommUsb}};

// The error log's raw lines.
std::vector<std::string> LogLines() {
  std::ifstream in(platform::NativePath(kLogPath), std::ios::binary);
  const std::string contents{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = contents.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(contents.substr(at, end - at));
  }
  return lines;
}

class DriverWorld {
 public:
  DriverWorld(const TransportInfo& info, std::filesystem::path drive_c)
      : info_(info), world_(std::move(drive_c), kPorts) {}

  sweep::World World() {
    return {.start = [this] { Start(); },
            .stop = [this] { Stop(); },
            .socket_ports = {kPorts.tcp, kPorts.udp},
            .detail = [this] { return transcript_; }};
  }

  // ---- The calls of the paths ----

  // An export that the sweep checks for its log lines: each line the log gained is the
  // catalogue's, and a call that failed while the log could be written names its failure there.
  template <typename Call>
  uint32_t Export(Run& run, const std::string& name, Call call) {
    const size_t lines_before = LogLines().size();
    const uint32_t status = Timed(run, name, kCallBoundMs, call);
    const std::vector<std::string> lines = LogLines();
    for (size_t i = std::min(lines_before, lines.size()); i < lines.size(); ++i) {
      const std::string text =
          lines[i].size() >= kLogStampSize ? lines[i].substr(kLogStampSize) : lines[i];
      run.trace.push_back("  log: " + text);
      if (driver_log_reader::ParseLogLine(lines[i]).name == nullptr) {
        run.Violation(name + " logged a line that is not the catalogue's: " + text);
      }
    }
    return status;
  }

  void Open(Run& run) {
    KovSetVCICommType(info_.comm_type);
    uint32_t device = 0;
    if (Export(run, "PassThruOpen", [&] { return PassThruOpen(&device); }) == STATUS_NOERROR &&
        device != 1) {
      run.Violation("the device identifier is " + std::to_string(device));
    }
  }

  // Closes and checks that the driver gave back its threads, serial port and USB files.
  void Close(Run& run) {
    Export(run, "PassThruClose", [] { return PassThruClose(1); });
    const platform::sim::Holdings held = platform::sim::Held();
    if (held.threads != 0 || held.serial_ports != 0 || held.usb_files != 0) {
      run.Violation("after close the driver holds " + std::to_string(held.threads) + " threads, " +
                    std::to_string(held.serial_ports) + " serial ports, " +
                    std::to_string(held.usb_files) + " USB files");
    }
  }

  void Connect(Run& run) {
    uint32_t channel = 0;
    Export(run, "PassThruConnect", [&] { return PassThruConnect(kIso15765, 0, &channel); });
  }

  void ReadSerial(Run& run) {
    uint32_t serial[2] = {};
    if (Export(run, "KovReadSerial", [&] { return KovReadSerial(serial); }) == STATUS_NOERROR) {
      run.outcome += "serial";
      for (size_t i = 0; i < sizeof serial; ++i) {
        run.outcome += " " + sweep::Hex(reinterpret_cast<const uint8_t*>(serial)[i]);
      }
      run.outcome += "; ";
    }
  }

  // The engine-speed request and its answer.
  void Messages(Run& run) {
    PASSTHRU_MSG request{};
    request.ProtocolID = kIso15765;
    const uint8_t bytes[] = {0x00, 0x00, 0x07, 0xDF, 0x01, 0x0C};
    std::memcpy(request.Data, bytes, sizeof bytes);
    request.DataSize = sizeof bytes;
    uint32_t count = 1;
    Export(run, "PassThruWriteMsgs", [&] { return PassThruWriteMsgs(0, &request, &count, 1000); });
    run.outcome += "written " + std::to_string(count) + "; ";
    auto answer = std::make_unique<PASSTHRU_MSG>();
    count = 1;
    if (Export(run, "PassThruReadMsgs",
               [&] { return PassThruReadMsgs(0, answer.get(), &count, 1000); }) == STATUS_NOERROR) {
      run.outcome += "read " + std::to_string(count) + ":";
      for (uint32_t i = 0; i < count && i < answer->DataSize; ++i) {
        run.outcome += " " + sweep::Hex(answer->Data[i]);
      }
      run.outcome += "; ";
    }
  }

  void Device(Run& run) {
    ReadSerial(run);
    char text[80] = {};
    float version = 0;
    if (Export(run, "KovFWVersion", [&] { return KovFWVersion(text, &version); }) ==
        STATUS_NOERROR) {
      run.outcome += "firmware " + std::string(text) + "; ";
    }
    uint8_t battery[protocol::kMaxPayloadSize] = {};
    if (Export(run, "KovReadVBatt", [&] { return KovReadVBatt(battery); }) == STATUS_NOERROR) {
      run.outcome += "battery " + std::string(reinterpret_cast<const char*>(battery)) + "; ";
    }
  }

  void Ioctls(Run& run) {
    uint32_t volts = 0;
    if (Export(run, "PassThruIoctl(READ_VBATT)",
               [&] { return PassThruIoctl(0, READ_VBATT, nullptr, &volts); }) == STATUS_NOERROR) {
      run.outcome += "volts " + std::to_string(volts) + "; ";
    }
    SCONFIG configs[1] = {{0x01, 500000}};
    SCONFIG_LIST list{1, configs};
    Export(run, "PassThruIoctl(SET_CONFIG)",
           [&] { return PassThruIoctl(0, SET_CONFIG, &list, nullptr); });
    Export(run, "PassThruIoctl(CLEAR_RX_BUFFER)",
           [&] { return PassThruIoctl(0, CLEAR_RX_BUFFER, nullptr, nullptr); });
  }

  void HardwareSetting(Run& run) {
    uint8_t block[] = {1, 2, 3};
    Export(run, "KovSetHWSetting", [&] { return KovSetHWSetting(0, block, sizeof block); });
  }

  // A file of two chunks; once every call succeeded the VCI holds it.
  void SendFile(Run& run) {
    char name[25] = "SWEEP.BIN";
    std::vector<uint8_t> bytes(1500);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    if (Export(run, "KovSendFileOpen", [&] {
          return KovSendFileOpen(name, static_cast<uint32_t>(bytes.size()));
        }) != STATUS_NOERROR) {
      return;
    }
    for (size_t at = 0; at < bytes.size(); at += 1000) {
      const auto size = static_cast<uint32_t>(std::min<size_t>(1000, bytes.size() - at));
      if (Export(run, "KovSendFile", [&] { return KovSendFile(size, bytes.data() + at); }) !=
          STATUS_NOERROR) {
        return;
      }
    }
    if (Export(run, "KovSendFileClose", [] { return KovSendFileClose(); }) != STATUS_NOERROR) {
      return;
    }
    const auto file = world_.Vci().Device().files.find(name);
    run.outcome += file != world_.Vci().Device().files.end() && file->second.bytes == bytes
                       ? "file whole; "
                       : "file not the host's; ";
  }

 private:
  void Start() {
    if (!world_.Start(info_.transport, kReconnectDelayMs)) {
      std::printf("the driver or the simulator does not start\n");
    }
    world_.AttachVci();
    RunFor(20);
    platform::sim::TakeDebugOutput();
  }

  void Stop() { transcript_ = "VCI transcript:\n" + world_.Stop(); }

  TransportInfo info_;
  test_support::SimDriverWorld world_;
  std::string transcript_;  // of the last world stopped
};

const std::vector<std::string> kFamilyNames = {"open",  "connect",  "messages", "device",
                                               "ioctl", "hardware", "file"};

// The families, in the order of kFamilyNames.
std::vector<sweep::Family> Families(DriverWorld& w) {
  const auto none = [](Run&) {};
  const auto open = [&w](Run& run) { w.Open(run); };
  const auto open_connect = [&w](Run& run) {
    w.Open(run);
    w.Connect(run);
  };
  const auto close = [&w](Run& run) { w.Close(run); };
  return {
      {"open", none,
       [&w](Run& run) {
         w.Open(run);
         w.ReadSerial(run);
       },
       close},
      {"connect", open,
       [&w](Run& run) {
         w.Connect(run);
         w.Export(run, "PassThruDisconnect", [] { return PassThruDisconnect(0); });
         w.ReadSerial(run);
       },
       close},
      {"messages", open_connect, [&w](Run& run) { w.Messages(run); }, close},
      {"device", open, [&w](Run& run) { w.Device(run); }, close},
      {"ioctl", open_connect, [&w](Run& run) { w.Ioctls(run); }, close},
      {"hardware", open,
       [&w](Run& run) {
         w.HardwareSetting(run);
         w.ReadSerial(run);
       },
       close},
      {"file", open, [&w](Run& run) { w.SendFile(run); }, close},
  };
}

}  // namespace
}  // namespace driver::sweep_driver

int main(int argc, char** argv) {
  using namespace driver::sweep_driver;
  const auto started = std::chrono::steady_clock::now();
  const sweep::Options options = sweep::ParseOptions(argc, argv);
  std::vector<std::string> transports;
  for (const TransportInfo& info : kTransports) transports.emplace_back(info.name);
  if (!options.Valid(transports, kFamilyNames)) {
    std::fprintf(stderr, "usage: driver_sweep [--pairs] [TRANSPORT|FAMILY]...\n");
    return 2;
  }
  sweep::Figures figures;
  for (const TransportInfo& info : kTransports) {
    if (!options.Wants(transports, info.name)) continue;
    // A folder per transport and run: the CTest runs of different transports run side by side,
    // and beside another run from the same build tree.
    const std::filesystem::path folder = driver::test_support::FreshRunFolder(
        std::filesystem::path(NOXA_SWEEP_SCRATCH_DIR) / "driver", info.name);
    {
      DriverWorld world(info, folder);
      for (const sweep::Family& family : Families(world)) {
        if (!options.Wants(kFamilyNames, family.name)) continue;
        sweep::SweepFamily(info.name, world.World(), family, options.pairs, figures);
      }
    }
    std::filesystem::remove_all(folder);
  }
  return sweep::Finish("driver_sweep", figures, started);
}
