// The passthru program as a user runs it: each subcommand on the driver against the vci-sim
// program (and on the adapter against the registered simulated library, where it applies), its
// output and exit status; monitor's lines, its JSON parsed back and its end by Ctrl-C; files
// sent and received with the plain progress lines, and refused before any transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "integration_setup.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace integration {
namespace {

namespace fs = std::filesystem;

// The vehicle of the tests, and a VCI that connects again soon after each run closed the link.
const std::string kScenario = std::string(kVehicle) + "link reconnect-delay 50\n";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether `line` is a monitor line of the engine speed answer: fixed fields for awk, a time in
// seconds with three decimals first.
bool IsEngineSpeedLine(const std::string& line) {
  std::istringstream in(line);
  std::string time, rest;
  in >> time;
  std::getline(in, rest);
  const std::size_t point = time.find('.');
  return point != std::string::npos && point > 0 && time.size() == point + 4 &&
         time.find_first_not_of("0123456789.") == std::string::npos &&
         rest == " ISO15765 7E8 410C1348 -";
}

// Whether `line` is a plain progress line of `what` over `total` bytes: its counts formed as
// the program forms them.
bool IsProgressLine(const std::string& line, const std::string& what, unsigned long long total) {
  unsigned long long done = 0;
  unsigned percent = 0;
  if (std::sscanf(line.c_str(), (what + ": %llu of").c_str(), &done) != 1) return false;
  percent = static_cast<unsigned>(done * 100 / total);
  return line == what + ": " + std::to_string(done) + " of " + std::to_string(total) + " bytes (" +
                     std::to_string(percent) + "%)";
}

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// One run of passthru and what it must show.
struct Case {
  const char* arguments;
  int status;
  std::vector<std::string> out;  // the data: each a line's start or a whole line's part
  std::vector<std::string> err;  // standard error, the steps and the reason: each a part of it
};

class PassthruProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    auto settings =
        MakeTestSettings(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(settings) << "no free ports";
    settings_ = *settings;
    folder_ = settings_.folder;
    // The devices registered as a host finds them: the 04.04 ones where 04.04 hosts look, the
    // driver (the default one) and the adapter below our own tools' key.
    const fs::path registered = folder_ / "passthru", own = folder_ / "devices";
    fs::create_directories(registered);
    fs::create_directories(own);
    const auto describe = [&](const fs::path& folder, const char* key, const char* library) {
      std::ofstream(folder / (std::string(key) + ".json"))
          << "{\"NAME\": \"" << key << "\", \"FUNCTION_LIB\": \"" << library << "\"}";
    };
    describe(own, "NOXA32_WL", NOXA_DRIVER_LIBRARY);
    describe(own, "NOXA32_WL_VE", NOXA_ADAPTER_LIBRARY);
    describe(registered, "BelvraPassThru", NOXA_SIM_PASSTHRU_LIBRARY);
    setenv("NOXA_PASSTHRU_DIR", registered.c_str(), 1);
    setenv("NOXA_DEVICE_DIR", own.c_str(), 1);
    fs::create_directories(fs::path(settings_.DriveC()) / "trqlog");
    sim_ = std::make_unique<SimProcess>(folder_.string());
  }

  void TearDown() override {
    sim_->Stop();
    if (HasFailure()) std::printf("--- vci-sim transcript ---\n%s", sim_->Log().c_str());
  }

  // Runs passthru with `arguments` (shell words) in the test's folder.
  Result Run(const std::string& arguments) { return RunProgram(NOXA_PASSTHRU_PROGRAM, arguments); }

  // Runs `program` with `arguments` (shell words) in the test's folder.
  Result RunProgram(const std::string& program, const std::string& arguments) {
    const fs::path out = folder_ / "out", err = folder_ / "err", status = folder_ / "status";
    const std::string command = "cd '" + folder_.string() + "' && " + program + " " + arguments +
                                " >'" + out.string() + "' 2>'" + err.string() + "'; echo $? >'" +
                                status.string() + "'";
    std::system(command.c_str());
    Result result;
    result.out = ReadText(out);
    result.err = ReadText(err);
    std::istringstream(ReadText(status)) >> result.status;
    return result;
  }

  // Runs `c` and checks its status and output.
  void RunCase(const Case& c);
  // Runs passthru with `arguments` in the background and sends it Ctrl-C (SIGINT) once what it
  // wrote so far satisfies `ready`; then waits until it has ended.
  Result RunInterrupted(const std::string& arguments,
                        const std::function<bool(const Result& so_far)>& ready) {
    const fs::path out = folder_ / "interrupted.out", err = folder_ / "interrupted.err",
                   pid = folder_ / "interrupted.pid", status = folder_ / "interrupted.status";
    for (const fs::path& file : {out, err, pid, status}) fs::remove(file);
    const std::string command = "cd '" + folder_.string() + "' && { " NOXA_PASSTHRU_PROGRAM " " +
                                arguments + " >'" + out.string() + "' 2>'" + err.string() +
                                "' & echo $! >'" + pid.string() + "'; wait $!; echo $? >'" +
                                status.string() + "'; } &";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const uint32_t start = platform::TickCount();
    const auto so_far = [&] {
      Result r;
      r.out = ReadText(out);
      r.err = ReadText(err);
      return r;
    };
    while (!ready(so_far()) && platform::TickCount() - start < 20000) platform::Sleep(10);
    const std::string interrupt = "kill -INT $(cat '" + pid.string() + "')";
    EXPECT_EQ(std::system(interrupt.c_str()), 0);
    while (!fs::exists(status) && platform::TickCount() - start < 30000) platform::Sleep(20);
    platform::Sleep(20);  // the status line written whole
    Result result;
    result.out = ReadText(out);
    result.err = ReadText(err);
    std::istringstream(ReadText(status)) >> result.status;
    return result;
  }

  TestSettings settings_;
  fs::path folder_;
  std::unique_ptr<SimProcess> sim_;
};

std::string Describe(const Result& r) {
  return "exit " + std::to_string(r.status) + "\n--- stdout ---\n" + r.out + "--- stderr ---\n" +
         r.err;
}

void PassthruProgram::RunCase(const Case& c) {
  SCOPED_TRACE(c.arguments);
  const Result r = Run(c.arguments);
  EXPECT_EQ(r.status, c.status) << Describe(r);
  for (const std::string& expected : c.out) {
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << Describe(r);
  }
  for (const std::string& expected : c.err) {
    EXPECT_NE(r.err.find(expected), std::string::npos) << expected << "\n" << Describe(r);
  }
  // The steps go to standard error only.
  EXPECT_EQ(r.out.find("PassThruOpen"), std::string::npos) << Describe(r);
  // A failure says why in one line.
  if (c.status == 1) {
    EXPECT_EQ(Lines(r.err).back().rfind("passthru: ", 0), 0u) << r.err;
  }
}

TEST_F(PassthruProgram, EachSubcommandOnTheDriverAndTheAdapter) {
  ASSERT_TRUE(sim_->Start(settings_.Tcp(), kScenario));
  const Case cases[] = {
      {"info",
       0,
       {"  firmware 0.5, driver 0.5, API 0.5\n", "  VCI firmware 2.10\n", "  serial SIM00001\n",
        "  battery voltage: 12.6 V\n"},
       {"KovSetVCICommType(2, TCP)          stored\n"}},
      {"--device NOXA32_WL_VE info",
       0,
       {"  no version texts answered", "  serial NXVE0001", "  battery voltage: none answered",
        "  the adapter answers the link test without a VCI"},
       {"KovSetVCICommType(2, TCP)          not used: the adapter's device keeps its own link\n"}},
      {"obd 0C 0D 05",
       0,
       {"  engine speed: 1234 rpm", "  vehicle speed: 57 km/h", "  coolant temperature: 88 C"},
       {}},
      {"--device NOXA32_WL_VE obd 0C", 0, {"  engine speed: 1726 rpm"}, {}},
      {"uds 22 F1 90",
       0,
       {"  positive answer: 62 F1 90 53 49 4D 56 49 4E 30 30 30 30 30 30 30 30 30 30 31"},
       {}},
      {"uds 22 12 34",
       1,
       {"  negative answer to service 22: requestOutOfRange (0x31)"},
       {"passthru: negative answer to service 22: requestOutOfRange (0x31)\n"}},
      {"uds 27 01",
       1,
       {},
       {"passthru: negative answer to service 27: serviceNotSupported (0x11)\n"}},
      {"--device NOXA32_WL_VE uds 10 03", 0, {"  positive answer: 50 03 00 32 01 F4"}, {}},
      {"demo --pid 0C --pid 0D",
       0,
       {"  engine speed: 1234 rpm", "  vehicle speed: 57 km/h", "demo passed"},
       {}},
      {"--device NOXA32_WL_VE demo", 0, {"  engine speed: 1726 rpm", "demo passed"}, {}},
      {"send 7E0 01 0D", 0, {"ISO15765 7E8 410D39 -"}, {"PassThruWriteMsgs"}},
      {"--device NOXA32_WL_VE send 7E0 01 0C", 0, {"ISO15765 7E8 410C1AF8 -"}, {}},
      {"--device NOXA32_WL_VE files ls", 1, {}, {"passthru: files: the adapter keeps no files"}},
      // A device where 04.04 hosts look runs in the 04.04 form.
      {"--device BelvraPassThru demo",
       0,
       {"  firmware 1.0, driver 1.0, API 04.04", "  engine speed: 1726 rpm", "demo passed"},
       {"libSimPassThru.so (04.04)",
        "transport                          the library's own choice"}},
      {"--driver '" NOXA_SIM_PASSTHRU_LIBRARY "' --api 0404 info",
       0,
       {"  battery voltage: 12.500 V"},
       {"PassThruIoctl(READ_VBATT)          STATUS_NOERROR"}},
      {"--device BelvraPassThru --transport udp info",
       1,
       {},
       {"passthru: --transport: only NOXA32_WL_0404 takes a transport in its device name\n"}},
      {"--device BelvraPassThru files ls",
       1,
       {},
       {"passthru: KovReadRecordFileList: ERR_NOT_SUPPORTED"}},
      {"--device NOPE info",
       1,
       {},
       {"passthru: no pass-thru device NOPE is registered (registered: BelvraPassThru, "
        "NOXA32_WL, NOXA32_WL_VE); give --driver PATH, or run passthru register\n"}},
      {"--driver '" NOXA_DRIVER_LIBRARY "' --timeout 300 uds 3E 80",
       1,
       {},
       {"passthru: no answer within 300 ms\n"}},
      {"--transport pigeon info", 2, {}, {"--transport: pigeon not in {serial,tcp,udp,usb}"}},
      {"config set DATA_RATE=500000 loopback=0",
       0,
       {},
       {"PassThruIoctl(SET_CONFIG)          STATUS_NOERROR\n"}},
      // The driver answers GET_CONFIG without values.
      {"config get DATA_RATE",
       1,
       {},
       {"DATA_RATE                          not answered: the library left the value as it "
        "was\n"}},
      {"config set FOO=1", 1, {}, {"passthru: config: no such parameter: FOO\n"}},
      {"config set DATA_RATE", 1, {}, {"passthru: config set: each parameter is NAME=VALUE"}},
      {"devices",
       0,
       {"KEY\tNAME\tVENDOR\tAPI\tPROTOCOLS\tLIBRARY\n",
        "NOXA32_WL\tNOXA32_WL\t-\tolder\t-\t" NOXA_DRIVER_LIBRARY "\n",
        "BelvraPassThru\tBelvraPassThru\t-\t04.04\t-\t" NOXA_SIM_PASSTHRU_LIBRARY "\n"},
       {}},
      {"obd", 2, {}, {"PID is required"}},
      {"uds 22 1", 1, {}, {"passthru: uds: DATA takes hex bytes"}},
  };
  for (const auto& c : cases) RunCase(c);
}

// The same subcommands through the 04.04 library, registered where 04.04 hosts look: its own
// open, versions, battery ioctl and channel filters, against the same simulated VCI.
TEST_F(PassthruProgram, TheSubcommandsRunThroughThe0404Library) {
  std::ofstream(folder_ / "passthru" / "NOXA32_WL_0404.json")
      << "{\"NAME\": \"NOXA32_WL_0404\", \"FUNCTION_LIB\": \"" NOXA_0404_LIBRARY "\"}";
  ASSERT_TRUE(sim_->Start(settings_.Tcp(), kScenario));
  const Case cases[] = {
      {"--api 0404 info",
       0,
       {"  firmware 2.10, driver ", ", API 04.04", "  battery voltage: 12.600 V"},
       {"registered device                  NOXA32_WL_0404", "libNOXA32_WL_0404.so (04.04)"}},
      {"--device NOXA32_WL_0404 demo --pid 0C --pid 0D",
       0,
       {"  engine speed: 1234 rpm", "  vehicle speed: 57 km/h", "demo passed"},
       {"PassThruConnect(ISO15765)          STATUS_NOERROR"}},
      {"--api 0404 obd --id 7E0 05", 0, {"  coolant temperature: 88 C"}, {}},
      {"--api 0404 uds 22 12 34",
       1,
       {"  negative answer to service 22: requestOutOfRange (0x31)"},
       {"passthru: negative answer to service 22: requestOutOfRange (0x31)\n"}},
      {"--api 0404 files ls", 1, {}, {"passthru: KovReadRecordFileList: ERR_NOT_SUPPORTED"}},
      {"--api 0404 --device NOXA32_WL info",
       1,
       {},
       {"libNOXA32_WL.so has the older argument form, not 04.04; give --api older\n"}},
  };
  for (const auto& c : cases) RunCase(c);
}

TEST_F(PassthruProgram, RegisterWritesWhatHostsReadAndUnregisterRemovesIt) {
  const fs::path lib = folder_ / "lib", registered = folder_ / "passthru",
                 own = folder_ / "devices";
  fs::create_directories(lib);
  for (const char* name : {"libNOXA32_WL_0404.so", "libNOXA32_WL.so", "libNOXA32_WL_VE.so"}) {
    std::ofstream(lib / name) << "";
  }
  fs::remove(own / "NOXA32_WL_VE.json");
  // Where an earlier install put the older form, beside the 04.04 devices.
  fs::copy_file(own / "NOXA32_WL.json", registered / "NOXA32_WL.json");

  Result r = Run("register --library-dir lib");
  ASSERT_EQ(r.status, 0) << Describe(r);
  const auto read = [](const fs::path& file) {
    std::ifstream in(file);
    return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  };
  const nlohmann::json device = read(registered / "NOXA32_WL_0404.json");
  EXPECT_EQ(device["NAME"], "NOXA32_WL_0404");
  EXPECT_EQ(device["VENDOR"], "NOXA");
  EXPECT_EQ(device["FUNCTION_LIB"], (lib / "libNOXA32_WL_0404.so").string());
  EXPECT_EQ(device["API_VERSION"], "04.04");
  EXPECT_EQ(device["CONFIG_APP"], fs::canonical(NOXA_PASSTHRU_PROGRAM).string());
  EXPECT_EQ(device["PROTOCOLS_SUPPORTED"], "CAN:1,ISO15765:1,ISO9141:1,ISO14230:1");
  EXPECT_EQ(device["TRANSPORT"], "auto");
  for (const char* p : {"CAN", "ISO15765", "ISO9141", "ISO14230"}) EXPECT_EQ(device[p], true) << p;
  for (const char* p :
       {"J1850VPW", "J1850PWM", "SCI_A_ENGINE", "SCI_A_TRANS", "SCI_B_ENGINE", "SCI_B_TRANS"}) {
    EXPECT_EQ(device[p], false) << p;
  }
  EXPECT_FALSE(fs::exists(registered / "NOXA32_WL.json")) << "no older form where hosts look";
  EXPECT_TRUE(fs::exists(registered / "BelvraPassThru.json")) << "another maker's device stays";
  EXPECT_EQ(read(own / "NOXA32_WL.json")["FUNCTION_LIB"], (lib / "libNOXA32_WL.so").string());
  EXPECT_EQ(read(own / "NOXA32_WL_VE.json")["FUNCTION_LIB"], (lib / "libNOXA32_WL_VE.so").string());
  // A device picker's view of it: the protocols offered, each form where it stands.
  r = Run("devices");
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_NE(
      r.out.find("NOXA32_WL_0404\tNOXA32_WL_0404\tNOXA\t04.04\tCAN,ISO15765,ISO9141,ISO14230\t" +
                 (lib / "libNOXA32_WL_0404.so").string() + "\n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("NOXA32_WL_VE\tNOXA32_WL_VE\tNOXA\tolder\t-\t"), std::string::npos) << r.out;

  // The same registration for regedit, with both views of a 64-bit Windows.
  r =
      Run("register --reg-file noxa.reg --machine 64 --library-dir 'C:\\NOXA\\bin' "
          "--library64 'C:\\NOXA\\bin\\x64\\NOXA32_WL_0404.dll' --transport serial");
  ASSERT_EQ(r.status, 0) << Describe(r);
  const std::string bytes = ReadText(folder_ / "noxa.reg");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << "UTF-16LE with its byte order mark";
  std::string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i];  // the paths are ASCII
  const std::string expected[] = {
      "Windows Registry Editor Version 5.00\r\n",
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\PassThruSupport.04.04\\NOXA32_WL]\r\n",
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\PassThruSupport.04.04\\NOXA32_WL_VE]\r\n",
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\PassThruSupport.04.04\\NOXA32_WL_0404]\r\n",
      "\"FunctionLibrary\"=\"C:\\\\NOXA\\\\bin\\\\x64\\\\NOXA32_WL_0404.dll\"\r\n",
      "\"ISO15765\"=dword:00000001\r\n",
      "\"J1850PWM\"=dword:00000000\r\n",
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\PassThruSupport.04.04\\NOXA32_WL_0404]\r\n",
      "\"FunctionLibrary\"=\"C:\\\\NOXA\\\\bin\\\\NOXA32_WL_0404.dll\"\r\n",
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Noxa\\PassThru\\NOXA32_WL]\r\n",
      "\"FunctionLibrary\"=\"C:\\\\NOXA\\\\bin\\\\NOXA32_WL.dll\"\r\n",
  };
  EXPECT_NE(text.find("\"Transport\"=\"serial\"\r\n"), std::string::npos) << text;
  size_t at = 0;
  for (const std::string& line : expected) {
    const size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << "in order: " << line << "\n" << text;
    if (found != std::string::npos) at = found + line.size();
  }

  r = Run("unregister --library-dir lib");
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_FALSE(fs::exists(registered / "NOXA32_WL_0404.json"));
  EXPECT_FALSE(fs::exists(own / "NOXA32_WL.json"));
  EXPECT_TRUE(fs::exists(registered / "BelvraPassThru.json"));
  EXPECT_EQ(Run("unregister").status, 0) << "nothing left to remove";

  // A folder that cannot be made: the key that was not written is named, and no success told.
  setenv("NOXA_PASSTHRU_DIR", "/proc/self/no-such-folder", 1);
  r = Run("register --library-dir lib");
  setenv("NOXA_PASSTHRU_DIR", registered.c_str(), 1);
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_NE(
      r.err.find("passthru: cannot write HKLM\\SOFTWARE\\PassThruSupport.04.04\\NOXA32_WL_0404"),
      std::string::npos)
      << Describe(r);

  r = Run("register --library-dir nowhere");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nowhere/libNOXA32_WL_0404.so; give --library PATH or --library-dir DIR"),
            std::string::npos)
      << Describe(r);
}

TEST_F(PassthruProgram, TheTransportOptionReachesTheDriver) {
  ASSERT_TRUE(sim_->StartOnUdp(settings_.udp_port, "", kScenario)) << sim_->Log();
  const Result r = Run("--transport udp obd 0C");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_NE(r.err.find("KovSetVCICommType(3, UDP)          stored"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("  engine speed: 1234 rpm"), std::string::npos) << r.out;

  // The 04.04 library: the transport that register writes, then the one --transport names over
  // another registered one.
  Result registered = Run("register --library '" NOXA_0404_LIBRARY "' --transport udp");
  ASSERT_EQ(registered.status, 0) << Describe(registered);
  const Result by_registration = Run("--api 0404 obd 0C");
  EXPECT_EQ(by_registration.status, 0) << Describe(by_registration);
  EXPECT_NE(by_registration.out.find("  engine speed: 1234 rpm"), std::string::npos)
      << by_registration.out;
  registered = Run("register --library '" NOXA_0404_LIBRARY "' --transport tcp");
  ASSERT_EQ(registered.status, 0) << Describe(registered);
  const Result by_name = Run("--api 0404 --transport udp obd 0C");
  EXPECT_EQ(by_name.status, 0) << Describe(by_name);
  EXPECT_NE(by_name.err.find("transport                          "
                             "PassThruOpen(\"NOXA32_WL_0404:udp\")"),
            std::string::npos)
      << by_name.err;
  EXPECT_NE(by_name.out.find("  engine speed: 1234 rpm"), std::string::npos) << by_name.out;
  EXPECT_EQ(Run("register --transport pigeon").status, 2);
}

TEST_F(PassthruProgram, OnABusyBusEachCommandPrintsExactlyItsAnswer) {
  // The engine speed broadcast from the answering unit's own identifier, many times a second.
  ASSERT_TRUE(sim_->Start(settings_.Tcp(), kScenario + "vehicle traffic 200\n"));
  Result r = Run("send 7E0 01 0D");
  EXPECT_EQ(r.status, 0) << Describe(r);
  ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
  EXPECT_NE(r.out.find(" ISO15765 7E8 410D39 -"), std::string::npos) << r.out;

  r = Run("send 7E0#010D --all");
  EXPECT_EQ(r.status, 0) << Describe(r);
  ASSERT_GE(Lines(r.out).size(), 2u) << r.out;
  EXPECT_NE(Lines(r.out).back().find(" ISO15765 7E8 410D39 -"), std::string::npos) << r.out;
  for (std::size_t i = 0; i + 1 < Lines(r.out).size(); ++i) {
    EXPECT_TRUE(IsEngineSpeedLine(Lines(r.out)[i])) << r.out;
  }

  r = Run("obd 0C 0D 05");
  EXPECT_EQ(r.status, 0) << Describe(r);
  std::vector<std::string> details;
  for (const std::string& l : Lines(r.out)) {
    if (l.rfind("  ", 0) == 0) details.push_back(l);
  }
  EXPECT_EQ(details,
            (std::vector<std::string>{"  engine speed: 1234 rpm", "  vehicle speed: 57 km/h",
                                      "  coolant temperature: 88 C"}))
      << r.out;

  r = Run("obd 0D --all");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_NE(r.out.find("  traffic: ISO15765 7E8 410C1348 -\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  vehicle speed: 57 km/h\n"), std::string::npos) << r.out;

  r = Run("uds 22 F1 90");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.out.find("traffic"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  positive answer: 62 F1 90"), std::string::npos) << r.out;
}

TEST_F(PassthruProgram, UdsWaitsOnThroughPendingAnswers) {
  // Each pending answer starts the patience again: the answer comes after three times it.
  ASSERT_TRUE(sim_->Start(settings_.Tcp(), kScenario + "vehicle pending 2\n"));
  const Result r = Run("--timeout 300 uds 10 03");
  EXPECT_EQ(r.status, 0) << Describe(r);
  const std::string pending =
      "  negative answer to service 10: requestCorrectlyReceived-ResponsePending (0x78)\n";
  EXPECT_NE(r.out.find(pending + pending + "  positive answer: 50 03 00 32 01 F4\n"),
            std::string::npos)
      << r.out;
}

TEST_F(PassthruProgram, MonitorPrintsALinePerMessageOrJsonAndEndsOnCtrlC) {
  ASSERT_TRUE(sim_->Start(settings_.Tcp(), kScenario + "vehicle traffic 50\n"));
  Result r = Run("monitor --count 5");
  ASSERT_EQ(r.status, 0) << Describe(r);
  ASSERT_EQ(Lines(r.out).size(), 5u) << r.out;
  for (const std::string& l : Lines(r.out)) EXPECT_TRUE(IsEngineSpeedLine(l)) << l;
  EXPECT_NE(r.err.find("5 messages in"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("PassThruStartMsgFilter(pass all)   STATUS_NOERROR"), std::string::npos);

  r = Run("monitor --count 3 --json");
  ASSERT_EQ(r.status, 0) << Describe(r);
  const std::vector<std::string> objects = Lines(r.out);
  ASSERT_EQ(objects.size(), 4u) << r.out;
  double last_time = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto message = nlohmann::json::parse(objects[i]);
    EXPECT_EQ(message.at("protocol"), "ISO15765");
    EXPECT_EQ(message.at("id"), 0x7E8);
    EXPECT_EQ(message.at("data"), "410C1348");
    EXPECT_TRUE(message.at("rx_status").empty());
    EXPECT_GE(message.at("time").get<double>(), last_time);
    last_time = message.at("time").get<double>();
  }
  const auto summary = nlohmann::json::parse(objects[3]).at("summary");
  EXPECT_EQ(summary.at("messages"), 3);
  EXPECT_EQ(summary.at("errors"), 0);

  // A filter that passes another identifier only, in both forms: nothing within the duration.
  for (const char* filter : {"--mask FFFFFFFF --pattern 000007E9", "7E9:7FF"}) {
    r = Run(std::string("monitor --duration 0.5 ") + filter);
    EXPECT_EQ(r.status, 0) << Describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("0 messages in"), std::string::npos) << r.err;
  }
  r = Run("monitor --count 2 7E8:7F8");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(Lines(r.out).size(), 2u) << r.out;

  // Until Ctrl-C: interrupted once messages come.
  r = RunInterrupted("monitor", [](const Result& so_far) { return Lines(so_far.out).size() >= 2; });
  EXPECT_EQ(r.status, 0) << Describe(r);
  const std::string& steps = r.err;
  EXPECT_NE(steps.find("summary "), std::string::npos) << steps;
  EXPECT_NE(steps.find("PassThruClose                      STATUS_NOERROR"), std::string::npos);
  for (const std::string& l : Lines(r.out)) EXPECT_TRUE(IsEngineSpeedLine(l)) << l;
}

TEST_F(PassthruProgram, FilesGoToTheVciAndBackAndBadOnesAreRefusedBeforeAnyTransfer) {
  ASSERT_TRUE(sim_->Start(settings_.Tcp(), kScenario + "record-list 52 31 00 52 32 00\n"));
  std::string bytes(12000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
  std::ofstream(folder_ / "data.bin", std::ios::binary) << bytes;

  // The progress on standard error among the steps; the lines of the transfer's own name.
  const auto progress_of = [](const Result& result, const std::string& what) {
    std::vector<std::string> lines;
    for (const std::string& l : Lines(result.err)) {
      if (l.rfind(what + ": ", 0) == 0) lines.push_back(l);
    }
    return lines;
  };
  Result r = Run("files put data.bin DATA.BIN");
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.out, "");
  // Not a terminal: plain lines, the last one the whole.
  const std::vector<std::string> progress = progress_of(r, "put DATA.BIN");
  ASSERT_FALSE(progress.empty()) << r.err;
  for (const std::string& l : progress) {
    EXPECT_TRUE(IsProgressLine(l, "put DATA.BIN", bytes.size())) << l;
  }
  EXPECT_EQ(progress.back(), "put DATA.BIN: 12000 of 12000 bytes (100%)");

  r = Run("files get DATA.BIN back.bin");
  ASSERT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(progress_of(r, "get DATA.BIN").back(), "get DATA.BIN: 12000 of 12000 bytes (100%)");
  EXPECT_EQ(ReadText(folder_ / "back.bin"), bytes);

  r = Run("files ls");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(r.out, "R1\nR2\n");
  r = Run("files rm --all");
  EXPECT_EQ(r.status, 0) << Describe(r);
  r = Run("files ls");
  EXPECT_EQ(r.out, "");

  // Nothing is written for a file the VCI does not have.
  r = Run("files get NOPE.BIN");
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_NE(r.err.find("passthru: files: the VCI has no file NOPE.BIN"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_ / "NOPE.BIN"));
  EXPECT_FALSE(fs::exists(folder_ / "NOPE.BIN.part"));

  // Refused before the library is even loaded: a missing file, an oversize one (sparse, one
  // byte more than the size word carries) and a name longer than the 25 bytes it goes in.
  std::ofstream(folder_ / "big.bin").close();
  fs::resize_file(folder_ / "big.bin", uint64_t{1} << 32);
  const struct {
    const char* arguments;
    const char* reason;
  } refused[] = {
      {"files put missing.bin", "passthru: files: cannot read missing.bin: no such file\n"},
      {"files put big.bin",
       "passthru: files: big.bin has 4294967296 bytes, more than the 4294967295 a transfer "
       "carries\n"},
      {"files put data.bin ABCDEFGHIJKLMNOPQRSTUVWXYZ",
       "passthru: files: the VCI's file name ABCDEFGHIJKLMNOPQRSTUVWXYZ is longer than 25 "
       "characters\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.arguments);
    r = Run(c.arguments);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.reason);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace integration

namespace integration {
namespace {

TEST_F(PassthruProgram, CtrlCDuringATransferLeavesBothSidesAsTheyWere) {
  // The VCI's old copy, answers to each chunk sent 40 ms late and chunks to the PC 10 ms apart:
  // a transfer long enough to be interrupted midway.
  ASSERT_TRUE(sim_->Start(settings_.Tcp(), kScenario +
                                               "file DATA.BIN 7 01 02 03\nfault 0x1202 late 40\n"
                                               "chunk-pace 10\n"));
  std::string bytes(200000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 251);
  std::ofstream(folder_ / "data.bin", std::ios::binary) << bytes;
  // Two progress lines: a fifth of the transfer gone.
  const auto midway = [](const Result& so_far) {
    const std::vector<std::string> lines = Lines(so_far.err);
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
             return l.find(" of 200000 bytes") != std::string::npos;
           }) >= 2;
  };

  Result r = Run("files put data.bin DATA.BIN");
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_NE(r.err.find("passthru: files: the VCI has a file DATA.BIN already (3 bytes): give "
                       "--force to replace it\n"),
            std::string::npos)
      << r.err;

  // An interrupted transfer fails with its reason and closes the device.
  const auto ended_cleanly = [](const Result& result, const std::string& reason) {
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("passthru: files: interrupted: " + reason + "\n"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("PassThruClose                      STATUS_NOERROR"),
              std::string::npos)
        << result.err;
  };
  r = RunInterrupted("files put --force data.bin DATA.BIN", midway);
  ended_cleanly(r, "DATA.BIN was not stored on the VCI, which keeps what it had");
  EXPECT_EQ(r.err.find("KovSendFileClose"), std::string::npos) << r.err;
  r = Run("files get DATA.BIN old.bin");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_EQ(ReadText(folder_ / "old.bin"), std::string("\x01\x02\x03"));

  // Whole, then fetched back over a local file that an interrupted get leaves alone.
  r = Run("files put --force data.bin DATA.BIN");
  ASSERT_EQ(r.status, 0) << Describe(r);
  r = RunInterrupted("files get DATA.BIN old.bin", midway);
  ended_cleanly(r, "the part received is removed, old.bin left as it was");
  EXPECT_TRUE(ReadText(folder_ / "old.bin") == "\x01\x02\x03");
  EXPECT_FALSE(fs::exists(folder_ / "old.bin.part"));
  r = Run("files get DATA.BIN new.bin");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_TRUE(ReadText(folder_ / "new.bin") == bytes);
}

}  // namespace
}  // namespace integration

namespace integration {
namespace {

TEST_F(PassthruProgram, AFailedCallShowsTheDriversNewestLogLineBesideItsStatus) {
  // Another program holds the driver's port: the open fails, and the cause is the driver's log.
  ASSERT_TRUE(platform::SocketStartup());
  platform::AsyncSocket holder;
  ASSERT_TRUE(holder.Create(settings_.tcp_port, platform::AsyncSocket::Type::kStream, 0));
  ASSERT_TRUE(holder.Listen(1));
  const Result r = Run("info");
  EXPECT_EQ(r.status, 1) << Describe(r);
  const std::string cause = "/300008/300003/m_pSeverSock->Create Error.Error Code = 10048";
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("PassThruOpen                       ERR_DEVICE_NOT_CONNECTED (0x8)\n"
                       "  last error:                      Error Not Define\n"
                       "  driver log:                      "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(cause + "\n"), std::string::npos) << r.err;
  // The reason's one line says it too.
  EXPECT_NE(Lines(r.err).back().find("; driver log: "), std::string::npos) << r.err;
  EXPECT_NE(Lines(r.err).back().find(cause), std::string::npos) << r.err;
}

}  // namespace
}  // namespace integration

namespace integration {
namespace {

TEST_F(PassthruProgram, MonitorsCandumpLogFormReadsBackWithCanUtils) {
  int found = std::system("command -v log2asc >/dev/null 2>&1");
  if (found != 0) GTEST_SKIP() << "log2asc is missing (scripts/setup installs can-utils)";
  ASSERT_TRUE(sim_->Start(settings_.Tcp(), kScenario + "vehicle traffic 50\n"));
  const uint64_t before_us = platform::UnixTimeUs();
  Result r = Run("monitor --format candump --count 4");
  ASSERT_EQ(r.status, 0) << Describe(r);
  ASSERT_EQ(Lines(r.out).size(), 4u) << r.out;
  std::ofstream(folder_ / "session.log") << r.out;
  // can-utils' own reader of the form: each frame back with its identifier, length and bytes,
  // times relative to the first one.
  const std::string converted = folder_.string() + "/session.asc";
  ASSERT_EQ(
      std::system(("log2asc -I '" + folder_.string() + "/session.log' -O '" + converted + "' noxa0")
                      .c_str()),
      0);
  std::vector<std::string> frames;
  for (const std::string& l : Lines(ReadText(converted))) {
    if (l.find(" Rx ") != std::string::npos) frames.push_back(l.substr(l.find(" 1 ")));
  }
  EXPECT_EQ(frames, std::vector<std::string>(4, " 1  7E8             Rx   d 4 41 0C 13 48"))
      << ReadText(converted);
  // The times are the calendar's, in order.
  unsigned long long seconds = 0, micros = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "(%llu.%llu) noxa0 ", &seconds, &micros), 2) << r.out;
  EXPECT_GE(seconds * 1000000 + micros, before_us - before_us % 1000000);

  r = Run("monitor --format candump-spaced -t d --count 2");
  ASSERT_EQ(r.status, 0) << Describe(r);
  ASSERT_EQ(Lines(r.out).size(), 2u) << r.out;
  EXPECT_EQ(Lines(r.out)[0], " (0.000000)  noxa0  7E8   [4]  41 0C 13 48");
  EXPECT_EQ(Lines(r.out)[1].substr(Lines(r.out)[1].find(')')), ")  noxa0  7E8   [4]  41 0C 13 48");

  r = Run("monitor --format candump --protocol iso9141 --count 1");
  EXPECT_EQ(r.status, 1) << Describe(r);
  EXPECT_EQ(r.err, "passthru: monitor: the candump forms are for CAN and ISO 15765\n");
}

}  // namespace
}  // namespace integration

namespace integration {
namespace {

TEST_F(PassthruProgram, MonitorOnAQuietBusWritesNothingToTheDriversLog) {
  ASSERT_TRUE(sim_->Start(settings_.Tcp(), kScenario));
  const fs::path log = fs::path(settings_.DriveC()) / "qvci" / "vcilog.txt";
  const std::size_t before = Lines(ReadText(log)).size();
  const Result r = Run("monitor --duration 2.5");
  EXPECT_EQ(r.status, 0) << Describe(r);
  EXPECT_NE(r.err.find("0 messages in"), std::string::npos) << r.err;
  const std::vector<std::string> lines = Lines(ReadText(log));
  EXPECT_EQ(lines.size(), before) << ReadText(log);
}

}  // namespace
}  // namespace integration

namespace integration {
namespace {

TEST_F(PassthruProgram, EveryProgramsExitStatusesAndVersion) {
  // 0 success, 1 failure, 2 a wrong command line; --version on each, its data on stdout.
  std::ofstream(folder_ / "no-log.txt") << "not a log\n";
  const struct {
    const char* program;
    const char* arguments;
    int status;
    const char* out;  // the whole of standard output, or null for any
    const char* err;  // standard error contains it
  } cases[] = {
      {NOXA_PASSTHRU_PROGRAM, "--version", 0, "passthru " NOXA_VERSION "\n", ""},
      {VCI_SIM_PROGRAM, "--version", 0, "vci-sim " NOXA_VERSION "\n", ""},
      {NOXA_ADAPTER_LOG_PROGRAM, "--version", 0, "adapter-log " NOXA_VERSION "\n", ""},
      {NOXA_PASSTHRU_PROGRAM, "frobnicate", 2, "",
       "passthru: unknown subcommand frobnicate (the subcommands: info, monitor, "},
      {NOXA_PASSTHRU_PROGRAM, "files frob", 2, "", "passthru files: unknown subcommand frob"},
      {NOXA_PASSTHRU_PROGRAM, "", 2, "", "A subcommand is required"},
      {NOXA_PASSTHRU_PROGRAM, "info --bogus", 2, "", "--bogus"},
      {NOXA_PASSTHRU_PROGRAM, "adapter-log", 2, "", "FILE is required"},
      {NOXA_PASSTHRU_PROGRAM, "adapter-log no-log.txt", 1, "", "is not an adapter log file"},
      {NOXA_PASSTHRU_PROGRAM, "log missing.txt", 1, "", "passthru log: cannot open missing.txt"},
      {NOXA_PASSTHRU_PROGRAM, "--help", 0, nullptr, ""},
      {NOXA_ADAPTER_LOG_PROGRAM, "", 2, "", "usage: adapter-log FILE"},
      {NOXA_ADAPTER_LOG_PROGRAM, "a b", 2, "", "usage: adapter-log FILE"},
      {NOXA_ADAPTER_LOG_PROGRAM, "--bogus", 2, "", "usage: adapter-log FILE"},
      {NOXA_ADAPTER_LOG_PROGRAM, "no-log.txt", 1, "", "is not an adapter log file"},
      {NOXA_ADAPTER_LOG_PROGRAM, "missing.txt", 1, "", "adapter-log: cannot open missing.txt"},
      {VCI_SIM_PROGRAM, "--bogus", 2, "", "vci-sim: unknown option --bogus"},
      {VCI_SIM_PROGRAM, "--scenario missing.txt", 2, "", "missing.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.arguments);
    const Result r = RunProgram(c.program, c.arguments);
    EXPECT_EQ(r.status, c.status) << Describe(r);
    if (c.out != nullptr) {
      EXPECT_EQ(r.out, c.out) << Describe(r);
    }
    EXPECT_NE(r.err.find(c.err), std::string::npos) << Describe(r);
  }
}

}  // namespace
}  // namespace integration
