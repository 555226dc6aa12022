// Code page 949 to UTF-8 with the C library's iconv ("CP949"); shared with the sim backend.
#include "platform/text_encoding.h"

#include <iconv.h>

#include <cerrno>

namespace platform {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// One converter per thread, opened at its first conversion: iconv descriptors are not to be shared
// between threads, and opening one costs more than converting a line.
class Converter {
 public:
  Converter() : descriptor_(iconv_open("UTF-8", "CP949")) {}
  ~Converter() {
    if (Usable()) iconv_close(descriptor_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool Usable() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Descriptor() const { return descriptor_; }

 private:
  iconv_t descriptor_;
};

// Appends the UTF-8 of `cp949` to `utf8` when the converter takes every byte of it; otherwise
// leaves `utf8` as it was and the converter reset. Where a fault lies is not asked of the
// converter: glibc's takes some pairs that are no character and reports the fault after them.
bool AppendConverted(iconv_t descriptor, std::string_view cp949, std::string& utf8) {
  const size_t kept = utf8.size();
  char* in = const_cast<char*>(cp949.data());
  size_t in_left = cp949.size();
  char buffer[1024];
  while (in_left > 0) {
    char* out = buffer;
    size_t out_left = sizeof buffer;
    const size_t converted = iconv(descriptor, &in, &in_left, &out, &out_left);
    utf8.append(buffer, static_cast<size_t>(out - buffer));
    if (converted == static_cast<size_t>(-1) && (errno != E2BIG || out == buffer)) {
      utf8.resize(kept);
      iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
      return false;
    }
  }
  return true;
}

// A byte that begins a character of two bytes.
bool IsLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }

}  // namespace

std::string Cp949ToUtf8(std::string_view cp949) {
  thread_local Converter converter;
  std::string utf8;
  utf8.reserve(cp949.size());
  // Most texts are valid whole; only a text with a fault is taken character by character.
  if (converter.Usable() && AppendConverted(converter.Descriptor(), cp949, utf8)) return utf8;
  const size_t size = cp949.size();
  for (size_t at = 0; at < size;) {
    const auto byte = static_cast<unsigned char>(cp949[at]);
    if (byte < 0x80) {
      utf8 += static_cast<char>(byte);
      ++at;
      continue;
    }
    // A lead byte with its trail byte, else a fault; the next byte starts again, so a bad trail
    // byte that is a character of its own stays. Without the C library's code page module only
    // ASCII is known.
    if (IsLeadByte(byte) && at + 1 < size && converter.Usable() &&
        AppendConverted(converter.Descriptor(), cp949.substr(at, 2), utf8)) {
      at += 2;
    } else {
      utf8 += kReplacement;
      ++at;
    }
  }
  return utf8;
}

}  // namespace platform
