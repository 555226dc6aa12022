// Drive c: on Linux: "c:\QVci\VciLog.txt" is <drive_c>/qvci/vcilog.txt, so that spellings that
// Windows treats as one path are one path here too.
#include <cctype>
#include <string>

#include "platform/file.h"
#include "platform/settings.h"

namespace platform {

std::string NativePath(const char* path) {
  const std::string text = path;
  const bool on_drive_c = text.size() >= 2 && (text[0] == 'c' || text[0] == 'C') && text[1] == ':';
  if (!on_drive_c) return text;
  std::string native = GetSettings().drive_c;
  bool separator = true;
  for (size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' || c == '/') {
      separator = true;
      continue;
    }
    if (separator) native += '/';
    separator = false;
    native += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return native;
}

}  // namespace platform
