// Registered pass-thru devices of the posix and sim backends: description files in the folder
// of NOXA_PASSTHRU_DIR.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/settings.h"
#include "world.h"

namespace suite::world {

bool RegisterPassThruDevice(const std::string& device, const std::string& function_library) {
  const std::filesystem::path folder = platform::GetSettings().passthru_dir;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::ofstream file(folder / (device + ".json"), std::ios::trunc);
  file << nlohmann::json{{"NAME", device}, {"FUNCTION_LIB", function_library}}.dump();
  return static_cast<bool>(file);
}

void UnregisterPassThruDevice(const std::string& device) {
  std::error_code error;
  std::filesystem::remove(
      std::filesystem::path(platform::GetSettings().passthru_dir) / (device + ".json"), error);
}

}  // namespace suite::world
