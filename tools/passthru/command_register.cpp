// passthru register / unregister: the registration that diagnostic programs read, written and
// removed (passthru_host/registration.h), or written as a .reg file for regedit.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "commands.h"
#include "passthru_host/registration.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace passthru_tool {
namespace {

using passthru_host::RegisteredLibraries;

struct RegisterOptions {
  std::string library_dir;
  std::string library_0404;
  std::string library_0404_64;
  std::string reg_file;
  std::string machine;  // "32" or "64": the views of the machine a .reg file is for
  std::string transport = "auto";
};

// How a build names a library file, and the separator of its paths: this one's (its program
// path tells the separator), and Windows' for a .reg file.
struct LibraryNaming {
  std::string prefix, suffix, separator;
};
LibraryNaming NativeNaming() {
  const bool backslashes = platform::ProgramPath().find('\\') != std::string::npos;
  return {NOXA_LIBRARY_PREFIX, NOXA_LIBRARY_SUFFIX, backslashes ? "\\" : "/"};
}
const LibraryNaming kWindows{"", ".dll", "\\"};

std::string Folder(const std::string& path) {
  const size_t end = path.find_last_of("/\\");
  return end == std::string::npos ? "." : path.substr(0, end);
}

// The libraries to register with the paths given or their defaults below the library folder.
// For a registration of this machine, only libraries that exist are taken; a .reg file names
// them as given.
RegisteredLibraries Libraries(const RegisterOptions& options, bool existing_only) {
  const bool for_reg_file = !options.reg_file.empty();
  const LibraryNaming naming = for_reg_file ? kWindows : NativeNaming();
  // Registered paths are whole: a host loads them from anywhere. Texts stay UTF-8 throughout.
  const auto whole = [for_reg_file](const std::string& path) {
    if (for_reg_file || path.empty()) return path;
    const std::u8string whole_path =
        std::filesystem::absolute(std::filesystem::path(std::u8string(path.begin(), path.end())))
            .lexically_normal()
            .u8string();
    return std::string(whole_path.begin(), whole_path.end());
  };
  std::string dir = whole(options.library_dir);
  if (dir.empty()) {
    dir = for_reg_file ? "C:\\NOXA\\bin"
                       : whole(Folder(platform::ProgramPath()) + NOXA_LIBRARY_DIR_FROM_PROGRAM);
  }
  const auto in_dir = [&](const char* name) {
    return dir + naming.separator + naming.prefix + name + naming.suffix;
  };
  RegisteredLibraries libraries;
  libraries.library_0404 = options.library_0404.empty() ? in_dir(passthru_host::k0404Device)
                                                        : whole(options.library_0404);
  // A .reg file names the 64-bit DLL only when told where it is: no file tells it there.
  libraries.library_0404_64 =
      !options.library_0404_64.empty()
          ? whole(options.library_0404_64)
          : (for_reg_file ? std::string()
                          : dir + naming.separator + "x64" + naming.separator +
                                passthru_host::k0404Device + naming.suffix);
  libraries.driver = in_dir(passthru_host::kDriverDevice);
  libraries.adapter = in_dir(passthru_host::kAdapterDevice);
  libraries.config_application = for_reg_file ? dir + "\\passthru.exe" : platform::ProgramPath();
  libraries.product_version = NOXA_VERSION;
  libraries.transport = options.transport;
  libraries.two_views = for_reg_file ? options.machine == "64" : platform::RegistryHas64BitView();
  if (existing_only) {
    for (std::string* path : {&libraries.library_0404_64, &libraries.driver, &libraries.adapter}) {
      if (!platform::FileExists(path->c_str())) path->clear();
    }
  }
  return libraries;
}

constexpr char kAdministratorHint[] =
    " (on Windows, writing HKEY_LOCAL_MACHINE needs an administrator)";

// The view an entry is written in, on a machine that has two.
std::string ViewText(platform::RegistryView view, bool two_views) {
  if (!two_views) return "";
  switch (view) {
    case platform::RegistryView::k32:
      return " (32-bit view)";
    case platform::RegistryView::k64:
      return " (64-bit view)";
    default:
      return "";
  }
}

int Register(Common& common, const RegisterOptions& options) {
  const RegisteredLibraries libraries = Libraries(options, options.reg_file.empty());
  if (options.reg_file.empty() && !platform::FileExists(libraries.library_0404.c_str())) {
    return common.Fail("no 04.04 library at " + libraries.library_0404 +
                       "; give --library PATH or --library-dir DIR");
  }
  const passthru_host::Registration registration = passthru_host::MakeRegistration(libraries);
  if (!options.reg_file.empty()) {
    const std::u8string name(options.reg_file.begin(), options.reg_file.end());
    std::ofstream file(std::filesystem::path(name), std::ios::binary | std::ios::trunc);
    file << passthru_host::Utf16LeFile(passthru_host::RegFileText(registration));
    file.close();
    if (!file) return common.Fail("cannot write " + options.reg_file);
    common.Note("written", options.reg_file);
    return 0;
  }
  std::string error;
  if (!passthru_host::ApplyRegistration(registration, error)) {
    return common.Fail(error + kAdministratorHint);
  }
  for (const auto& entry : registration.writes) {
    std::string library;
    for (const auto& value : entry.values) {
      if (value.name == "FunctionLibrary") library = value.text;
    }
    common.Note("registered " + entry.device + ViewText(entry.view, libraries.two_views), library);
  }
  return 0;
}

int Unregister(Common& common, const RegisterOptions& options) {
  const RegisteredLibraries libraries = Libraries(options, /*existing_only=*/false);
  const passthru_host::Registration registration = passthru_host::MakeRegistration(libraries);
  std::string error;
  if (!passthru_host::RemoveRegistration(registration, error)) {
    return common.Fail(error + kAdministratorHint);
  }
  for (const auto& entry : registration.writes) {
    common.Note("unregistered " + entry.device + ViewText(entry.view, libraries.two_views),
                "HKLM\\" + entry.parent + "\\" + entry.device);
  }
  return 0;
}

// The options both subcommands take: unregister finds the keys by the same libraries.
void AddLibraryOptions(CLI::App& command, RegisterOptions& options) {
  command
      .add_option("--library-dir", options.library_dir,
                  "the folder of the installed libraries (default: the program's own folder on "
                  "Windows, ../lib/noxa beside it on Linux; C:\\NOXA\\bin for --reg-file)")
      ->type_name("DIR");
  command
      .add_option("--library", options.library_0404,
                  "the 04.04 library (default: NOXA32_WL_0404 in the library folder)")
      ->type_name("PATH");
  command
      .add_option("--library64", options.library_0404_64,
                  "Windows: the x86_64 04.04 DLL for the 64-bit view (default: "
                  "x64\\NOXA32_WL_0404.dll in the library folder, when it is there; for --reg-file "
                  "only when given)")
      ->type_name("PATH");
}

}  // namespace

void AddRegisterCommands(CLI::App& app, Common& common) {
  auto options = std::make_shared<RegisterOptions>();
  options->machine = "64";
  CLI::App* command = app.add_subcommand(
      "register",
      "register the 04.04 library NOXA32_WL_0404 where diagnostic programs look for pass-thru "
      "devices (Windows: HKLM\\SOFTWARE\\PassThruSupport.04.04, the 64-bit DLL in the 64-bit "
      "view and the 32-bit one in the 32-bit view; Linux: NOXA_PASSTHRU_DIR, ~/.passthru), and "
      "the driver and the adapter of the older argument form below the key of our own tools "
      "(NOXA_DEVICE_KEY; Linux: NOXA_DEVICE_DIR)");
  AddLibraryOptions(*command, *options);
  command
      ->add_option("--reg-file", options->reg_file,
                   "write the registration as a registry file for regedit instead, with Windows "
                   "paths")
      ->type_name("FILE");
  command
      ->add_option("--machine", options->machine,
                   "with --reg-file: the Windows the file is for, 32 or 64 bits")
      ->check(CLI::IsMember({"32", "64"}))
      ->capture_default_str();
  command
      ->add_option("--transport", options->transport,
                   "the transport the 04.04 library's opens take, the registered value "
                   "Transport: auto (USB when the VCI's device is there, else TCP), serial "
                   "(COM1; on Linux the device of NOXA_COM1), tcp, udp or usb")
      ->check(CLI::IsMember(passthru_host::TransportWords()))
      ->capture_default_str();
  command->callback([&common, options] { common.exit_status = Register(common, *options); });

  CLI::App* remove = app.add_subcommand(
      "unregister", "remove every key and description file that register writes");
  AddLibraryOptions(*remove, *options);
  remove->callback([&common, options] { common.exit_status = Unregister(common, *options); });
}

}  // namespace passthru_tool
