// What the Windows tests check of a DLL's exports: that each __stdcall export removes exactly its
// arguments from the stack, and the names of a PE file's export directory. Included by one source
// file per test program (it defines the stack-measuring routine).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "passthru/j2534.h"

// Calls `function` with `count` 32-bit arguments from `args`, stores its result in `result`, and
// returns how many bytes of arguments the callee removed from the stack (ESP after the call minus
// ESP before it). The registers a callee must keep are saved around the call, so a callee that
// removes too much or too little shows in the result instead of crashing the test.
extern "C" uint32_t CallAndMeasureStack(void (*function)(), const uint32_t* args, uint32_t count,
                                        uint32_t* result);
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

namespace dll_checks {

using Bytes = std::vector<uint8_t>;

template <typename R, typename... Args>
constexpr uint32_t ArgumentCount(R(PASSTHRU_CALL*)(Args...)) {
  return sizeof...(Args);
}

struct Export {
  const char* name;
  void (*function)();
  uint32_t argument_count;
};

Bytes ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

template <typename T>
T Load(const Bytes& file, uint64_t offset) {
  T value{};
  if (offset + sizeof value <= file.size()) std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}

// The names of the export directory of a PE32 file.
std::set<std::string> ExportedNames(const Bytes& file) {
  const auto pe = Load<uint32_t>(file, 0x3C);
  if (Load<uint32_t>(file, pe) != 0x00004550) return {};  // "PE\0\0"
  const uint64_t coff = pe + 4;
  const auto section_count = Load<uint16_t>(file, coff + 2);
  const auto optional_size = Load<uint16_t>(file, coff + 16);
  const uint64_t optional = coff + 20;
  if (Load<uint16_t>(file, optional) != 0x10B) return {};  // PE32
  const auto export_rva = Load<uint32_t>(file, optional + 96);
  const uint64_t sections = optional + optional_size;
  auto to_offset = [&](uint32_t rva) -> uint64_t {
    for (uint16_t i = 0; i < section_count; ++i) {
      const uint64_t header = sections + uint64_t{i} * 40;
      const auto virtual_size = Load<uint32_t>(file, header + 8);
      const auto address = Load<uint32_t>(file, header + 12);
      const auto raw = Load<uint32_t>(file, header + 20);
      if (rva >= address && rva < address + virtual_size) return uint64_t{raw} + (rva - address);
    }
    return file.size();
  };
  const uint64_t directory = to_offset(export_rva);
  const auto name_count = Load<uint32_t>(file, directory + 24);
  const uint64_t names = to_offset(Load<uint32_t>(file, directory + 32));
  std::set<std::string> result;
  for (uint32_t i = 0; i < name_count; ++i) {
    const uint64_t name = to_offset(Load<uint32_t>(file, names + uint64_t{i} * 4));
    if (name >= file.size()) return {};
    result.insert(reinterpret_cast<const char*>(file.data() + name));
  }
  return result;
}

// Calls each export with its argument count, every pointer argument a zeroed area of its own large
// enough for any record or answer (`adjust` may set arguments to harmless values by name), and
// expects it to remove exactly its arguments from the stack.
template <size_t N>
void ExpectEveryExportRemovesItsArguments(const Export (&exports)[N],
                                          void (*adjust)(const char* name, uint32_t* args)) {
  static uint8_t areas[6][8192];
  for (const Export& e : exports) {
    SCOPED_TRACE(e.name);
    std::memset(areas, 0, sizeof areas);
    uint32_t args[6] = {};
    for (uint32_t i = 0; i < e.argument_count; ++i) {
      args[i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(areas[i]));
    }
    adjust(e.name, args);
    uint32_t result = 0xDEADBEEF;
    const uint32_t canary = 0x5AFE5AFE;
    volatile uint32_t guard = canary;
    EXPECT_EQ(CallAndMeasureStack(e.function, args, e.argument_count, &result),
              4 * e.argument_count);
    EXPECT_EQ(guard, canary);
  }
}

}  // namespace dll_checks

// One entry of an export table for the stack check.
#define DLL_CHECKS_EXPORT_ENTRY(name) \
  {#name, reinterpret_cast<void (*)()>(&name), dll_checks::ArgumentCount(&name)},
