// The progress of a transfer on standard error: a bar redrawn in place on a terminal (as wide
// as the terminal, at most a few times a second), plain lines at each tenth otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace passthru_tool {

class Progress {
 public:
  // `what` names the transfer ("put LOG.BIN"); `total` is its size in bytes.
  Progress(std::string what, uint64_t total);
  // `done` bytes of the total have gone.
  void Update(uint64_t done);
  // Shows the last state and ends the bar's line.
  void Finish();

 private:
  void Draw(uint64_t done);

  std::string what_;
  uint64_t total_;
  std::optional<uint32_t> columns_;
  uint32_t last_draw_ = 0;
  bool drawn_ = false;
  unsigned last_tenth_ = 0;
  uint64_t done_ = 0;
};

}  // namespace passthru_tool
