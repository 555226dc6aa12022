// Debug output and the message box.
#pragma once

namespace platform {

// Emits one line of debug output (the text as given, one call one line). On Windows the debug
// output; on Linux where NOXA_DEBUG_OUTPUT says: nowhere, stderr, or appended to a file. Any
// thread; lines from two threads never interleave.
void DebugOutput(const char* text);

// False when debug output goes nowhere, so that a caller may skip building its lines: on Linux
// when NOXA_DEBUG_OUTPUT is empty. Always true on Windows, where a listener may attach at any
// time, and on the sim backend, which captures every line. Any thread.
bool DebugOutputEnabled();

// Shows a modal message box with an OK button and waits for it on Windows; on Linux writes the
// caption and text to stderr. Any thread.
void ShowMessageBox(const char* text, const char* caption);

}  // namespace platform
