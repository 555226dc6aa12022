// The adapter's call sweep: its open (the registry read, the registered library loaded and
// bound, its device opened) and its message path (connect, a request written, its answer read,
// disconnect), each run once counting the failable platform calls the adapter makes, then once
// with each of them failing. Checked in each run: every export answers a J2534 status; success is
// reported only when the path did what it does without the fault; after PassThruClose the
// adapter holds no thread; and a fresh open and the path again work.
//
// adapter_sweep [--pairs] [open|messages]...
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "passthru/passthru.h"
#include "platform/library.h"
#include "platform/settings.h"
#include "platform/sim.h"
#include "sweep.h"
#include "test_support/scratch.h"
#include "test_support/sim_passthru.h"

namespace adapter::sweep_adapter {
namespace {

using sweep::Run;
using sweep::Timed;

using test::ScriptFn;

// The library's own waits are real time and leave the virtual clock alone; a call may wait for
// the read pacing after a write.
constexpr uint64_t kCallBoundMs = 100;

class AdapterWorld {
 public:
  AdapterWorld(ScriptFn script, std::filesystem::path folder)
      : script_(script), folder_(std::move(folder)) {}

  sweep::World World() {
    using Call = platform::sim::FailableCall;
    return {.start = [this] { Start(); },
            .stop = [] { StopAdapter(); },
            .kinds = {Call::kFileOpen, Call::kFileRead, Call::kFileWrite, Call::kThreadStart,
                      Call::kRegistryOpen, Call::kRegistryRead, Call::kLibraryLoad,
                      Call::kLibraryResolve}};
  }

  void Open(Run& run) {
    uint32_t device = 0;
    Timed(run, "PassThruOpen", kCallBoundMs, [&] { return PassThruOpen(&device); });
    char firmware[80] = {};
    char dll[80] = {};
    char api[80] = {};
    if (Timed(run, "PassThruReadVersion", kCallBoundMs,
              [&] { return PassThruReadVersion(firmware, dll, api); }) == STATUS_NOERROR) {
      run.outcome += std::string("versions ") + firmware + " " + dll + " " + api + "; ";
    }
  }

  void Close(Run& run) {
    Timed(run, "PassThruClose", kCallBoundMs, [] { return PassThruClose(1); });
    const platform::sim::Holdings held = platform::sim::Held();
    if (held.threads != 0) {
      run.Violation("after close the adapter holds " + std::to_string(held.threads) + " threads");
    }
  }

  // An engine-speed request on ISO 15765 and its answer.
  void Messages(Run& run) {
    uint32_t channel = 0;
    Timed(run, "PassThruConnect", kCallBoundMs,
          [&] { return PassThruConnect(ISO15765, 0, &channel); });
    PASSTHRU_MSG request{};
    request.ProtocolID = ISO15765;
    const uint8_t bytes[] = {0x07, 0xE0, 0x02, 0x01, 0x0C};
    std::memcpy(request.Data, bytes, sizeof bytes);
    request.DataSize = sizeof bytes;
    uint32_t count = 1;
    Timed(run, "PassThruWriteMsgs", kCallBoundMs,
          [&] { return PassThruWriteMsgs(channel, &request, &count, 100); });
    auto answer = std::make_unique<PASSTHRU_MSG>();
    count = 1;
    if (Timed(run, "PassThruReadMsgs", kCallBoundMs, [&] {
          return PassThruReadMsgs(channel, answer.get(), &count, 100);
        }) == STATUS_NOERROR) {
      run.outcome += "read " + std::to_string(count) + ":";
      for (uint32_t i = 0; i < answer->DataSize; ++i)
        run.outcome += " " + sweep::Hex(answer->Data[i]);
      run.outcome += "; ";
    }
    Timed(run, "PassThruDisconnect", kCallBoundMs, [&] { return PassThruDisconnect(channel); });
  }

 private:
  void Start() { test::StartAdapterInFreshWorld(folder_, NOXA_SIM_PASSTHRU_LIBRARY, script_); }

  ScriptFn script_;
  std::filesystem::path folder_;
};

const std::vector<std::string> kFamilyNames = {"open", "messages"};

std::vector<sweep::Family> Families(AdapterWorld& w) {
  const auto close = [&w](Run& run) { w.Close(run); };
  return {
      {"open", [](Run&) {}, [&w](Run& run) { w.Open(run); }, close},
      {"messages", [&w](Run& run) { w.Open(run); }, [&w](Run& run) { w.Messages(run); }, close},
  };
}

}  // namespace
}  // namespace adapter::sweep_adapter

int main(int argc, char** argv) {
  using namespace adapter::sweep_adapter;
  const auto started = std::chrono::steady_clock::now();
  const sweep::Options options = sweep::ParseOptions(argc, argv);
  if (!options.Valid(kFamilyNames, {})) {
    std::fprintf(stderr, "usage: adapter_sweep [--pairs] [FAMILY]...\n");
    return 2;
  }
  // The sweep holds the library too, for its script: the adapter's loads reach this one. It is
  // loaded before any sweep starts, so that its load is not counted.
  platform::Library library;
  if (!library.Load(NOXA_SIM_PASSTHRU_LIBRARY)) {
    std::fprintf(stderr, "adapter_sweep: %s\n", library.Error().c_str());
    return 2;
  }
  const auto script = reinterpret_cast<ScriptFn>(library.Resolve("SimPassThruScript"));
  const std::filesystem::path folder =
      driver::test_support::FreshRunFolder(NOXA_SWEEP_SCRATCH_DIR, "adapter");
  AdapterWorld world(script, folder);
  sweep::Figures figures;
  for (const sweep::Family& family : Families(world)) {
    if (!options.Wants(kFamilyNames, family.name)) continue;
    sweep::SweepFamily("adapter", world.World(), family, options.pairs, figures);
  }
  std::filesystem::remove_all(folder);
  return sweep::Finish("adapter_sweep", figures, started);
}
