// The controls of the simulated pass-thru library (libSimPassThru.so, SimPassThru.dll), beside its
// sixteen pass-thru functions: a script of faults and behaviours, and the record of every call it
// took. A test loads the same library as the program under test and reaches the same instance.
#pragma once

#include <cstdint>

#include "passthru/j2534.h"

extern "C" {

// Runs `script`, lines separated by new lines, each one of:
//   reset                       every setting below back to its default, the call record emptied
//   fail <Function> <code>      <Function> answers <code> (decimal or 0x hex) from now on
//   slow <Function> <ms>        <Function> waits <ms> before it answers
//   silent on|off               the vehicle stops (or starts again) answering requests
//   echo on|off                 each written message comes back first with RxStatus TX_MSG_TYPE
//   indication on|off           an ISO 15765 answer is preceded by its START_OF_MESSAGE indication
//   confirmation on|off         each written ISO 15765 message is confirmed with TX_DONE
//   record on|off               calls are recorded (the default), or not: a call then costs no
//                               heap allocation, as a benchmark's baseline needs
//   overcount on|off            a read that takes messages, and a write, report one more than they
//                               took
//   idle on|off                 a read with no message waiting answers STATUS_NOERROR, count 0
//   oversize on|off             each message a read takes reports a DataSize one beyond a
//                               record's data
// Returns STATUS_NOERROR, or ERR_FAILED at the first line it does not understand (the lines
// before it have taken effect).
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL SimPassThruScript(const char* script);

// Copies the call record, one line per call ("PassThruOpen(NULL)", "PassThruClose(1)", ...), as
// a terminated text into `buffer` of `size` bytes, cut to fit. Returns the length of the whole
// record without the terminator.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL SimPassThruCalls(char* buffer, uint32_t size);

}  // extern "C"
