// passthru info: the library's and the VCI's versions, the VCI's serial number and battery
// voltage, and the link test, each step with its status in words.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "messages.h"
#include "steps.h"

namespace passthru_tool {
namespace {

bool Is0404(const Common& common) { return common.Api().Form() == passthru_host::ApiForm::k0404; }

constexpr uint32_t kLinkTestSize = 64;
// Room for the longest text of the VCI, 4496 bytes, and a zero behind it.
constexpr std::size_t kFirmwareTextRoom = 4496;
constexpr std::size_t kVersionRoom = 256;
constexpr std::size_t kBatteryRoom = 4500;
constexpr std::size_t kSerialSize = 8;

// The text up to the first zero of `bytes` when it is all printable, else the bytes in hex.
std::string TextOrHex(const uint8_t* bytes, std::size_t size) {
  const std::size_t length = std::find(bytes, bytes + size, 0) - bytes;
  for (std::size_t i = 0; i < length; ++i) {
    if (std::isprint(bytes[i]) == 0) return Hex(bytes, size);
  }
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

bool ReadSerial(Common& common) {
  uint32_t serial[kSerialSize / sizeof(uint32_t)] = {};
  if (!common.Step("KovReadSerial", common.Api().KovReadSerial(serial))) return false;
  uint8_t bytes[kSerialSize];
  std::memcpy(bytes, serial, sizeof bytes);
  common.Detail("serial " + TextOrHex(bytes, sizeof bytes));
  return true;
}

bool ReadBattery(Common& common) {
  uint8_t answer[kBatteryRoom + 1] = {};
  if (!common.Step("KovReadVBatt", common.Api().KovReadVBatt(answer))) return false;
  const std::string text = TextOrHex(answer, kBatteryRoom);
  // The adapter answers without measuring: its buffer stays as it was. The VCI answers volts as
  // a bare number.
  const bool number = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos;
  common.Detail(text.empty() ? "battery voltage: none answered"
                             : "battery voltage: " + text + (number ? " V" : ""));
  return true;
}

// A 04.04 library measures the battery through its ioctl, in millivolts.
bool ReadBattery0404(Common& common) {
  uint32_t millivolts = 0;
  if (!common.Step(
          "PassThruIoctl(READ_VBATT)",
          common.Api().PassThruIoctl(common.DeviceId(), READ_VBATT, nullptr, &millivolts))) {
    return false;
  }
  char text[48];
  std::snprintf(text, sizeof text, "battery voltage: %u.%03u V", millivolts / 1000,
                millivolts % 1000);
  common.Detail(text);
  return true;
}

int RunInfo(Common& common) {
  if (!common.Open()) return common.Fail();
  std::string reason;
  const auto keep = [&](bool ok) {
    if (!ok && reason.empty()) reason = common.Reason();
  };
  keep(ReadVersions(common));
  if (Is0404(common)) {
    // The serial number and the link test are the older form's vendor functions.
    keep(ReadBattery0404(common));
  } else {
    keep(ReadSerial(common));
    keep(ReadBattery(common));
  }
  keep(LinkTest(common));
  keep(common.Close());
  return reason.empty() ? 0 : common.Fail(reason);
}

}  // namespace

bool ReadVersions(Common& common) {
  char firmware[kVersionRoom] = {};
  char dll[kVersionRoom] = {};
  char api[kVersionRoom] = {};
  const bool ok =
      common.Step("PassThruReadVersion", common.Api().PassThruReadVersion(firmware, dll, api));
  if (ok) {
    firmware[kVersionRoom - 1] = dll[kVersionRoom - 1] = api[kVersionRoom - 1] = '\0';
    // The adapter answers without filling them in.
    common.Detail(*firmware == '\0' && *dll == '\0' && *api == '\0'
                      ? std::string("no version texts answered")
                      : std::string("firmware ") + firmware + ", driver " + dll + ", API " + api);
  }
  if (Is0404(common)) return ok;
  char text[kFirmwareTextRoom + 1] = {};
  float number = 0;
  if (common.Step("KovFWVersion", common.Api().KovFWVersion(text, &number))) {
    text[kFirmwareTextRoom] = '\0';
    // The number as well only where it tells more than the text.
    char value[32];
    std::snprintf(value, sizeof value, "%.2f", static_cast<double>(number));
    common.Detail(std::string("VCI firmware ") + text +
                  (std::strcmp(text, value) == 0 ? "" : std::string(" (number ") + value + ")"));
  }
  return ok;
}

bool LinkTest(Common& common) {
  if (Is0404(common)) {
    common.Note("KovVciCommTest", "not called: a 04.04 library has no link test");
    return true;
  }
  if (!common.Step("KovVciCommTest", common.Api().KovVciCommTest(kLinkTestSize))) return false;
  if (common.IsAdapter()) common.Detail("the adapter answers the link test without a VCI");
  return true;
}

void AddInfoCommand(CLI::App& app, Common& common) {
  CLI::App* info = app.add_subcommand(
      "info", "the versions, the VCI's firmware, serial number and battery voltage, the link test");
  info->callback([&common] { common.exit_status = RunInfo(common); });
}

}  // namespace passthru_tool
