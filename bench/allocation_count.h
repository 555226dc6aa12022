// The heap allocations of the process, counted by the benchmark's own global operator new
// (allocation_count.cpp, a source of each benchmark that counts). A library the benchmark loads
// binds to it as well when the benchmark exports its symbols (ENABLE_EXPORTS).
#pragma once

#include <cstdint>

namespace bench {

// The allocations so far. Any thread.
uint64_t Allocations();

}  // namespace bench
