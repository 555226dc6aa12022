// The link's Wireshark dissector run by tshark over a capture, and what it showed, read from
// tshark's PDML output: per capture record, the link frames and packets it found, each with its
// fields.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace integration {

// One link frame or packet as the dissector showed it: its label ("Packet Connect (0x1000), PC
// to VCI") and every field below it, by name, each with the values it was shown with in order.
struct Shown {
  int record = 0;  // the capture record's number, from 1
  std::string label;
  std::map<std::string, std::vector<std::string>> fields;

  // The field's first value; empty when it is not there.
  std::string Field(const std::string& name) const;
  bool Has(const std::string& name) const { return fields.count(name) != 0; }
};

struct Dissection {
  std::string output;  // all that tshark printed, for messages and searches
  int status = 0;      // tshark's exit status
  std::vector<Shown> frames;
  std::vector<Shown> packets;
};

// tshark's path, or nullopt when it is not installed.
std::optional<std::string> FindTshark();

// Runs tshark in two passes over `capture` with the dissector and `options` (preferences, "-d"
// bindings), checksums of IPv4 and TCP verified, and reads its PDML output.
Dissection Dissect(const std::string& tshark, const std::string& capture,
                   const std::string& options);

}  // namespace integration
