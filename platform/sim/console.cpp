// The console of the sim world: Ctrl-C and the terminal's width are what the test sets.
#include "platform/console.h"

#include "common/queue_internal.h"
#include "platform/sim.h"
#include "sim/world.h"

namespace platform {
namespace {

using Guard = std::lock_guard<std::mutex>;

}  // namespace

InterruptWatch::InterruptWatch() {
  Guard lock(common::CoreLock());
  sim::TheWorld().interrupt_watched = true;
  sim::TheWorld().interrupted = false;
}

InterruptWatch::~InterruptWatch() {
  Guard lock(common::CoreLock());
  sim::TheWorld().interrupt_watched = false;
}

bool InterruptWatch::Requested() const {
  Guard lock(common::CoreLock());
  return sim::TheWorld().interrupted;
}

std::optional<uint32_t> ErrorTerminalColumns() {
  Guard lock(common::CoreLock());
  return sim::TheWorld().error_terminal_columns;
}

namespace sim {

void RaiseInterrupt() {
  Guard lock(common::CoreLock());
  if (TheWorld().interrupt_watched) TheWorld().interrupted = true;
}

void SetErrorTerminalColumns(std::optional<uint32_t> columns) {
  Guard lock(common::CoreLock());
  TheWorld().error_terminal_columns = columns;
}

}  // namespace sim
}  // namespace platform
