// The exported names of a Linux shared library, read from the file itself: the export-table tests
// of both libraries.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace test_support {

using Bytes = std::vector<uint8_t>;

template <typename T>
T LoadElf(const Bytes& file, uint64_t offset) {
  T value{};
  if (offset + sizeof value <= file.size()) std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}

// The defined global and weak symbols of the ELF64 file's dynamic symbol table.
inline std::set<std::string> DynamicSymbols(const Bytes& file) {
  constexpr uint32_t kSectionDynsym = 11;
  constexpr uint8_t kBindGlobal = 1;
  constexpr uint8_t kBindWeak = 2;
  constexpr size_t kSymbolSize = 24;
  std::set<std::string> names;
  const auto section_table = LoadElf<uint64_t>(file, 0x28);
  const auto section_size = LoadElf<uint16_t>(file, 0x3A);
  const auto section_count = LoadElf<uint16_t>(file, 0x3C);
  for (uint16_t i = 0; i < section_count; ++i) {
    const uint64_t header = section_table + uint64_t{i} * section_size;
    if (LoadElf<uint32_t>(file, header + 4) != kSectionDynsym) continue;
    const auto symbols = LoadElf<uint64_t>(file, header + 0x18);
    const auto symbols_size = LoadElf<uint64_t>(file, header + 0x20);
    const uint64_t strings_header =
        section_table + uint64_t{LoadElf<uint32_t>(file, header + 0x28)} * section_size;
    const auto strings = LoadElf<uint64_t>(file, strings_header + 0x18);
    const auto strings_size = LoadElf<uint64_t>(file, strings_header + 0x20);
    for (uint64_t at = symbols; at + kSymbolSize <= symbols + symbols_size; at += kSymbolSize) {
      const auto name = LoadElf<uint32_t>(file, at);
      const auto bind = static_cast<uint8_t>(LoadElf<uint8_t>(file, at + 4) >> 4);
      const auto section = LoadElf<uint16_t>(file, at + 6);
      if (section == 0 || (bind != kBindGlobal && bind != kBindWeak)) continue;
      if (name >= strings_size || strings + name >= file.size()) continue;
      names.insert(reinterpret_cast<const char*>(file.data() + strings + name));
    }
  }
  return names;
}

// The file at `path` when it is an ELF64 file, else nothing.
inline Bytes ReadElf64(const char* path) {
  std::ifstream in(path, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() <= 0x40 || std::memcmp(file.data(),
                                         "\x7F"
                                         "ELF\x02",
                                         5) != 0)
    return {};
  return file;
}

}  // namespace test_support
