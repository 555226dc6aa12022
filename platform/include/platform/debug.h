// Debug output and the message box.
#pragma once

namespace platform {

// Emits one line of debug output (the text as given, one call one line). On Windows the debug
// output; on Linux where NOXA_DEBUG_OUTPUT says: nowhere, stderr, or appended to a file. Any
// thread; lines from two threads never interleave.
void DebugOutput(const char* text);

// False when debug output goes nowhere, so that a caller may skip building its lines: on Linux
// when NOXA_DEBUG_OUTPUT is empty; on Windows while neither a debugger nor a collector of the
// debug output (a program that made DBWIN_BUFFER_READY) is there, looked for again each second,
// so that one that attaches gets the lines from then on. Always true on the sim backend, which
// captures every line. Any thread.
bool DebugOutputEnabled();

// Shows a modal message box with an OK button and waits for it on Windows; on Linux writes the
// caption and text to stderr. Any thread.
void ShowMessageBox(const char* text, const char* caption);

}  // namespace platform
