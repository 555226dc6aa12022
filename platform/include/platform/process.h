// The processes running on the machine, seen by their executable file names.
#pragma once

#include <string>

namespace platform {

// True when a running process (of any user the caller may see) has the executable file name
// `exe_name` (a file name, without folder), compared as Windows compares file names: without
// regard to case. Takes a snapshot of the process table and releases it before returning; a
// process table that cannot be read counts as no match. Does not block on other threads; any
// thread.
//
// On Windows the name is the process's executable file name from the process snapshot. On Linux
// a process has two names, each taken after its last '/' or '\': its executable file (when the
// caller may read it) and the first word of its command line (a Windows program run under Wine
// shows its Windows path there). A name that ends in ".exe", in any case, also matches a process
// whose name is the same without that suffix, since Linux executables carry none: "TOOL.EXE"
// matches a running "tool" as well as a Windows "tool.exe" under Wine.
//
// On the sim backend the running names are those set with sim::SetRunningProcesses.
bool ProcessRunning(const char* exe_name);

// The full path of the calling program's executable file (UTF-8), for finding what was installed
// beside it; empty when the system cannot tell. posix and win32 only. Never blocks; any thread.
std::string ProgramPath();

}  // namespace platform
