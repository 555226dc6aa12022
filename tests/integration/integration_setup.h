// What the integration tests share: a test's own folder and ports, put into the settings the driver
// reads when it loads; the vci-sim program run in the background; and the vehicle that the tests'
// scenarios set up, with the requests the tests write and what the vehicle answers to each.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "passthru/passthru.h"
#include "passthru_host/driver.h"

namespace integration {

// A fresh folder of the running test's own for this run, `name` and a suffix drawn here, under the
// test program's scratch folder, so that another run from the same build tree never meets it:
// removed when the test passed, named on the standard output when it failed.
std::string RunFolder(const std::string& name);

// The settings of one test: a fresh folder of its own for this run (RunFolder),
// with the drive c: (its marker folder made) and runtime folders in it, and the PC's ports free
// when asked (the VCI's UDP port is the one its socket got, see SimProcess::StartOnUdp).
struct TestSettings {
  std::string folder;
  uint16_t tcp_port = 0;
  uint16_t udp_port = 0;

  std::string DriveC() const { return folder + "/drive_c"; }
  // c:\Qvci\Temp, where the driver keeps its marker files.
  std::string MarkerFolder() const { return DriveC() + "/qvci/temp"; }
  // vci-sim's arguments for a VCI on TCP that connects to this test's port.
  std::string Tcp() const { return "--tcp 127.0.0.1:" + std::to_string(tcp_port); }
  // The device of the driver's serial port 1 (NOXA_COM1): a link to the line a test makes.
  std::string SerialDevice() const { return folder + "/com1"; }
  // The folder of USB device interfaces (NOXA_USB_ROOT).
  std::string UsbRoot() const { return folder + "/usb"; }
};

// Makes the settings of the test `name` and puts them into the environment (NOXA_DRIVE_C,
// NOXA_RUNTIME_DIR, the ports, NOXA_COM1, NOXA_USB_ROOT; no NOXA_UDP_PEER), where the driver reads
// them when it loads; so call it before loading the driver. Empty when no free port was found.
std::optional<TestSettings> MakeTestSettings(const std::string& name);

// The vci-sim program, started in the background and stopped by its process id. Its output
// (the transcript of every packet) goes to vci-sim.log in the folder, each start appending.
class SimProcess {
 public:
  explicit SimProcess(std::string folder) : folder_(std::move(folder)) {}
  ~SimProcess() { Stop(); }

  // Starts vci-sim with `arguments` and the scenario text `scenario`. Returns at once, before
  // the program is up.
  bool Start(const std::string& arguments, const std::string& scenario);
  // Starts vci-sim as the VCI on UDP, sending to the PC's port `pc_port` on 127.0.0.1, with
  // `arguments` more. Its own socket takes a port of the system's choosing, so that no test
  // beside this one can meet it; once the socket is up (UDP has no handshake: what the PC sends
  // before is lost) its address goes into NOXA_UDP_PEER, which a driver loaded from then on
  // reads. False when it did not come up within 10 s.
  bool StartOnUdp(uint16_t pc_port, const std::string& arguments, const std::string& scenario);
  // Asks the program to end (SIGINT) and waits up to 10 s until it has. Nothing when none runs.
  void Stop();
  std::string Log() const;
  // The first line the program printed, once it has (within 10 s); empty when it did not.
  std::string FirstLine() const;

 private:
  std::string folder_;
  std::string pid_;
};

// A test with settings of its own, the driver loaded on the test's thread with them, and a
// vci-sim for the test to start; the simulator's transcript is printed when the test failed.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const passthru_host::DriverApi& Api() const { return driver_.Api(); }
  std::string LastError() const { return passthru_host::LastErrorText(Api()); }

  TestSettings settings_;
  std::unique_ptr<SimProcess> sim_;
  passthru_host::Driver driver_;
};

// The vehicle of the tests' scenarios. Its answers come 200 ms after their requests, after the
// write's confirmation: the driver's wait for that confirmation drops any other packet.
inline constexpr const char* kVehicle =
    "vehicle rpm 1234\nvehicle speed 57\nvehicle coolant 88\nvehicle delay 200\n";

// An OBD-II request that the tests write, and what the vehicle above answers to it.
struct Request {
  uint8_t pid;
  std::array<uint8_t, 4> answer;  // service, PID, value bytes (0 where the answer is shorter)
  std::size_t answer_size;
};
inline constexpr std::array<Request, 3> kRequests{{
    {0x0C, {0x41, 0x0C, 0x13, 0x48}, 4},  // 1234 rpm in quarter turns: 0x1348
    {0x0D, {0x41, 0x0D, 57, 0}, 3},
    {0x05, {0x41, 0x05, 88 + 40, 0}, 3},
}};
// The CAN identifier in front of each message's data.
inline constexpr std::size_t kCanIdSize = 4;

// The ISO 15765 record of `request`, to the functional address 0x7DF.
PASSTHRU_MSG RequestRecord(const Request& request);
// The request of kRequests that `message` answers by its PID, or null when it answers none.
const Request* AnsweredRequest(const PASSTHRU_MSG& message);
// The bytes of the whole message that answers `request`, from 0x7E8, in Hex's form.
std::string AnswerText(const Request& request);

// "0C 41 FF": bytes in hex, separated by blanks.
std::string Hex(const uint8_t* bytes, std::size_t size);

}  // namespace integration
