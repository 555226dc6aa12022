// What every subcommand of passthru shares: the common options, the library they name loaded
// and its device opened over the transport asked for, connections, and the lines that show each
// step with its status in words.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "passthru_host/driver.h"
#include "passthru_host/host_api.h"

namespace passthru_tool {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A transform that takes a hex number of at most `max` ("7E0", "0x7e0") and hands it on as a
// decimal one, so that the option stores the number (its type name is the caller's: "HEX").
CLI::Validator HexNumber(uint32_t max);

// Adds --from, the answering CAN identifier, to `command`: none unless given, for the
// identifiers that follow from the request's (AnswerMatcher).
void AddAnswerIdOption(CLI::App& command, std::optional<uint32_t>& answer_id);
// Adds --id (the request's CAN identifier, by default `request_default`) and --from to
// `command`.
void AddCanIdOptions(CLI::App& command, uint32_t& request_id, std::optional<uint32_t>& answer_id,
                     const char* request_default);

// Adds --protocol to `command`, a name of ProtocolsByName, stored in `protocol_id`.
void AddProtocolOption(CLI::App& command, uint32_t& protocol_id);

class Common {
 public:
  Common() = default;
  ~Common();
  Common(const Common&) = delete;
  Common& operator=(const Common&) = delete;

  // Adds --driver, --device, --api, --transport and --timeout to `app` (and so to every
  // subcommand).
  void AddOptions(CLI::App& app);

  // Loads the library (--driver, else the registered device --device) in its argument form,
  // stores the transport (older form) and opens the device, printing each step. False, with the
  // reason in Reason(), when one failed; whatever was loaded is unloaded again then.
  bool Open();
  // Closes the device and unloads the library, printing the close. False when the close failed.
  bool Close();

  // The loaded library's functions, in either argument form; only while loaded.
  passthru_host::HostApi& Api() const { return *api_; }
  // Whether the loaded library is the adapter: only it has the second name of the write.
  bool IsAdapter() const { return api_->IsAdapter(); }
  // The device id of the open device.
  uint32_t DeviceId() const { return device_id_; }
  // The answer patience of --timeout, in ms.
  uint32_t TimeoutMs() const { return timeout_ms_; }

  // Connects `protocol_id` (a step line); false, the reason kept, when it failed.
  bool Connect(uint32_t protocol_id, uint32_t* channel);
  // The run of a command on one channel: opens the device, runs `before` (when given), connects
  // `protocol_id` unless `before` failed, runs `body` on the channel, disconnects and closes,
  // each a step. Returns the exit status, 0 when every step held; otherwise the first reason is
  // printed (Fail). `before` and `body` report a failure by returning false with the reason
  // kept (a failed Step, or SetReason).
  int RunOnChannel(uint32_t protocol_id, const std::function<bool(uint32_t channel)>& body,
                   const std::function<bool()>& before = {});
  // The protocol of the last connect.
  uint32_t Protocol() const { return protocol_id_; }
  bool Disconnect(uint32_t channel);

  // Prints the step `what` with `status` in words; when it failed, the last error text and the
  // newest line that the driver wrote to its error log since the open. True for
  // STATUS_NOERROR; otherwise the reason is kept for Fail.
  bool Step(const std::string& what, uint32_t status);
  // A step line with a text of its own in place of a status.
  void Note(const std::string& what, const std::string& text);
  // A line of what a step found, the command's data, on standard output ("  engine speed:
  // 1234 rpm"); the steps themselves go to standard error.
  void Detail(const std::string& text);

  // Prints "passthru: REASON" (the reason kept by the failed step when `reason` is empty) on
  // standard error and returns kExitFailure.
  int Fail(const std::string& reason = {});
  const std::string& Reason() const { return reason_; }
  void SetReason(std::string reason) { reason_ = std::move(reason); }

  // What main returns: set by the subcommand that ran.
  int exit_status = 0;

 private:
  bool LoadLibrary();

  void Unload();

  std::string driver_path_;
  std::string device_name_;  // empty: NOXA32_WL, or NOXA32_WL_0404 with --api 0404
  std::string api_name_;     // empty: the form of where the device is registered
  std::string transport_ = "tcp";
  CLI::Option* transport_option_ = nullptr;
  std::string registered_device_;  // the registered device loaded; empty for --driver
  uint32_t timeout_ms_ = 5000;

  std::unique_ptr<passthru_host::HostApi> api_;
  bool loaded_ = false;
  bool open_ = false;
  uint32_t device_id_ = 0;
  uint32_t protocol_id_ = 0;
  uint64_t log_mark_ = 0;  // the driver's error log's size at the open
  std::string reason_;
};

}  // namespace passthru_tool
