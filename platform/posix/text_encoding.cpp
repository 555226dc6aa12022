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

}  // namespace

std::string Cp949ToUtf8(std::string_view cp949) {
  thread_local Converter converter;
  std::string utf8;
  utf8.reserve(cp949.size());
  if (!converter.Usable()) {
    // Without the C library's code page module only ASCII is known.
    for (const char c : cp949) {
      if (static_cast<unsigned char>(c) < 0x80) {
        utf8 += c;
      } else {
        utf8 += kReplacement;
      }
    }
    return utf8;
  }
  char* in = const_cast<char*>(cp949.data());
  size_t in_left = cp949.size();
  char buffer[1024];
  while (in_left > 0) {
    char* out = buffer;
    size_t out_left = sizeof buffer;
    const size_t converted = iconv(converter.Descriptor(), &in, &in_left, &out, &out_left);
    utf8.append(buffer, static_cast<size_t>(out - buffer));
    if (converted != static_cast<size_t>(-1) || errno == E2BIG) continue;
    // EILSEQ or EINVAL: the byte at `in` begins no character (or one cut off at the end).
    utf8 += kReplacement;
    ++in;
    --in_left;
    iconv(converter.Descriptor(), nullptr, nullptr, nullptr, nullptr);
  }
  return utf8;
}

}  // namespace platform
