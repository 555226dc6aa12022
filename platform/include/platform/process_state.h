// What the platform keeps for the whole process: the settings, the window and queue tables, the
// socket and stream tables, the message-name cache, the debug output. It is made at first use and
// lives on until ReleaseProcessState, so that threads and exit handlers may still use it while a
// program ends.
#pragma once

namespace platform {

// Frees all of it, for a library that is being unloaded (its own code and data are about to go):
// call it last in the unload code, after the library's windows, sockets and contexts are gone.
// Nothing of the platform may be used afterwards. A program never needs it.
void ReleaseProcessState();

// Says that the library is being unloaded where no thread can end: on Windows inside DllMain,
// whose loader lock a thread needs to end. From now on a thread that ends parks in a system wait
// for good instead of returning through the library's code, and Join and JoinServingSends
// (thread.h) wait until it has parked, then leave it. Call it first in the unload code, before
// the library stops its threads. Does nothing on posix, where threads end during an unload.
void BeginUnload();

// Frame the library's start-up where no thread may be started and waited for: on Windows
// DllMain's process attach, under the loader lock. Meanwhile the win32 backend only notes the
// system windows its windows need (the top-level ones, which receive broadcasts, and those a host
// window parents) and makes them at the first pump or wait afterwards, that is at the first
// export. Do nothing on posix.
void BeginLoad();
void EndLoad();

}  // namespace platform
