// One line of the driver's error log taken apart into the fields the driver writes
// ("YYMMDD/HHMMSS/NOXA32_WL/NULL/NULL/" and the text "origin/code/message"), named from the
// catalogue of log lines, filtered, and shown for people (one line each, tab-separated fields) or
// for programs (one JSON object each).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace driver_log_reader {

// A point in local time, the way the log's time stamps and the filters give it.
struct Timestamp {
  int year = 0;  // four digits
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;

  auto operator<=>(const Timestamp&) const = default;
};

struct LogLine {
  // The line as it stands in the file, code page 949, without its line end.
  std::string raw;
  // The file ends inside this line: it has no line end.
  bool cut = false;
  // The time stamp; none when the line does not begin with the driver's fields (a line the host
  // wrote through KovWriteErrorLog, or a damaged one).
  std::optional<Timestamp> time;
  // The origin code and the error code as written ("200027", "20001B"); empty when the text
  // after the time stamp is not of that form.
  std::string origin;
  std::string code;
  // The catalogue's name of the line ("kConnectSendError"); null when no catalogue line has this
  // origin code, error code and text.
  const char* name = nullptr;
  // What follows the fields that were found: the message after the codes, the text after the
  // time stamp, or the whole line when it has no fields. Code page 949.
  std::string text;
};

// Takes `raw` apart (a line without its line end, any bytes). Never fails: what does not parse
// stays in `text`.
LogLine ParseLogLine(std::string_view raw, bool cut = false);

// The name of the catalogue line whose origin code is `origin` (hexadecimal text), whose format
// begins with `code` and whose message matches `message` (code page 949; its conversions take
// numbers), or null.
const char* CatalogueName(std::string_view origin, std::string_view code, std::string_view message);

// Which lines to show. A filter drops a line only when the line has the field the filter tests:
// a line without fields passes every filter.
struct LineFilter {
  std::vector<uint32_t> codes;     // error codes to keep; empty keeps all
  std::optional<Timestamp> since;  // keep lines at or after
  std::optional<Timestamp> until;  // keep lines at or before

  bool Keeps(const LogLine& line) const;
};

// "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD" (midnight); none when not of a form or
// not a time.
std::optional<Timestamp> ParseTimestamp(std::string_view text);
// An error code as --code takes it, hexadecimal ("20001B", "0x20001b"); none when not one.
std::optional<uint32_t> ParseCode(std::string_view text);

// "2026-12-24\t10:00:00\t200027\t20001B\tkConnectSendError\tPassThruConnect send error" in
// UTF-8, each missing field "-", without a line end.
std::string FormatPlain(const LogLine& line);
// {"date":"2026-12-24","time":"10:00:00","origin":"200027","code":"20001B",
// "name":"kConnectSendError","text":"...","cut":false}, in UTF-8; the fields the line lacks are
// left out, and "line" holds the whole line when it has no fields.
std::string FormatJson(const LogLine& line);

}  // namespace driver_log_reader
