// What the program adapter-log does, for `passthru adapter-log` too: deciphers the adapter log
// file at `path` with the key values of this environment's NOXA_VE_LOG_* settings (their defaults
// when unset), prints its lines to the standard output, each with its time in milliseconds since
// the log was opened, and its notes to the standard error.
#pragma once

namespace adapter_log {

// The exit status: 0 when read, 1 when the file cannot be read, is no adapter log or does not
// fit the key.
int PrintAdapterLog(const char* path);

}  // namespace adapter_log
