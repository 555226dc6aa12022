// passthru monitor: connects a protocol, sets a pass-all or the given filters, and prints every
// message received as one line (fixed fields, a JSON object or a candump form) until Ctrl-C,
// --count or --duration, then a summary. The steps go to standard error, so that standard
// output holds only messages.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "commands.h"
#include "messages.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace passthru_tool {
namespace {

// Each read waits at most this long, so that Ctrl-C is taken soon after it comes.
constexpr uint32_t kReadSliceMs = 500;
// The driver's wait for a read of no message: one slice of its own, whatever the time-out asks.
constexpr uint32_t kDriverSliceMs = 1000;
constexpr std::size_t kMaxFilterBytes = 12;
// The driver's own code for a VCI that closed its TCP connection.
constexpr uint32_t kConnectionClosed = 0x1009;
// A week: the differences of the 32-bit tick count hold it.
constexpr double kMaxDurationS = 7.0 * 24 * 3600;

// J2534's bound on the filters of a channel.
constexpr std::size_t kMaxFilters = 10;

enum class Format { kLine, kJson, kCandump, kCandumpSpaced };
// The time in front of each message: by default the seconds since the start (none in the
// spaced candump form, the calendar time in the candump log form); `-t a` the calendar time,
// `d` the time since the message before, `z` the device's time stamps since the first message.
enum class Times { kDefault, kAbsolute, kDelta, kDevice };

struct MonitorOptions {
  uint32_t protocol_id = ISO15765;
  std::vector<std::string> id_filters;  // ID:MASK, as candump takes them
  std::vector<std::string> mask;
  std::vector<std::string> pattern;
  uint64_t count = 0;     // 0: no bound
  double duration_s = 0;  // 0: no bound
  bool json = false;
  Format format = Format::kLine;
  Times times = Times::kDefault;
};

// A pass filter as the standard gives it: the message's first bytes under the mask equal the
// pattern's. CAN identifiers are compared in their four-byte form, whichever form the library
// hands on.
struct Filter {
  std::vector<uint8_t> mask;
  std::vector<uint8_t> pattern;

  bool Passes(const PASSTHRU_MSG& m) const {
    std::vector<uint8_t> head;
    std::size_t skip = 0;
    if (HasCanId(m.ProtocolID)) {
      const CanId id = ReadCanId(m);
      for (int shift = 24; shift >= 0; shift -= 8)
        head.push_back(static_cast<uint8_t>(id.id >> shift));
      skip = id.size;
    }
    for (std::size_t i = skip; i < m.DataSize && head.size() < mask.size(); ++i)
      head.push_back(m.Data[i]);
    if (head.size() < mask.size()) return false;
    for (std::size_t i = 0; i < mask.size(); ++i) {
      if ((head[i] & mask[i]) != (pattern[i] & mask[i])) return false;
    }
    return true;
  }
};

PASSTHRU_MSG FilterMessage(uint32_t protocol_id, const std::vector<uint8_t>& bytes) {
  PASSTHRU_MSG m{};
  m.ProtocolID = protocol_id;
  std::copy(bytes.begin(), bytes.end(), m.Data);
  m.DataSize = static_cast<uint32_t>(bytes.size());
  return m;
}

bool Passes(const std::vector<Filter>& filters, const PASSTHRU_MSG& m) {
  if (filters.empty()) return true;
  return std::any_of(filters.begin(), filters.end(), [&](const Filter& f) { return f.Passes(m); });
}

// Sets the filters on the channel (a pass-all one when none is given). The driver passes every
// message whatever the filter, and the adapter keeps a filter of its own, so the filters are
// applied to what is read here as well.
bool SetFilters(Common& common, uint32_t channel, const std::vector<Filter>& filters) {
  if (filters.empty() && common.IsAdapter()) {
    common.Note("PassThruStartMsgFilter", "not called: the adapter sets its own filter");
    return true;
  }
  // Pass-all: a mask of zeros over the identifier (or the first byte off CAN).
  const std::size_t size = HasCanId(common.Protocol()) ? kCanIdSize : 1;
  const std::vector<uint8_t> zeros(size, 0);
  const std::vector<Filter> pass_all{Filter{zeros, zeros}};
  for (const Filter& filter : filters.empty() ? pass_all : filters) {
    PASSTHRU_MSG mask = FilterMessage(common.Protocol(), filter.mask);
    PASSTHRU_MSG pattern = FilterMessage(common.Protocol(), filter.pattern);
    uint32_t filter_id = 0;
    if (!common.Step(
            filters.empty() ? "PassThruStartMsgFilter(pass all)" : "PassThruStartMsgFilter(pass)",
            common.Api().PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr,
                                                &filter_id))) {
      return false;
    }
  }
  return true;
}

// The time in front of a message, in microseconds, as --time asks; none for no time.
class MessageTimes {
 public:
  MessageTimes(Times times, Format format) : times_(times), format_(format) {}

  std::optional<uint64_t> Next(const PASSTHRU_MSG& message, uint32_t start_tick) {
    const uint64_t now_us = platform::UnixTimeUs();
    switch (times_) {
      case Times::kDefault:
        if (format_ == Format::kCandumpSpaced) return std::nullopt;
        if (format_ == Format::kCandump) return now_us;
        return uint64_t{platform::TickCount() - start_tick} * 1000;
      case Times::kAbsolute:
        return now_us;
      case Times::kDelta: {
        const uint64_t delta = first_ ? 0 : now_us - std::min(now_us, last_us_);
        first_ = false;
        last_us_ = now_us;
        return delta;
      }
      case Times::kDevice:
        // The device counts microseconds in 32 bits: the differences add up across its wraps.
        if (!first_) device_us_ += message.Timestamp - last_stamp_;
        first_ = false;
        last_stamp_ = message.Timestamp;
        return device_us_;
    }
    return std::nullopt;
  }

 private:
  Times times_;
  Format format_;
  bool first_ = true;
  uint64_t last_us_ = 0;
  uint32_t last_stamp_ = 0;
  uint64_t device_us_ = 0;
};

bool Monitor(Common& common, uint32_t channel, const MonitorOptions& options,
             const std::vector<Filter>& filters) {
  if (!SetFilters(common, channel, filters)) return false;
  MessageTimes times(options.times, options.format);
  uint64_t left_out = 0;
  const platform::InterruptWatch interrupt;
  const uint32_t start = platform::TickCount();
  const uint64_t duration_ms = static_cast<uint64_t>(std::llround(options.duration_s * 1000));
  uint64_t messages = 0;
  uint64_t errors = 0;
  bool lost = false;
  PASSTHRU_MSG message;
  for (;;) {
    const uint32_t elapsed = platform::TickCount() - start;
    if (interrupt.Requested() || (options.count != 0 && messages >= options.count) ||
        (duration_ms != 0 && elapsed >= duration_ms)) {
      break;
    }
    // A failed read is counted and shown; true when the link is gone.
    const auto link_lost = [&](uint32_t status) {
      ++errors;
      common.Step("PassThruReadMsgs", status);
      return status == ERR_DEVICE_NOT_CONNECTED || status == kConnectionClosed;
    };
    // The driver writes time-out lines to its error log for each read that ends empty (and, on
    // ISO 15765, asks the VCI's buffer for 2 s more). A read of no message waits for one to
    // come, for at most the driver's slice, without either: on a quiet bus the log stays as it
    // was, and a message is read once it waits.
    if (!common.IsAdapter()) {
      uint32_t none = 0;
      const uint32_t before = platform::TickCount();
      const uint32_t status = common.Api().PassThruReadMsgs(channel, &message, &none, kReadSliceMs);
      if (status != STATUS_NOERROR) {
        if (link_lost(status)) {
          lost = true;
          break;
        }
        continue;
      }
      if (platform::TickCount() - before >= kDriverSliceMs) continue;
    }
    uint32_t slice = kReadSliceMs;
    if (duration_ms != 0)
      slice = static_cast<uint32_t>(std::min<uint64_t>(slice, duration_ms - elapsed));
    // One message a call: the driver's read of several waits until all of them came.
    uint32_t read = 1;
    const uint32_t status = common.Api().PassThruReadMsgs(channel, &message, &read, slice);
    if (status == ERR_TIMEOUT || status == ERR_BUFFER_EMPTY) continue;
    if (status != STATUS_NOERROR) {
      if (link_lost(status)) {
        lost = true;
        break;
      }
      continue;
    }
    if (read != 1) continue;
    // The driver hands messages on with ProtocolID 0: the channel's protocol stands for it.
    if (message.ProtocolID == 0) message.ProtocolID = common.Protocol();
    if (!Passes(filters, message)) continue;
    ++messages;
    const std::optional<uint64_t> time_us = times.Next(message, start);
    std::string line;
    switch (options.format) {
      case Format::kLine:
        line = MessageLine(message, static_cast<double>(*time_us) / 1e6,
                           options.times == Times::kDefault ? 3 : 6);
        break;
      case Format::kJson:
        line = MessageJson(message, static_cast<double>(*time_us) / 1e6);
        break;
      case Format::kCandump:
        line = CandumpLogLine(message, *time_us);
        break;
      case Format::kCandumpSpaced:
        line = CandumpLine(message, time_us);
        break;
    }
    if (line.empty()) {
      ++left_out;
      continue;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  const double seconds = (platform::TickCount() - start) / 1000.0;
  const double rate = seconds > 0 ? static_cast<double>(messages) / seconds : 0;
  if (options.format == Format::kJson) {
    std::printf("%s\n", SummaryJson(messages, seconds, errors).c_str());
    std::fflush(stdout);
  }
  if (left_out > 0) {
    common.Note("not shown", std::to_string(left_out) +
                                 " messages longer than a CAN FD frame's 64 data bytes, which "
                                 "the candump forms cannot carry");
  }
  char summary[160];
  std::snprintf(summary, sizeof summary, "%llu messages in %.3f s, %.1f per second, %llu errors",
                static_cast<unsigned long long>(messages), seconds, rate,
                static_cast<unsigned long long>(errors));
  common.Note("summary", summary);
  if (lost) common.SetReason("monitor: the link to the VCI was lost");
  return !lost;
}

// A filter of the candump form ID:MASK: the identifier's bits under the mask, in the
// identifier's four-byte form.
std::optional<Filter> IdFilter(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto id = ParseHexNumber(text.substr(0, colon), kMax29BitId);
  const auto mask = ParseHexNumber(text.substr(colon + 1), kMax29BitId);
  if (!id || !mask) return std::nullopt;
  const auto bytes = [](uint32_t value) {
    return std::vector<uint8_t>{static_cast<uint8_t>(value >> 24),
                                static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                                static_cast<uint8_t>(value)};
  };
  return Filter{bytes(*mask), bytes(*id)};
}

int RunMonitor(Common& common, MonitorOptions options) {
  if (options.json) options.format = Format::kJson;
  const auto mask = ParseHexBytes(options.mask, kMaxFilterBytes);
  const auto pattern = ParseHexBytes(options.pattern, kMaxFilterBytes);
  if (!mask || !pattern || mask->size() != pattern->size()) {
    return common.Fail(
        "monitor: --mask and --pattern take as many hex bytes as each other (at most " +
        std::to_string(kMaxFilterBytes) + ")");
  }
  std::vector<Filter> filters;
  if (!mask->empty()) filters.push_back(Filter{*mask, *pattern});
  const bool can = HasCanId(options.protocol_id);
  for (const std::string& text : options.id_filters) {
    const std::optional<Filter> filter = IdFilter(text);
    if (!filter) return common.Fail("monitor: a filter is ID:MASK in hex (7E8:7FF), not " + text);
    if (!can) return common.Fail("monitor: ID:MASK filters are for CAN and ISO 15765");
    filters.push_back(*filter);
  }
  if (filters.size() > kMaxFilters) {
    return common.Fail("monitor: at most " + std::to_string(kMaxFilters) + " filters on a channel");
  }
  if (!can && (options.format == Format::kCandump || options.format == Format::kCandumpSpaced)) {
    return common.Fail("monitor: the candump forms are for CAN and ISO 15765");
  }
  return common.RunOnChannel(options.protocol_id, [&](uint32_t channel) {
    return Monitor(common, channel, options, filters);
  });
}

}  // namespace

void AddMonitorCommand(CLI::App& app, Common& common) {
  auto options = std::make_shared<MonitorOptions>();
  CLI::App* monitor = app.add_subcommand(
      "monitor",
      "every message received, one line each (time, protocol, ID, data, RxStatus), "
      "until Ctrl-C, --count or --duration; then a summary");
  AddProtocolOption(*monitor, options->protocol_id);
  monitor->add_option("FILTER", options->id_filters,
                      "pass only these CAN identifiers, each ID:MASK in hex as candump takes "
                      "them (7E8:7FF; 7E8:7F8 for 7E8 to 7EF)");
  CLI::Option* mask =
      monitor->add_option("--mask", options->mask,
                          "the filter's mask, hex bytes (\"FFFFFFFF\" or \"FF FF FF FF\"); "
                          "CAN identifiers in their four-byte form; default: pass all");
  monitor
      ->add_option("--pattern", options->pattern, "the filter's pattern, hex bytes (\"000007E8\")")
      ->needs(mask);
  mask->needs("--pattern");
  monitor->add_option("--count", options->count, "stop after this many messages")
      ->check(CLI::PositiveNumber);
  monitor->add_option("--duration", options->duration_s, "stop after this many seconds")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.001, kMaxDurationS));
  monitor->add_flag("--json", options->json,
                    "one JSON object per line, and the summary as a last one (--format json)");
  const std::map<std::string, Format> formats{{"line", Format::kLine},
                                              {"json", Format::kJson},
                                              {"candump", Format::kCandump},
                                              {"candump-spaced", Format::kCandumpSpaced}};
  monitor
      ->add_option("--format", options->format,
                   "line (TIME PROTOCOL ID DATA RXSTATUS); json; candump, the log form that "
                   "can-utils replay and convert ((1700000000.123456) noxa0 7E8#410C1AF8); "
                   "candump-spaced, candump's own (  noxa0  7E8   [4]  41 0C 1A F8)")
      ->transform(CLI::CheckedTransformer(formats).description(""))
      ->type_name("FORM")
      ->default_str("line");
  const std::map<std::string, Times> times{
      {"a", Times::kAbsolute}, {"d", Times::kDelta}, {"z", Times::kDevice}};
  monitor
      ->add_option("-t,--time", options->times,
                   "the time in front of each message: a, the calendar time; d, since the "
                   "message before; z, the device's time stamps since the first message "
                   "(default: seconds since the start; none in candump-spaced)")
      ->transform(CLI::CheckedTransformer(times).description(""))
      ->type_name("a|d|z");
  monitor->callback([&common, options] { common.exit_status = RunMonitor(common, *options); });
}

}  // namespace passthru_tool
