// Names that Windows compares without case (message names, file names), folded to lower case so
// that they compare with ==. ASCII only, as the names the system uses are.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace platform::common {

inline std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

}  // namespace platform::common
