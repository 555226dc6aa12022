// The small library that the library test of the platform suite loads: one export that computes,
// and one that tells whether the library's start-up ran.
#include <cstdint>

namespace {

int32_t started = 0;

__attribute__((constructor)) void Start() { started = 1; }

}  // namespace

extern "C" {

int32_t SuiteLibraryTwice(int32_t value) { return 2 * value; }

int32_t SuiteLibraryStarted() { return started; }

}  // extern "C"
