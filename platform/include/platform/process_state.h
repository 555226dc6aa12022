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

}  // namespace platform
