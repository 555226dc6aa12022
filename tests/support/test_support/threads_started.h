// The test programs of the Windows build under Wine. Wine 8 ends a process whose thread is still
// in its start-up with a fault of that thread (the process then dies of SIGSEGV after its tests
// passed), and GoogleTest starts such a thread behind every test that reports or traces: the
// watcher of the calling thread's test state. A test program returns through here, which waits
// until every thread of the process is past its start-up first.
#pragma once

namespace test_support {

// Returns `status` once no thread of the process is in its start-up, or after 5 s.
int AfterThreadsStarted(int status);

}  // namespace test_support
