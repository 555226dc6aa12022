// The registry on Linux: the pass-thru device description files (platform/registry.h). Also
// compiled into the sim backend: its files are real files.
#include "platform/registry.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "common/failure_point.h"
#include "platform/settings.h"

namespace platform {
namespace {

bool SameName(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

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

// The description file's member that stands for the registry value `name`, or nullptr.
const char* MemberOfValue(const char* name) {
  static constexpr std::pair<const char*, const char*> kValues[] = {
      {"FunctionLibrary", "FUNCTION_LIB"}, {"Name", "NAME"}, {"Vendor", "VENDOR"}};
  for (const auto& [value, member] : kValues) {
    if (SameName(name, value)) return member;
  }
  return nullptr;
}

constexpr std::string_view kDescriptionSuffix = ".json";

// A device name that stands for one file in the folder, nothing else.
bool PlainFileName(const char* name) {
  const std::string text = name;
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos;
}

}  // namespace

struct RegistryKey::Impl {
  enum class Level { kNone, kSoftware, kPassThruSupport, kDevice };
  Level level = Level::kNone;
  nlohmann::json device;  // the description, at kDevice
};

RegistryKey::RegistryKey() : impl_(std::make_unique<Impl>()) {}
RegistryKey::~RegistryKey() = default;

bool RegistryKey::OpenLocalMachine(const char* name) {
  Close();
  if (common::CallFails(common::FailableCall::kRegistryOpen)) return false;
  if (!SameName(name, "SOFTWARE")) return false;
  impl_->level = Impl::Level::kSoftware;
  return true;
}

bool RegistryKey::Open(const RegistryKey& parent, const char* name) {
  Close();
  if (common::CallFails(common::FailableCall::kRegistryOpen)) return false;
  using Level = Impl::Level;
  switch (parent.impl_->level) {
    case Level::kSoftware: {
      struct stat info {};
      if (!SameName(name, "PassThruSupport.04.04")) return false;
      const std::string& folder = GetSettings().passthru_dir;
      if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
      impl_->level = Level::kPassThruSupport;
      return true;
    }
    case Level::kPassThruSupport: {
      if (!PlainFileName(name)) return false;
      std::ifstream file(GetSettings().passthru_dir + "/" + name + ".json", std::ios::binary);
      if (!file) return false;
      const std::string text{std::istreambuf_iterator<char>(file), {}};
      nlohmann::json device = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
      if (!device.is_object()) return false;
      impl_->device = std::move(device);
      impl_->level = Level::kDevice;
      return true;
    }
    default:
      return false;
  }
}

bool RegistryKey::ReadString(const char* name, size_t max_utf16_units, std::string& text) const {
  text.clear();
  if (common::CallFails(common::FailableCall::kRegistryRead)) return false;
  const char* member_name = MemberOfValue(name);
  if (impl_->level != Impl::Level::kDevice || member_name == nullptr) return false;
  const auto member = impl_->device.find(member_name);
  if (member == impl_->device.end() || !member->is_string()) return false;
  const std::string& value = member->get_ref<const std::string&>();
  if (Utf16Units(value) > max_utf16_units) return false;
  text = value;
  return true;
}

std::vector<std::string> RegistryKey::SubkeyNames() const {
  std::vector<std::string> names;
  if (impl_->level != Impl::Level::kPassThruSupport) return names;
  DIR* folder = opendir(GetSettings().passthru_dir.c_str());
  if (folder == nullptr) return names;
  while (const dirent* entry = readdir(folder)) {
    const std::string_view file = entry->d_name;
    if (file.size() <= kDescriptionSuffix.size() || !file.ends_with(kDescriptionSuffix)) continue;
    // A description linked into the folder counts as the file it names.
    struct stat info {};
    if (stat((GetSettings().passthru_dir + "/" + entry->d_name).c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    names.emplace_back(file.substr(0, file.size() - kDescriptionSuffix.size()));
  }
  closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

bool RegistryKey::IsOpen() const { return impl_->level != Impl::Level::kNone; }

void RegistryKey::Close() {
  impl_->level = Impl::Level::kNone;
  impl_->device = nullptr;
}

}  // namespace platform
