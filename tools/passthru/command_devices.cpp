// passthru devices: the pass-thru devices registered on this machine, as a host's device picker
// shows them: the key, the name, the vendor, the API form, the protocols it offers and the
// library.
#include <cstdio>
#include <string>

#include "commands.h"
#include "passthru_host/registered.h"

namespace passthru_tool {
namespace {

int RunDevices() {
  const std::vector<passthru_host::RegisteredDevice> devices = passthru_host::RegisteredDevices();
  if (devices.empty()) {
    std::fprintf(stderr,
                 "passthru devices: no pass-thru device is registered (Linux: ~/.passthru/"
                 "NAME.json, or NOXA_PASSTHRU_DIR; Windows: the registry)\n");
    return 0;
  }
  // Tab-separated fields, one device a line, for people and for cut or awk.
  std::printf("KEY\tNAME\tVENDOR\tAPI\tPROTOCOLS\tLIBRARY\n");
  for (const passthru_host::RegisteredDevice& d : devices) {
    std::string protocols;
    for (const std::string& p : d.protocols) protocols += (protocols.empty() ? "" : ",") + p;
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", d.key.c_str(), d.name.c_str(),
                d.vendor.empty() ? "-" : d.vendor.c_str(),
                d.form == passthru_host::ApiForm::k0404 ? "04.04" : "older",
                protocols.empty() ? "-" : protocols.c_str(), d.function_library.c_str());
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

void AddDevicesCommand(CLI::App& app, Common& common) {
  CLI::App* devices = app.add_subcommand(
      "devices",
      "the registered pass-thru devices: key, name, vendor, API form, protocols and library");
  devices->callback([&common] { common.exit_status = RunDevices(); });
}

}  // namespace passthru_tool
