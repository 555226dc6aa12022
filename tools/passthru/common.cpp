#include "common.h"

#include <map>
#include <utility>

#include "driver_log_reader/log_file.h"
#include "messages.h"
#include "passthru_host/registered.h"
#include "passthru_host/registration.h"
#include "platform/text_encoding.h"

namespace passthru_tool {
namespace {

// The transports a host can ask for, as KovSetVCICommType takes them.
struct Transport {
  int16_t code;
  const char* step;
};
const std::map<std::string, Transport> kTransports{
    {"tcp", {2, "KovSetVCICommType(2, TCP)"}},
    {"serial", {1, "KovSetVCICommType(1, serial)"}},
    {"udp", {3, "KovSetVCICommType(3, UDP)"}},
    {"usb", {4, "KovSetVCICommType(4, USB)"}},
};

constexpr int kStepWidth = 34;

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

}  // namespace

CLI::Validator HexNumber(uint32_t max) {
  return CLI::Validator(
      [max](std::string& text) {
        const std::optional<uint32_t> value = ParseHexNumber(text, max);
        if (!value) return "not a hex number up to " + Hex32(max) + ": " + text;
        text = std::to_string(*value);
        return std::string();
      },
      "");
}

void AddAnswerIdOption(CLI::App& command, std::optional<uint32_t>& answer_id) {
  command
      .add_option_function<uint32_t>(
          "--from", [&answer_id](const uint32_t& id) { answer_id = id; },
          "the answering CAN identifier, in hex (default: the request's plus 8 for 7E0 to 7E7, "
          "7E8 to 7EF for 7DF, 18DAF1xx for 18DAxxF1 and 18DB33F1, else 7E8)")
      ->transform(HexNumber(kMax29BitId))
      ->type_name("HEX");
}

void AddCanIdOptions(CLI::App& command, uint32_t& request_id, std::optional<uint32_t>& answer_id,
                     const char* request_default) {
  command.add_option("--id", request_id, "the request's CAN identifier, in hex")
      ->transform(HexNumber(kMax29BitId))
      ->type_name("HEX")
      ->default_str(request_default);
  AddAnswerIdOption(command, answer_id);
}

void AddProtocolOption(CLI::App& command, uint32_t& protocol_id) {
  const auto& choices = ProtocolsByName();
  std::string listed;
  for (const auto& [name, id] : choices) listed += (listed.empty() ? "" : "|") + name;
  command.add_option("--protocol", protocol_id, "the protocol to connect: " + listed)
      ->transform(CLI::CheckedTransformer(choices, CLI::ignore_case).description(""))
      ->type_name("NAME")
      ->default_str(ProtocolName(protocol_id));
}

Common::~Common() {
  if (open_ || loaded_) Close();
}

void Common::AddOptions(CLI::App& app) {
  app.add_option("--driver", driver_path_,
                 "the library to load (libNOXA32_WL.so, NOXA32_WL.dll, the adapter); default: the "
                 "library of the registered device --device")
      ->type_name("PATH");
  app.add_option("--device", device_name_,
                 "the registered pass-thru device whose library to load: a 04.04 device where "
                 "diagnostic programs look (Windows: HKLM\\SOFTWARE\\PassThruSupport.04.04; "
                 "Linux: ~/.passthru/NAME.json, or NOXA_PASSTHRU_DIR), or one of the older form "
                 "below our own key (NOXA_DEVICE_KEY; Linux: NOXA_DEVICE_DIR)")
      ->type_name("NAME")
      ->default_str("NOXA32_WL, or NOXA32_WL_0404 with --api 0404");
  app.add_option("--api", api_name_,
                 "the argument form of the library's exports: older (the driver and the "
                 "adapter) or 0404 (SAE J2534-1 04.04, NOXA32_WL_0404); default: the form of "
                 "where the device is registered, older for --driver")
      ->check(CLI::IsMember({"older", "0404"}))
      ->type_name("FORM");
  std::vector<std::string> names;
  for (const auto& [name, transport] : kTransports) names.push_back(name);
  transport_option_ =
      app.add_option(
             "--transport", transport_,
             "tcp; serial (COM1, on Linux the device of NOXA_COM1); udp (NOXA_UDP_PEER names "
             "the VCI); usb (on Linux below NOXA_USB_ROOT). The 04.04 library NOXA32_WL_0404 "
             "takes it as the device name NOXA32_WL_0404:WORD of its open; without it, the "
             "registered one")
          ->check(CLI::IsMember(names))
          ->capture_default_str();
  app.add_option("--timeout", timeout_ms_, "how long to wait for an answer, in ms")
      ->type_name("MS")
      ->check(CLI::Range(1u, 600000u))
      ->capture_default_str();
}

bool Common::LoadLibrary() {
  using passthru_host::ApiForm;
  std::string path = driver_path_;
  ApiForm form = api_name_ == "0404" ? ApiForm::k0404 : ApiForm::kOlder;
  if (path.empty()) {
    const std::string name =
        !device_name_.empty()
            ? device_name_
            : (api_name_ == "0404" ? passthru_host::k0404Device : passthru_host::kDriverDevice);
    const auto devices = passthru_host::RegisteredDevices();
    const passthru_host::RegisteredDevice* device = passthru_host::FindDevice(devices, name);
    if (device == nullptr) {
      std::string registered;
      for (const auto& d : devices) registered += (registered.empty() ? "" : ", ") + d.key;
      reason_ = "no pass-thru device " + name +
                " is registered (registered: " + (registered.empty() ? "none" : registered) +
                "); give --driver PATH, or run passthru register";
      return false;
    }
    Note("registered device", device->key);
    registered_device_ = device->key;
    path = device->function_library;
    if (api_name_.empty()) form = device->form;
  }
  Note("load library", path + (form == ApiForm::k0404 ? " (04.04)" : ""));
  std::string error;
  api_ = passthru_host::LoadHostApi(path.c_str(), form, error);
  if (api_ == nullptr) {
    reason_ = error;
    return false;
  }
  loaded_ = true;
  return true;
}

void Common::Unload() {
  api_.reset();
  loaded_ = false;
}

bool Common::Open() {
  // The driver's log lines from here on are this run's.
  log_mark_ = driver_log_reader::LogFileEnd(driver_log_reader::kDriverLogPath);
  if (!LoadLibrary()) return false;
  uint32_t status = STATUS_NOERROR;
  if (Api().Form() == passthru_host::ApiForm::k0404) {
    // A 04.04 library has no call that sets the transport: it takes the registered one at the
    // open, or the one that our library's device name names.
    if (transport_option_->count() == 0) {
      Note("transport", "the library's own choice");
      status = Api().PassThruOpen(&device_id_);
    } else if (!registered_device_.empty() && registered_device_ != passthru_host::k0404Device) {
      reason_ = std::string("--transport: only ") + passthru_host::k0404Device +
                " takes a transport in its device name";
      Unload();
      return false;
    } else {
      const std::string name = passthru_host::k0404Device + (":" + transport_);
      Note("transport", "PassThruOpen(\"" + name + "\")");
      status = Api().PassThruOpenNamed(name.c_str(), &device_id_);
    }
  } else {
    const Transport& transport = kTransports.at(transport_);
    // Set before the open, so that the open takes this transport instead of choosing one; the
    // export answers with the stored value rather than a status.
    // The adapter's device keeps the link of its own library, so there it is no failure that
    // nothing is stored.
    const uint32_t stored = Api().KovSetVCICommType(transport.code);
    Note(transport.step, stored == static_cast<uint32_t>(transport.code) ? "stored"
                         : IsAdapter() ? "not used: the adapter's device keeps its own link"
                                       : "not stored");
    status = Api().PassThruOpen(&device_id_);
  }
  if (!Step("PassThruOpen", status)) {
    Unload();
    return false;
  }
  open_ = true;
  return true;
}

bool Common::Close() {
  bool ok = true;
  if (open_) ok = Step("PassThruClose", Api().PassThruClose(device_id_));
  open_ = false;
  if (loaded_) Unload();
  return ok;
}

int Common::RunOnChannel(uint32_t protocol_id, const std::function<bool(uint32_t channel)>& body,
                         const std::function<bool()>& before) {
  if (!Open()) return Fail();
  std::string first;
  const auto keep = [&](bool ok) {
    if (!ok && first.empty()) first = reason_;
    return ok;
  };
  uint32_t channel = 0;
  if ((!before || keep(before())) && keep(Connect(protocol_id, &channel))) {
    keep(body(channel));
    keep(Disconnect(channel));
  }
  keep(Close());
  return first.empty() ? 0 : Fail(first);
}

bool Common::Connect(uint32_t protocol_id, uint32_t* channel) {
  protocol_id_ = protocol_id;
  return Step("PassThruConnect(" + std::string(ProtocolName(protocol_id)) + ")",
              Api().PassThruConnect(protocol_id, 0, channel));
}

bool Common::Disconnect(uint32_t channel) {
  return Step("PassThruDisconnect", Api().PassThruDisconnect(channel));
}

bool Common::Step(const std::string& what, uint32_t status) {
  std::fprintf(stderr, "%-*s %s", kStepWidth, what.c_str(), passthru_host::StatusName(status));
  if (status != STATUS_NOERROR) std::fprintf(stderr, " (0x%X)", status);
  std::fprintf(stderr, "\n");
  if (status != STATUS_NOERROR) {
    const std::string last_error = passthru_host::LastErrorText(Api());
    if (!last_error.empty()) Note("  last error:", last_error);
    // The driver's own words for the cause, which its status often does not tell (a port taken,
    // a refused connection).
    const auto logged =
        driver_log_reader::NewestLineSince(driver_log_reader::kDriverLogPath, log_mark_);
    const std::string log_text = logged ? platform::Cp949ToUtf8(logged->raw) : "";
    if (!log_text.empty()) Note("  driver log:", log_text);
    reason_ = what + ": " + passthru_host::StatusName(status) +
              (last_error.empty() ? "" : " (" + last_error + ")") +
              (log_text.empty() ? "" : "; driver log: " + log_text);
  }
  std::fflush(stderr);
  return status == STATUS_NOERROR;
}

void Common::Note(const std::string& what, const std::string& text) {
  std::fprintf(stderr, "%-*s %s\n", kStepWidth, what.c_str(), text.c_str());
  std::fflush(stderr);
}

void Common::Detail(const std::string& text) {
  std::printf("  %s\n", text.c_str());
  std::fflush(stdout);
}

int Common::Fail(const std::string& reason) {
  std::fprintf(stderr, "passthru: %s\n", (reason.empty() ? reason_ : reason).c_str());
  return kExitFailure;
}

}  // namespace passthru_tool
