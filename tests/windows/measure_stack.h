/* The stack-measuring call of the 32-bit Windows tests and of the 04.04 host, for C and C++.
 * Included by one source file per program (it defines the routine). */
#pragma once

#if defined(__i386__)
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
/* Calls `function` with `count` 32-bit arguments from `args`, stores its result in `result`, and
 * returns how many bytes of arguments the callee removed from the stack (ESP after the call minus
 * ESP before it). The registers a callee must keep are saved around the call and the stack is
 * restored from the frame, so a callee that removes too much or too little shows in the result
 * instead of crashing the caller. */
uint32_t CallAndMeasureStack(void (*function)(void), const uint32_t* args, uint32_t count,
                             uint32_t* result);
#ifdef __cplusplus
}
#endif

__asm__(
    ".text\n"
    ".globl _CallAndMeasureStack\n"
    "_CallAndMeasureStack:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 12(%ebp), %esi\n"
    "  movl 16(%ebp), %ecx\n"
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  decl %ecx\n"
    "  pushl (%esi,%ecx,4)\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl %esp, %edi\n"
    "  call *8(%ebp)\n"
    "  movl 20(%ebp), %ebx\n"
    "  movl %eax, (%ebx)\n"
    "  movl %esp, %eax\n"
    "  subl %edi, %eax\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");
#endif
