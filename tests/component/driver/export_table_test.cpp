// libNOXA32_WL.so exports exactly the 68 names of the export list: its dynamic symbol table is
// read from the file itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "passthru/exports.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <typename T>
T Load(const Bytes& file, uint64_t offset) {
  T value{};
  if (offset + sizeof value <= file.size()) std::memcpy(&value, file.data() + offset, sizeof value);
  return value;
}

// The defined global and weak symbols of the ELF64 file's dynamic symbol table.
std::set<std::string> DynamicSymbols(const Bytes& file) {
  constexpr uint32_t kSectionDynsym = 11;
  constexpr uint8_t kBindGlobal = 1;
  constexpr uint8_t kBindWeak = 2;
  constexpr size_t kSymbolSize = 24;
  std::set<std::string> names;
  const auto section_table = Load<uint64_t>(file, 0x28);
  const auto section_size = Load<uint16_t>(file, 0x3A);
  const auto section_count = Load<uint16_t>(file, 0x3C);
  for (uint16_t i = 0; i < section_count; ++i) {
    const uint64_t header = section_table + uint64_t{i} * section_size;
    if (Load<uint32_t>(file, header + 4) != kSectionDynsym) continue;
    const auto symbols = Load<uint64_t>(file, header + 0x18);
    const auto symbols_size = Load<uint64_t>(file, header + 0x20);
    const uint64_t strings_header =
        section_table + uint64_t{Load<uint32_t>(file, header + 0x28)} * section_size;
    const auto strings = Load<uint64_t>(file, strings_header + 0x18);
    const auto strings_size = Load<uint64_t>(file, strings_header + 0x20);
    for (uint64_t at = symbols; at + kSymbolSize <= symbols + symbols_size; at += kSymbolSize) {
      const auto name = Load<uint32_t>(file, at);
      const auto bind = static_cast<uint8_t>(Load<uint8_t>(file, at + 4) >> 4);
      const auto section = Load<uint16_t>(file, at + 6);
      if (section == 0 || (bind != kBindGlobal && bind != kBindWeak)) continue;
      if (name >= strings_size || strings + name >= file.size()) continue;
      names.insert(reinterpret_cast<const char*>(file.data() + strings + name));
    }
  }
  return names;
}

TEST(ExportTable, SharedLibraryExportsExactlyTheListedNames) {
  std::ifstream in(NOXA_DRIVER_LIBRARY, std::ios::binary);
  ASSERT_TRUE(in) << NOXA_DRIVER_LIBRARY;
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(file.size(), 0x40u);
  ASSERT_EQ(std::memcmp(file.data(),
                        "\x7F"
                        "ELF\x02",
                        5),
            0)
      << "not an ELF64 file";

#define NOXA_NAME(name) #name,
  const std::set<std::string> expected{NOXA32_WL_EXPORTS(NOXA_NAME)};
#undef NOXA_NAME
  ASSERT_EQ(expected.size(), 68u);
  EXPECT_EQ(DynamicSymbols(file), expected);
}

}  // namespace
