// passthru demo: the demo's steps in one run: open, the versions, the link test, an ISO 15765
// connect, OBD-II current data from the engine control unit, disconnect and close.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "steps.h"

namespace passthru_tool {
namespace {

constexpr uint8_t kCurrentData = 0x01;
constexpr uint32_t kEngineSpeedPid = 0x0C;

int RunDemo(Common& common, const std::vector<uint8_t>& pids) {
  const int status = common.RunOnChannel(
      ISO15765,
      [&](uint32_t channel) {
        return AskObd(common, channel, kFunctionalRequestId, std::nullopt, kCurrentData, pids,
                      false);
      },
      [&] {
        const bool versions = ReadVersions(common);
        const std::string reason = common.Reason();
        if (!LinkTest(common)) return false;
        common.SetReason(reason);
        return versions;
      });
  std::printf("%s\n", status == 0 ? "demo passed" : "demo failed");
  return status;
}

}  // namespace

void AddDemoCommand(CLI::App& app, Common& common) {
  auto pids = std::make_shared<std::vector<uint32_t>>();
  CLI::App* demo = app.add_subcommand(
      "demo",
      "the demo's steps: open, versions, link test, ISO 15765 connect, OBD-II current "
      "data from the engine control unit, disconnect, close");
  demo->add_option("--pid", *pids,
                   "an OBD-II PID of service 01 to ask for, in hex (default 0C, the engine speed); "
                   "several are written in one call and their answers read back")
      ->transform(HexNumber(0xFF))
      ->type_name("HEX");
  demo->callback([&common, pids] {
    if (pids->empty()) pids->push_back(kEngineSpeedPid);
    common.exit_status = RunDemo(common, {pids->begin(), pids->end()});
  });
}

}  // namespace passthru_tool
