#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/clock.h"
#include "platform/console.h"

namespace passthru_tool {
namespace {

constexpr uint32_t kRedrawMs = 250;
// The bar's text around it: " [" "] 100% " and the counts.
constexpr uint32_t kMinBarColumns = 10;

unsigned Percent(uint64_t done, uint64_t total) {
  return total == 0 ? 100 : static_cast<unsigned>(std::min<uint64_t>(done, total) * 100 / total);
}

}  // namespace

Progress::Progress(std::string what, uint64_t total)
    : what_(std::move(what)), total_(total), columns_(platform::ErrorTerminalColumns()) {}

void Progress::Update(uint64_t done) {
  done_ = done;
  if (columns_) {
    const uint32_t now = platform::TickCount();
    if (drawn_ && now - last_draw_ < kRedrawMs) return;
    last_draw_ = now;
    Draw(done);
    return;
  }
  const unsigned tenth = Percent(done, total_) / 10;
  if (tenth <= last_tenth_ || tenth == 10) return;  // 100% is Finish's line
  last_tenth_ = tenth;
  Draw(done);
}

void Progress::Finish() {
  Draw(done_);
  if (columns_) std::fputc('\n', stderr);
  std::fflush(stderr);
}

void Progress::Draw(uint64_t done) {
  drawn_ = true;
  char counts[96];
  std::snprintf(counts, sizeof counts, "%llu of %llu bytes (%u%%)",
                static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_),
                Percent(done, total_));
  if (!columns_) {
    std::fprintf(stderr, "%s: %s\n", what_.c_str(), counts);
    std::fflush(stderr);
    return;
  }
  const std::string text = what_ + " " + counts;
  // What is left of the line after the text, the blank and the brackets; no bar on a narrow one.
  const std::size_t used = text.size() + 3;
  const std::size_t width = *columns_ > used + kMinBarColumns ? *columns_ - used - 1 : 0;
  std::string bar;
  if (width > 0) {
    const std::size_t filled = static_cast<std::size_t>(width * Percent(done, total_) / 100);
    bar = " [" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
  }
  std::fprintf(stderr, "\r%s%s", text.c_str(), bar.c_str());
  std::fflush(stderr);
}

}  // namespace passthru_tool
