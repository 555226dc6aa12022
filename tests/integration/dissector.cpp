#include "dissector.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace integration {
namespace {

// PDML indents each level by two blanks: a protocol by one level, its own items by two.
constexpr std::size_t kProtoIndent = 2;
constexpr std::size_t kTopFieldIndent = 4;

// The value of the attribute `name` on a PDML line, XML entities left as they are.
std::string Attribute(const std::string& line, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const std::size_t start = line.find(key);
  if (start == std::string::npos) return {};
  const std::size_t from = start + key.size();
  const std::size_t end = line.find('"', from);
  return end == std::string::npos ? std::string() : line.substr(from, end - from);
}

std::string Run(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer;
  std::size_t count;
  while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    output.append(buffer.data(), count);
  }
  const int result = pclose(pipe);
  *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

}  // namespace

std::string Shown::Field(const std::string& name) const {
  const auto it = fields.find(name);
  return it == fields.end() || it->second.empty() ? std::string() : it->second.front();
}

std::optional<std::string> FindTshark() {
  int status = 0;
  std::string path = Run("command -v tshark", &status);
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  if (status != 0 || path.empty()) return std::nullopt;
  return path;
}

Dissection Dissect(const std::string& tshark, const std::string& capture,
                   const std::string& options) {
  Dissection d;
  const std::string command =
      tshark + " -2 -r " + capture + " -X lua_script:" + NOXA_WIRESHARK_DISSECTOR +
      " -o ip.check_checksum:TRUE -o tcp.check_checksum:TRUE " + options + " -T pdml 2>&1";
  d.output = Run(command, &d.status);
  int record = 0;
  std::vector<Shown>* group = nullptr;  // the list whose last item takes the fields that follow
  bool in_link = false;
  std::size_t at = 0;
  while (at < d.output.size()) {
    std::size_t end = d.output.find('\n', at);
    if (end == std::string::npos) end = d.output.size();
    const std::string line = d.output.substr(at, end - at);
    at = end + 1;
    const std::size_t indent = line.find_first_not_of(' ');
    if (line.find("<packet>") != std::string::npos) {
      ++record;
      group = nullptr;
      in_link = false;
    } else if (line.find("<proto name=\"noxalink\"") != std::string::npos) {
      in_link = true;
    } else if (line.find("</proto>") != std::string::npos && indent == kProtoIndent) {
      in_link = false;
    } else if (in_link && line.find("<field") != std::string::npos) {
      const std::string name = Attribute(line, "name");
      if (indent == kTopFieldIndent) {
        // The protocol's own items: a frame, a packet, or bytes outside a frame.
        group = name == "noxalink.frame"    ? &d.frames
                : name == "noxalink.packet" ? &d.packets
                                            : nullptr;
        if (group != nullptr) group->push_back(Shown{record, Attribute(line, "showname"), {}});
      } else if (group != nullptr) {
        group->back().fields[name].push_back(Attribute(line, "show"));
      }
    }
  }
  return d;
}

}  // namespace integration
