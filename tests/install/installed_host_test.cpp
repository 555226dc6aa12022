// The installed system: every file `cmake --install` writes lands below the prefix (or DESTDIR),
// the device description names its library where the prefix put it, the installed passthru
// registers the installed libraries for one user (the 04.04 one in ~/.passthru, the older form in
// our own folder), and a host that finds pass-thru libraries the Linux way loads the adapter from
// there, reaches each of its 69 exports through the library's export table and runs a request and
// its answer through the registered library the adapter finds the same way.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "passthru/exports.h"
#include "passthru/passthru.h"
#include "passthru_host/driver.h"
#include "passthru_host/host_api.h"
#include "passthru_host/registered.h"

namespace {

namespace fs = std::filesystem;

const fs::path kScratch = NOXA_INSTALL_SCRATCH;
const std::string kLibDir = NOXA_INSTALL_LIBDIR;
const std::string kBinDir = NOXA_INSTALL_BINDIR;
const std::string kDescriptions = std::string(NOXA_INSTALL_DATADIR) + "/passthru";
const std::string kIncludeDir = NOXA_INSTALL_INCLUDEDIR;
const std::string kDocDir = NOXA_INSTALL_DOCDIR;
const std::string kManDir = std::string(NOXA_INSTALL_MANDIR) + "/man1";
const std::string kFormatsManDir = std::string(NOXA_INSTALL_MANDIR) + "/man5";

// The files below `root`, as paths relative to it.
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

// The paths an install manifest lists, relative to `prefix`; a path outside it is kept whole, so
// that it shows in a comparison.
std::set<std::string> ManifestBelow(const fs::path& manifest, const std::string& prefix) {
  std::set<std::string> files;
  std::ifstream in(manifest);
  for (std::string line; std::getline(in, line);) {
    files.insert(line.rfind(prefix + "/", 0) == 0 ? line.substr(prefix.size() + 1) : line);
  }
  return files;
}

nlohmann::json ReadJson(const fs::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

TEST(Install, EveryFileLandsBelowThePrefixAndEachDescriptionNamesItsInstalledLibrary) {
  struct Run {
    const char* name;
    fs::path root;       // where the files are
    std::string prefix;  // what the installed files are told they live in
  };
  const Run runs[] = {
      {"prefix", kScratch / "prefix", (kScratch / "prefix").string()},
      {"destdir", kScratch / "destdir" / "usr/local", "/usr/local"},
  };
  const std::set<std::string> expected = {
      kLibDir + "/libNOXA32_WL.so",
      kLibDir + "/libNOXA32_WL_VE.so",
      kLibDir + "/libNOXA32_WL_0404.so",
      kLibDir + "/libSimPassThru.so",
      kBinDir + "/passthru",
      kBinDir + "/vci-sim",
      kBinDir + "/adapter-log",
      kIncludeDir + "/passthru/passthru.h",
      kIncludeDir + "/passthru/passthru_0404.h",
      kIncludeDir + "/passthru/j2534.h",
      kIncludeDir + "/passthru/exports.h",
      kIncludeDir + "/sim_passthru/control.h",
      kDescriptions + "/BelvraPassThru.json",
      kDocDir + "/copyright",
      kDocDir + "/README.md",
      kDocDir + "/changelog.Debian.gz",
      std::string(NOXA_INSTALL_DATADIR) + "/lintian/overrides/noxa-passthru",
      std::string(NOXA_INSTALL_DATADIR) + "/noxa-passthru/noxa_link.lua",
      kManDir + "/passthru.1.gz",
      kManDir + "/vci-sim.1.gz",
      kManDir + "/adapter-log.1.gz",
      kFormatsManDir + "/vci-sim-scenario.5.gz",
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    EXPECT_EQ(FilesBelow(run.root), expected);
    EXPECT_EQ(ManifestBelow(kScratch / (std::string(run.name) + ".manifest"), run.prefix),
              expected);
    const nlohmann::json description = ReadJson(run.root / kDescriptions / "BelvraPassThru.json");
    ASSERT_TRUE(description.is_object());
    EXPECT_EQ(description.value("FUNCTION_LIB", ""),
              run.prefix + "/" + kLibDir + "/libSimPassThru.so");
  }
  EXPECT_EQ(FilesBelow(kScratch / "destdir"), [&] {
    std::set<std::string> below_destdir;
    for (const std::string& file : expected) below_destdir.insert("usr/local/" + file);
    return below_destdir;
  }()) << "nothing outside the prefix below DESTDIR";
}

// The installed manual pages, read as man reads them: each program's subcommands with their
// options, the exit statuses, the environment and examples; the scenario format of its own.
TEST(InstalledFiles, TheManualPagesTellEverySubcommandAndTheScenarioFormat) {
  const auto page = [](const std::string& file) {
    const std::string command = "zcat '" + (kScratch / "prefix" / file).string() + "'";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char chunk[4096];
      while (const size_t got = fread(chunk, 1, sizeof chunk, pipe)) text.append(chunk, got);
      pclose(pipe);
    }
    return text;
  };
  const std::string passthru = page(kManDir + "/passthru.1.gz");
  for (const char* part :
       {".SH SUBCOMMANDS", ".SS \"passthru monitor\"", ".SS \"passthru files put\"", "\\-\\-force",
        ".SH \"EXIT STATUS\"", ".SH ENVIRONMENT", "NOXA_PASSTHRU_DIR", ".SH EXAMPLES",
        "noxalink.tcp_ports:PORT"}) {
    EXPECT_NE(passthru.find(part), std::string::npos) << part;
  }
  const std::string scenario = page(kFormatsManDir + "/vci-sim-scenario.5.gz");
  for (const char* part : {".TH VCI-SIM-SCENARIO 5", "vehicle traffic", "link reconnect-delay"}) {
    EXPECT_NE(scenario.find(part), std::string::npos) << part;
  }
  EXPECT_NE(page(kManDir + "/vci-sim.1.gz").find("vci-sim-scenario"), std::string::npos);
}

// A zeroed area of its own for a pointer argument, 0 for any other.
template <typename T>
T ZeroedArgument(size_t index) {
  static uint8_t areas[8][8192];
  if constexpr (std::is_pointer_v<T>) {
    std::memset(areas[index], 0, sizeof areas[index]);
    return reinterpret_cast<T>(areas[index]);
  } else {
    return T{};
  }
}

template <typename R, typename... Args, size_t... I>
R CallZeroed(R(PASSTHRU_CALL* function)(Args...), std::index_sequence<I...>) {
  return function(ZeroedArgument<Args>(I)...);
}

template <typename R, typename... Args>
uint32_t CallZeroed(R(PASSTHRU_CALL* function)(Args...)) {
  if constexpr (std::is_void_v<R>) {
    CallZeroed(function, std::index_sequence_for<Args...>{});
    return STATUS_NOERROR;
  } else {
    return CallZeroed(function, std::index_sequence_for<Args...>{});
  }
}

const fs::path kPrefix = kScratch / "prefix";

// Runs the installed passthru with `arguments`; its exit status.
int RunInstalledPassthru(const std::string& arguments) {
  const std::string command =
      "'" + (kPrefix / kBinDir / "passthru").string() + "' " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class InstalledHost : public testing::Test {
 protected:
  void SetUp() override {
    // The documented way to register the installed libraries for one user: the simulated device
    // the adapter binds linked into ~/.passthru, our own libraries registered by passthru.
    home_passthru_ = fs::path(getenv("HOME")) / ".passthru";
    own_ = fs::path(getenv("HOME")) / ".local/share/noxa/passthru";
    fs::remove_all(home_passthru_);
    fs::remove_all(own_);
    fs::create_directories(home_passthru_);
    fs::create_symlink(kPrefix / kDescriptions / "BelvraPassThru.json",
                       home_passthru_ / "BelvraPassThru.json");
    ASSERT_EQ(RunInstalledPassthru("register"), 0);
  }

  fs::path home_passthru_, own_;
};

TEST_F(InstalledHost, RegisterNamesTheInstalledLibrariesAndUnregisterRemovesThem) {
  const nlohmann::json device = ReadJson(home_passthru_ / "NOXA32_WL_0404.json");
  EXPECT_EQ(device.value("FUNCTION_LIB", ""),
            (kPrefix / kLibDir / "libNOXA32_WL_0404.so").string());
  EXPECT_EQ(device.value("CONFIG_APP", ""), (kPrefix / kBinDir / "passthru").string());
  EXPECT_EQ(ReadJson(own_ / "NOXA32_WL_VE.json").value("FUNCTION_LIB", ""),
            (kPrefix / kLibDir / "libNOXA32_WL_VE.so").string());
  std::string error;
  EXPECT_NE(passthru_host::LoadHostApi(device.value("FUNCTION_LIB", "").c_str(),
                                       passthru_host::ApiForm::k0404, error),
            nullptr)
      << error;
  EXPECT_EQ(passthru_host::LoadHostApi(device.value("FUNCTION_LIB", "").c_str(),
                                       passthru_host::ApiForm::kOlder, error),
            nullptr)
      << "the 04.04 library has not the older form's exports";

  ASSERT_EQ(RunInstalledPassthru("unregister"), 0);
  EXPECT_FALSE(fs::exists(home_passthru_ / "NOXA32_WL_0404.json"));
  EXPECT_FALSE(fs::exists(own_ / "NOXA32_WL.json"));
  EXPECT_FALSE(fs::exists(own_ / "NOXA32_WL_VE.json"));
  EXPECT_TRUE(fs::exists(home_passthru_ / "BelvraPassThru.json"));
}

TEST_F(InstalledHost, FindsTheLibrariesWhereTheyAreRegisteredAndUsesTheAdapter) {
  const std::vector<passthru_host::RegisteredDevice> devices = passthru_host::RegisteredDevices();
  std::vector<std::string> keys;
  for (const auto& device : devices) {
    keys.push_back(device.key + " " + device.name +
                   (device.form == passthru_host::ApiForm::k0404 ? " 04.04" : " older"));
  }
  // Where 04.04 hosts look only 04.04 libraries stand.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "BelvraPassThru SimPassThru 04.04", "NOXA32_WL_0404 NOXA32_WL_0404 04.04",
                      "NOXA32_WL NOXA32_WL older", "NOXA32_WL_VE NOXA32_WL_VE older"}));
  const passthru_host::RegisteredDevice* found = passthru_host::FindDevice(devices, "noxa32_wl_ve");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->vendor, "NOXA");

  passthru_host::Driver adapter;
  ASSERT_TRUE(adapter.Load(found->function_library.c_str())) << adapter.Error();
  const passthru_host::DriverApi& api = adapter.Api();
  ASSERT_NE(api.PassThruWriteMsgsECU, nullptr);

  // Each export in the order of the list, with zeroed arguments: the open finds the registered
  // library in ~/.passthru as well, the close closes it, and what follows has no device.
  std::map<std::string, uint32_t> answers;
#define NOXA_CALL(name) answers[#name] = CallZeroed(api.name);
  NOXA32_WL_VE_EXPORTS(NOXA_CALL)
#undef NOXA_CALL
  ASSERT_EQ(answers.size(), 69u);
  // Those that need the library answer that there is no device; the rest answer by themselves.
  const std::set<std::string> need_the_device = {
      "PassThruConnect",      "PassThruDisconnect",        "PassThruReadMsgs",
      "PassThruReadMsgsECU",  "PassThruReadMsgsVCIBuffer", "PassThruWriteMsgs",
      "PassThruWriteMsgsECU", "PassThruStartMsgFilter",    "PassThruStopMsgFilter",
      "PassThruIoctl",        "KovSetHWSetting",           "KovChangeProtocol"};
  for (const auto& [name, answer] : answers) {
    EXPECT_EQ(answer, need_the_device.contains(name) ? ERR_DEVICE_NOT_CONNECTED : STATUS_NOERROR)
        << name;
  }

  uint32_t device = 0;
  ASSERT_EQ(api.PassThruOpen(&device), STATUS_NOERROR);
  uint32_t channel = 0;
  ASSERT_EQ(api.PassThruConnect(ISO15765, 0, &channel), STATUS_NOERROR);
  PASSTHRU_MSG message{};
  message.ProtocolID = ISO15765;
  const uint8_t request[] = {0x07, 0xE0, 0x02, 0x01, 0x0C};
  std::memcpy(message.Data, request, sizeof request);
  message.DataSize = sizeof request;
  uint32_t count = 1;
  ASSERT_EQ(api.PassThruWriteMsgsECU(channel, &message, &count, 100), STATUS_NOERROR);
  EXPECT_EQ(count, 1u);
  count = 1;
  ASSERT_EQ(api.PassThruReadMsgs(channel, &message, &count, 1000), STATUS_NOERROR);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(std::vector<uint8_t>(message.Data, message.Data + message.DataSize),
            (std::vector<uint8_t>{0x07, 0xE8, 0x41, 0x0C, 0x1A, 0xF8}));
  EXPECT_EQ(api.PassThruDisconnect(channel), STATUS_NOERROR);
  EXPECT_EQ(api.PassThruClose(device), STATUS_NOERROR);
  adapter.Unload();

  // The driver's description serves as well: its library loads and has every export.
  passthru_host::Driver driver;
  const passthru_host::RegisteredDevice* driver_device =
      passthru_host::FindDevice(devices, "NOXA32_WL");
  ASSERT_NE(driver_device, nullptr);
  EXPECT_TRUE(driver.Load(driver_device->function_library.c_str())) << driver.Error();
  EXPECT_EQ(driver.Api().PassThruWriteMsgsECU, nullptr) << "the driver has no second name";
  driver.Unload();
}

}  // namespace
