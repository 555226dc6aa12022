// What the Windows tests check of a DLL's exports: that each __stdcall export of a 32-bit DLL
// removes exactly its arguments from the stack, and the names of a PE file's export directory
// (32-bit or 64-bit). Included by one source file per test program (it defines the
// stack-measuring routine).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "measure_stack.h"
#include "passthru/j2534.h"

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

// The machine a PE file is built for (0x14C i386, 0x8664 x86_64), 0 when it is none.
uint16_t Machine(const Bytes& file) {
  const auto pe = Load<uint32_t>(file, 0x3C);
  if (Load<uint32_t>(file, pe) != 0x00004550) return 0;  // "PE\0\0"
  return Load<uint16_t>(file, uint64_t{pe} + 4);
}

// The names of the export directory of a PE32 or PE32+ file.
std::set<std::string> ExportedNames(const Bytes& file) {
  const auto pe = Load<uint32_t>(file, 0x3C);
  if (Load<uint32_t>(file, pe) != 0x00004550) return {};  // "PE\0\0"
  const uint64_t coff = pe + 4;
  const auto section_count = Load<uint16_t>(file, coff + 2);
  const auto optional_size = Load<uint16_t>(file, coff + 16);
  const uint64_t optional = coff + 20;
  // The data directories follow the optional header's fields, 16 bytes later in PE32+.
  uint64_t directories = 0;
  switch (Load<uint16_t>(file, optional)) {
    case 0x10B:  // PE32
      directories = optional + 96;
      break;
    case 0x20B:  // PE32+
      directories = optional + 112;
      break;
    default:
      return {};
  }
  const auto export_rva = Load<uint32_t>(file, directories);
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

#if defined(__i386__)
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
#endif

}  // namespace dll_checks

// One entry of an export table for the stack check.
#define DLL_CHECKS_EXPORT_ENTRY(name) \
  {#name, reinterpret_cast<void (*)()>(&name), dll_checks::ArgumentCount(&name)},
