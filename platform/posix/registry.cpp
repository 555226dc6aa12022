// The registry on Linux: the pass-thru device description files (platform/registry.h). Also
// compiled into the sim backend: its files are real files.
#include "platform/registry.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/failure_point.h"
#include "platform/settings.h"

namespace platform {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// UTF-16 code units of a UTF-8 text: one per sequence, two for a sequence of four bytes.
size_t Utf16Units(const std::string& text) {
  size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;
    if ((byte & 0xF8) == 0xF0) ++units;
  }
  return units;
}

// The description file's member that stands for the registry value `name`.
std::string MemberOfValue(const char* name) {
  static constexpr std::pair<const char*, const char*> kStrings[] = {
      {"FunctionLibrary", "FUNCTION_LIB"},
      {"Name", "NAME"},
      {"Vendor", "VENDOR"},
      {"ConfigApplication", "CONFIG_APP"},
      {"APIVersion", "API_VERSION"},
      {"ProductVersion", "PRODUCT_VERSION"},
      {"ProtocolsSupported", "PROTOCOLS_SUPPORTED"}};
  for (const auto& [value, member] : kStrings) {
    if (SameName(name, value)) return member;
  }
  std::string member = name;
  for (char& c : member) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return member;
}

constexpr std::string_view kDescriptionSuffix = ".json";

// The components of a key path, "SOFTWARE\Noxa\PassThru"; empty when one is empty.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = path.find('\\', start);
    parts.push_back(path.substr(start, end == std::string::npos ? end : end - start));
    if (parts.back().empty()) return {};
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool SamePath(const std::vector<std::string>& a, const std::vector<std::string>& b, size_t count) {
  if (a.size() < count || b.size() < count) return false;
  for (size_t i = 0; i < count; ++i) {
    if (!SameName(a[i], b[i])) return false;
  }
  return true;
}

// A device name that stands for one file in the folder, nothing else.
bool PlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool IsFolder(const std::string& folder) {
  struct stat info {};
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool RegistryHas64BitView() { return false; }

struct RegistryKey::Impl {
  enum class Level { kNone, kOnTheWay, kFolder, kDevice };
  Level level = Level::kNone;
  std::vector<std::string> path;  // the key's components below HKEY_LOCAL_MACHINE
  std::string folder;             // at kFolder and kDevice
  std::string file;               // at kDevice: the description file
  nlohmann::json device;          // at kDevice: the description
  bool writable = false;

  // Takes the key `name` below the key at `parent` (no components: HKEY_LOCAL_MACHINE): a folder
  // key, a key on the way to one, or a device key below one; opening it for reading or for
  // writing (which creates what is missing). False, holding no key, when no such key is or can
  // be made.
  bool Take(std::vector<std::string> parent, const char* name, bool create);
  bool TakePath(std::vector<std::string> components, bool create);
  bool Save() const;
};

bool RegistryKey::Impl::Take(std::vector<std::string> parent, const char* name, bool create) {
  const std::vector<std::string> below = Components(name);
  if (below.empty()) return false;
  parent.insert(parent.end(), below.begin(), below.end());
  if (TakePath(std::move(parent), create)) return true;
  *this = Impl{};
  return false;
}

bool RegistryKey::Impl::TakePath(std::vector<std::string> components, bool create) {
  const Settings& settings = GetSettings();
  const std::pair<std::vector<std::string>, const std::string*> folders[] = {
      {{"SOFTWARE", "PassThruSupport.04.04"}, &settings.passthru_dir},
      {Components(settings.device_key), &settings.device_dir}};
  for (const auto& [key, key_folder] : folders) {
    if (key.empty()) continue;
    const size_t n = components.size();
    if (n < key.size() && SamePath(components, key, n)) {
      level = Level::kOnTheWay;
    } else if (n == key.size() && SamePath(components, key, n)) {
      std::error_code error;
      if (create) std::filesystem::create_directories(*key_folder, error);
      if (!IsFolder(*key_folder)) return false;
      level = Level::kFolder;
    } else if (n == key.size() + 1 && SamePath(components, key, key.size()) &&
               PlainFileName(components.back())) {
      std::error_code error;
      if (create) std::filesystem::create_directories(*key_folder, error);
      file = *key_folder + "/" + components.back() + std::string(kDescriptionSuffix);
      std::ifstream in(file, std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), {}};
      device = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
      if (!device.is_object()) {
        // A missing or unreadable description is made anew by the first value written.
        if (!create || !IsFolder(*key_folder)) return false;
        device = nlohmann::json::object();
      }
      level = Level::kDevice;
    } else {
      continue;
    }
    folder = *key_folder;
    path = std::move(components);
    writable = create;
    return true;
  }
  return false;
}

bool RegistryKey::Impl::Save() const {
  const std::string temporary = file + ".new" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << device.dump(2) << '\n';
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), file.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

RegistryKey::RegistryKey() : impl_(std::make_unique<Impl>()) {}
RegistryKey::~RegistryKey() = default;

bool RegistryKey::OpenLocalMachine(const char* name, RegistryView) {
  Close();
  if (common::CallFails(common::FailableCall::kRegistryOpen)) return false;
  return impl_->Take({}, name, /*create=*/false);
}

bool RegistryKey::Open(const RegistryKey& parent, const char* name) {
  Close();
  if (common::CallFails(common::FailableCall::kRegistryOpen)) return false;
  return parent.impl_->level != Impl::Level::kNone &&
         impl_->Take(parent.impl_->path, name, /*create=*/false);
}

bool RegistryKey::CreateLocalMachine(const char* name, RegistryView) {
  Close();
  return impl_->Take({}, name, /*create=*/true);
}

bool RegistryKey::Create(const RegistryKey& parent, const char* name) {
  Close();
  return parent.impl_->level != Impl::Level::kNone &&
         impl_->Take(parent.impl_->path, name, /*create=*/true);
}

bool RegistryKey::ReadString(const char* name, size_t max_utf16_units, std::string& text) const {
  text.clear();
  if (common::CallFails(common::FailableCall::kRegistryRead)) return false;
  if (impl_->level != Impl::Level::kDevice) return false;
  const auto member = impl_->device.find(MemberOfValue(name));
  if (member == impl_->device.end() || !member->is_string()) return false;
  const std::string& value = member->get_ref<const std::string&>();
  if (Utf16Units(value) > max_utf16_units) return false;
  text = value;
  return true;
}

bool RegistryKey::ReadDword(const char* name, uint32_t& value) const {
  value = 0;
  if (common::CallFails(common::FailableCall::kRegistryRead)) return false;
  if (impl_->level != Impl::Level::kDevice) return false;
  const auto member = impl_->device.find(MemberOfValue(name));
  if (member == impl_->device.end()) return false;
  if (member->is_boolean()) {
    value = member->get<bool>() ? 1 : 0;
    return true;
  }
  if (!member->is_number_unsigned() || member->get<uint64_t>() > UINT32_MAX) return false;
  value = member->get<uint32_t>();
  return true;
}

bool RegistryKey::WriteString(const char* name, const std::string& text) {
  if (impl_->level != Impl::Level::kDevice || !impl_->writable) return false;
  impl_->device[MemberOfValue(name)] = text;
  return impl_->Save();
}

bool RegistryKey::WriteDword(const char* name, uint32_t value) {
  if (impl_->level != Impl::Level::kDevice || !impl_->writable) return false;
  nlohmann::json& member = impl_->device[MemberOfValue(name)];
  if (value <= 1) {
    member = value == 1;
  } else {
    member = value;
  }
  return impl_->Save();
}

bool RegistryKey::DeleteSubkey(const char* name) {
  if (impl_->level != Impl::Level::kFolder || !PlainFileName(name) ||
      std::string_view(name).find('\\') != std::string_view::npos) {
    return false;
  }
  const std::string file = impl_->folder + "/" + name + std::string(kDescriptionSuffix);
  return std::remove(file.c_str()) == 0 || errno == ENOENT;
}

std::vector<std::string> RegistryKey::SubkeyNames() const {
  std::vector<std::string> names;
  if (impl_->level != Impl::Level::kFolder) return names;
  DIR* folder = opendir(impl_->folder.c_str());
  if (folder == nullptr) return names;
  while (const dirent* entry = readdir(folder)) {
    const std::string_view file = entry->d_name;
    if (file.size() <= kDescriptionSuffix.size() || !file.ends_with(kDescriptionSuffix)) continue;
    // A description linked into the folder counts as the file it names.
    struct stat info {};
    if (stat((impl_->folder + "/" + entry->d_name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    names.emplace_back(file.substr(0, file.size() - kDescriptionSuffix.size()));
  }
  closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

bool RegistryKey::IsOpen() const { return impl_->level != Impl::Level::kNone; }

void RegistryKey::Close() { *impl_ = Impl{}; }

}  // namespace platform
