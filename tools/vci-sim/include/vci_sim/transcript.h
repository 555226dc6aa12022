// The record of what crossed the link: every packet in both directions, decoded (command name
// and fields), with the time since the simulator started and the local time, and notes on link
// events and errors. A failing test prints it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace vci_sim {

class Transcript {
 public:
  enum class Direction { kFromPc, kToPc, kNote };
  struct Entry {
    uint64_t elapsed_ms;
    platform::LocalTime local;
    Direction direction;
    std::string text;
    std::vector<uint8_t> packet;  // the packet's bytes as they crossed; empty for a note
  };

  // Recording costs allocations; a benchmark turns it off. On by default.
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool Enabled() const { return enabled_; }
  // Called with each formatted line as it is recorded (the program prints them).
  void SetEcho(std::function<void(const std::string&)> echo) { echo_ = std::move(echo); }

  void RecordPacket(Direction direction, uint64_t elapsed_ms, std::span<const uint8_t> packet);
  void Note(uint64_t elapsed_ms, std::string text);

  const std::vector<Entry>& Entries() const { return entries_; }
  // All lines, one per entry, joined with newlines.
  std::string Dump() const;
  void Clear() { entries_.clear(); }

 private:
  void Add(Entry entry);

  bool enabled_ = true;
  std::function<void(const std::string&)> echo_;
  std::vector<Entry> entries_;
};

// "[    12 ms 14:05:09.012] PC>VCI 1000 Connect protocol=6 flags=0x0 time=24 06 05 94 05 09 03"
std::string FormatEntry(const Transcript::Entry& entry);

// The packet decoded: identifier, name and fields; `from_pc` tells requests from answers.
std::string DescribePacket(std::span<const uint8_t> packet, bool from_pc);

}  // namespace vci_sim
