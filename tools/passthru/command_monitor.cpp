// passthru monitor: connects a protocol, sets a pass-all or the given filter, and prints every
// message received as one line (or one JSON object) until Ctrl-C, --count or --duration, then a
// summary. The steps go to standard error, so that standard output holds only messages.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "messages.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace passthru_tool {
namespace {

// Each read waits at most this long, so that Ctrl-C is taken soon after it comes.
constexpr uint32_t kReadSliceMs = 500;
constexpr std::size_t kMaxFilterBytes = 12;
// The driver's own code for a VCI that closed its TCP connection.
constexpr uint32_t kConnectionClosed = 0x1009;
// A week: the differences of the 32-bit tick count hold it.
constexpr double kMaxDurationS = 7.0 * 24 * 3600;

struct MonitorOptions {
  uint32_t protocol_id = ISO15765;
  std::vector<std::string> mask;
  std::vector<std::string> pattern;
  uint64_t count = 0;     // 0: no bound
  double duration_s = 0;  // 0: no bound
  bool json = false;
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

// Sets the filter on the channel. The driver passes every message whatever the filter, and the
// adapter keeps a filter of its own, so the filter is applied to what is read here as well.
bool SetFilter(Common& common, uint32_t channel, const Filter& filter) {
  if (filter.mask.empty() && common.IsAdapter()) {
    common.Note("PassThruStartMsgFilter", "not called: the adapter sets its own filter");
    return true;
  }
  // Pass-all: a mask of zeros over the identifier (or the first byte off CAN).
  const std::size_t size = HasCanId(common.Protocol()) ? kCanIdSize : 1;
  const std::vector<uint8_t> zeros(size, 0);
  PASSTHRU_MSG mask = FilterMessage(common.Protocol(), filter.mask.empty() ? zeros : filter.mask);
  PASSTHRU_MSG pattern =
      FilterMessage(common.Protocol(), filter.pattern.empty() ? zeros : filter.pattern);
  uint32_t filter_id = 0;
  return common.Step(
      filter.mask.empty() ? "PassThruStartMsgFilter(pass all)" : "PassThruStartMsgFilter(pass)",
      common.Api().PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr,
                                          &filter_id));
}

bool Monitor(Common& common, uint32_t channel, const MonitorOptions& options,
             const Filter& filter) {
  if (!SetFilter(common, channel, filter)) return false;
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
    uint32_t slice = kReadSliceMs;
    if (duration_ms != 0)
      slice = static_cast<uint32_t>(std::min<uint64_t>(slice, duration_ms - elapsed));
    // One message a call: the driver's read of several waits until all of them came.
    uint32_t read = 1;
    const uint32_t status = common.Api().PassThruReadMsgs(channel, &message, &read, slice);
    if (status == ERR_TIMEOUT || status == ERR_BUFFER_EMPTY) continue;
    if (status != STATUS_NOERROR) {
      ++errors;
      common.Step("PassThruReadMsgs", status);
      if (status == ERR_DEVICE_NOT_CONNECTED || status == kConnectionClosed) {
        lost = true;
        break;
      }
      continue;
    }
    if (read != 1) continue;
    // The driver hands messages on with ProtocolID 0: the channel's protocol stands for it.
    if (message.ProtocolID == 0) message.ProtocolID = common.Protocol();
    if (!filter.mask.empty() && !filter.Passes(message)) continue;
    PrintMessage(message, (platform::TickCount() - start) / 1000.0, options.json);
    ++messages;
  }
  const double seconds = (platform::TickCount() - start) / 1000.0;
  const double rate = seconds > 0 ? static_cast<double>(messages) / seconds : 0;
  if (options.json) {
    std::printf("%s\n", SummaryJson(messages, seconds, errors).c_str());
    std::fflush(stdout);
  }
  char summary[160];
  std::snprintf(summary, sizeof summary, "%llu messages in %.3f s, %.1f per second, %llu errors",
                static_cast<unsigned long long>(messages), seconds, rate,
                static_cast<unsigned long long>(errors));
  common.Note("summary", summary);
  if (lost) common.SetReason("monitor: the link to the VCI was lost");
  return !lost;
}

int RunMonitor(Common& common, const MonitorOptions& options) {
  const auto mask = ParseHexBytes(options.mask, kMaxFilterBytes);
  const auto pattern = ParseHexBytes(options.pattern, kMaxFilterBytes);
  if (!mask || !pattern || mask->size() != pattern->size()) {
    return common.Fail(
        "monitor: --mask and --pattern take as many hex bytes as each other (at most " +
        std::to_string(kMaxFilterBytes) + ")");
  }
  const Filter filter{*mask, *pattern};
  common.StepsToStandardError();
  return common.RunOnChannel(options.protocol_id, [&](uint32_t channel) {
    return Monitor(common, channel, options, filter);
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
                    "one JSON object per line, and the summary as a last one");
  monitor->callback([&common, options] { common.exit_status = RunMonitor(common, *options); });
}

}  // namespace passthru_tool
