#include "driver_log_reader/log_line.h"

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "driver/log/catalogue.h"
#include "platform/text_encoding.h"

namespace driver_log_reader {
namespace {

// The fixed fields between the time stamp and the text, as driver/log writes every line.
constexpr std::string_view kFixedFields = "NOXA32_WL/NULL/NULL/";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The number of the two digits at `text[at]`; -1 when they are not digits.
int TwoDigits(std::string_view text, size_t at) {
  if (at + 2 > text.size() || !IsDigit(text[at]) || !IsDigit(text[at + 1])) return -1;
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

bool Valid(const Timestamp& t) {
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour >= 0 &&
         t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 60;
}

// "YYMMDD/HHMMSS/" at the start of `text`.
std::optional<Timestamp> LogTimestamp(std::string_view text) {
  if (text.size() < 14 || text[6] != '/' || text[13] != '/') return std::nullopt;
  Timestamp t{TwoDigits(text, 0), TwoDigits(text, 2), TwoDigits(text, 4),
              TwoDigits(text, 7), TwoDigits(text, 9), TwoDigits(text, 11)};
  if (t.year < 0) return std::nullopt;
  t.year += 2000;
  if (!Valid(t)) return std::nullopt;
  return t;
}

// The length of the run of characters at the start of `text` that `accept` takes.
template <typename Accept>
size_t Run(std::string_view text, Accept accept) {
  size_t n = 0;
  while (n < text.size() && accept(text[n])) ++n;
  return n;
}

// Whether `text` is what printf makes of `format` with some numbers: each conversion stands for
// a run of digits (hexadecimal ones for x and X, a sign allowed for d and i), everything else
// for itself. Conversions of the catalogue's forms only; any other does not match.
bool MatchesFormat(std::string_view format, std::string_view text) {
  size_t at = 0;
  for (size_t f = 0; f < format.size(); ++f) {
    if (format[f] != '%' || (f + 1 < format.size() && format[f + 1] == '%')) {
      if (format[f] == '%') ++f;
      if (at >= text.size() || text[at] != format[f]) return false;
      ++at;
      continue;
    }
    ++f;
    while (f < format.size() && (format[f] == '0' || IsDigit(format[f]) || format[f] == 'l')) ++f;
    if (f >= format.size()) return false;
    const std::string_view rest = text.substr(at);
    size_t taken = 0;
    switch (format[f]) {
      case 'd':
      case 'i':
        taken = !rest.empty() && rest[0] == '-' ? 1 : 0;
        taken += Run(rest.substr(taken), IsDigit);
        if (taken == 0 || rest[taken - 1] == '-') return false;
        break;
      case 'u':
        taken = Run(rest, IsDigit);
        break;
      case 'x':
      case 'X':
        taken = Run(rest, IsHexDigit);
        break;
      default:
        return false;
    }
    if (taken == 0) return false;
    at += taken;
  }
  return at == text.size();
}

std::string DateText(const Timestamp& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
  return text;
}

std::string TimeText(const Timestamp& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

}  // namespace

LogLine ParseLogLine(std::string_view raw, bool cut) {
  LogLine line;
  line.raw = raw;
  line.cut = cut;
  line.text = raw;
  line.time = LogTimestamp(raw);
  if (!line.time || raw.substr(14, kFixedFields.size()) != kFixedFields) {
    line.time.reset();
    return line;
  }
  const std::string_view text = raw.substr(14 + kFixedFields.size());
  line.text = text;
  // "origin/code/message": the origin code in lower-case hexadecimal without leading zeros, the
  // error code in six characters.
  const size_t origin_size = Run(text, IsHexDigit);
  if (origin_size == 0 || origin_size > 8 || origin_size >= text.size() ||
      text[origin_size] != '/') {
    return line;
  }
  const std::string_view after_origin = text.substr(origin_size + 1);
  constexpr size_t kCodeSize = 6;
  if (after_origin.size() <= kCodeSize || Run(after_origin, IsHexDigit) != kCodeSize ||
      after_origin[kCodeSize] != '/') {
    return line;
  }
  line.origin = text.substr(0, origin_size);
  line.code = after_origin.substr(0, kCodeSize);
  line.text = after_origin.substr(kCodeSize + 1);
  line.name = CatalogueName(line.origin, line.code, line.text);
  return line;
}

const char* CatalogueName(std::string_view origin, std::string_view code,
                          std::string_view message) {
  uint32_t origin_code = 0;
  const auto [end, error] =
      std::from_chars(origin.data(), origin.data() + origin.size(), origin_code, 16);
  if (error != std::errc{} || end != origin.data() + origin.size()) return nullptr;
  for (const driver::log::CatalogueLine& entry : driver::log::kLogLines) {
    if (entry.code != origin_code) continue;
    // Every format is "%x/", the six characters of the error code, "/" and the message.
    const std::string_view format = entry.format;
    if (format.size() < 11 || format.substr(3, 6) != code) continue;
    if (MatchesFormat(format.substr(10), message)) return entry.name;
  }
  return nullptr;
}

bool LineFilter::Keeps(const LogLine& line) const {
  if (!codes.empty() && !line.code.empty()) {
    const std::optional<uint32_t> code = ParseCode(line.code);
    bool listed = false;
    for (const uint32_t wanted : codes) listed = listed || code == wanted;
    if (!listed) return false;
  }
  if (line.time && since && *line.time < *since) return false;
  if (line.time && until && *line.time > *until) return false;
  return true;
}

std::optional<Timestamp> ParseTimestamp(std::string_view text) {
  // YYYY-MM-DD, then " HH:MM", then ":SS".
  if (text.size() != 10 && text.size() != 16 && text.size() != 19) return std::nullopt;
  Timestamp t;
  const int century = TwoDigits(text, 0);
  const int year = TwoDigits(text, 2);
  if (century < 0 || year < 0 || text[4] != '-' || text[7] != '-') return std::nullopt;
  t.year = century * 100 + year;
  t.month = TwoDigits(text, 5);
  t.day = TwoDigits(text, 8);
  if (text.size() >= 16) {
    if (text[10] != ' ' || text[13] != ':') return std::nullopt;
    t.hour = TwoDigits(text, 11);
    t.minute = TwoDigits(text, 14);
  }
  if (text.size() == 19) {
    if (text[16] != ':') return std::nullopt;
    t.second = TwoDigits(text, 17);
  }
  if (!Valid(t)) return std::nullopt;
  return t;
}

std::optional<uint32_t> ParseCode(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  uint32_t code = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code, 16);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return code;
}

std::string FormatPlain(const LogLine& line) {
  const auto field = [](const std::string& value) { return value.empty() ? "-" : value; };
  std::string out;
  out += line.time ? DateText(*line.time) : "-";
  out += '\t';
  out += line.time ? TimeText(*line.time) : "-";
  out += '\t';
  out += field(line.origin);
  out += '\t';
  out += field(line.code);
  out += '\t';
  out += line.name != nullptr ? line.name : "-";
  out += '\t';
  out += platform::Cp949ToUtf8(line.text);
  return out;
}

std::string FormatJson(const LogLine& line) {
  nlohmann::ordered_json object;
  if (line.time) {
    object["date"] = DateText(*line.time);
    object["time"] = TimeText(*line.time);
  } else {
    object["line"] = platform::Cp949ToUtf8(line.raw);
  }
  if (!line.origin.empty()) {
    object["origin"] = line.origin;
    object["code"] = line.code;
  }
  if (line.name != nullptr) object["name"] = line.name;
  if (line.time) object["text"] = platform::Cp949ToUtf8(line.text);
  object["cut"] = line.cut;
  // The texts are valid UTF-8 already; a replacement here would only guard against a fault.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace driver_log_reader
