// passthru obd PID...: OBD-II requests on ISO 15765, each answer printed in words.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "messages.h"
#include "steps.h"

namespace passthru_tool {
namespace {

constexpr uint8_t kCurrentData = 0x01;
constexpr uint8_t kVehicleInformation = 0x09;

// One answer's data (service byte first) in words.
std::string ObdText(const uint8_t* d, std::size_t size) {
  char text[128];
  if (size >= 4 && d[0] == kCurrentData + kPositiveResponseOffset && d[1] == 0x0C) {
    std::snprintf(text, sizeof text, "engine speed: %u rpm", (unsigned{d[2]} << 8 | d[3]) / 4);
  } else if (size >= 3 && d[0] == kCurrentData + kPositiveResponseOffset && d[1] == 0x0D) {
    std::snprintf(text, sizeof text, "vehicle speed: %u km/h", unsigned{d[2]});
  } else if (size >= 3 && d[0] == kCurrentData + kPositiveResponseOffset && d[1] == 0x05) {
    std::snprintf(text, sizeof text, "coolant temperature: %d C", int{d[2]} - 40);
  } else if (size > 3 && d[0] == kVehicleInformation + kPositiveResponseOffset && d[1] == 0x02) {
    return "VIN: " + std::string(reinterpret_cast<const char*>(d + 3), size - 3);
  } else {
    return "answer: " + Hex(d, size);
  }
  return text;
}

struct ObdOptions {
  uint32_t request_id = kFunctionalRequestId;
  std::optional<uint32_t> answer_id;
  uint32_t service = kCurrentData;
  std::vector<uint32_t> pids;
  bool all = false;
};

}  // namespace

bool AskObd(Common& common, uint32_t channel, uint32_t request_id,
            std::optional<uint32_t> answer_id, uint8_t service, const std::vector<uint8_t>& pids,
            bool all) {
  // The channel's protocol is the one the messages go out on.
  std::vector<PASSTHRU_MSG> messages;
  std::vector<AnswerMatcher> requests;
  for (const uint8_t pid : pids) {
    messages.push_back(MakeMessage(common.Protocol(), request_id, {service, pid}));
    requests.emplace_back(common.Protocol(), request_id, std::vector<uint8_t>{},
                          std::vector<uint8_t>{service, pid}, answer_id);
  }
  if (!WriteMessages(common, channel, messages)) return false;
  std::size_t answered = 0;
  std::string negative;
  const bool all_answered = ReadAnswers(
      common, channel, requests,
      [&](const Answer& a) {
        if (a.kind == AnswerKind::kPositive) {
          common.Detail(ObdText(a.data, a.size));
          ++answered;
          return;
        }
        const std::string text = NegativeAnswerText(service, a.data[2]);
        common.Detail(text);
        if (a.kind == AnswerKind::kNegative) {
          ++answered;
          if (negative.empty()) negative = text;
        }
      },
      all ? ShowTraffic([&](const PASSTHRU_MSG& m) { ShowTrafficDetail(common, m); })
          : ShowTraffic());
  if (!negative.empty()) {
    common.SetReason(negative);
    return false;
  }
  if (!all_answered && answered > 0) {
    char text[128];
    std::snprintf(text, sizeof text, "%zu of %zu answers in %u ms", answered, pids.size(),
                  common.TimeoutMs());
    common.Note("PassThruReadMsgs", text);
  }
  return all_answered;
}

void AddObdCommand(CLI::App& app, Common& common) {
  auto options = std::make_shared<ObdOptions>();
  CLI::App* obd = app.add_subcommand(
      "obd", "OBD-II requests, one per PID, written in one call; each answer printed in words");
  obd->add_option("PID", options->pids,
                  "the PIDs to ask for, in hex (0C engine speed, 0D vehicle "
                  "speed, 05 coolant temperature)")
      ->required()
      ->transform(HexNumber(0xFF))
      ->type_name("HEX");
  obd->add_option("--service", options->service,
                  "the OBD-II service, in hex (01 current data, "
                  "09 vehicle information)")
      ->transform(HexNumber(0xFF))
      ->type_name("HEX")
      ->default_str("01");
  AddCanIdOptions(*obd, options->request_id, options->answer_id, "7DF");
  obd->add_flag("--all", options->all, "the other messages received meanwhile too, as traffic");
  obd->callback([&common, options] {
    const std::vector<uint8_t> pids(options->pids.begin(), options->pids.end());
    common.exit_status = common.RunOnChannel(ISO15765, [&](uint32_t channel) {
      return AskObd(common, channel, options->request_id, options->answer_id,
                    static_cast<uint8_t>(options->service), pids, options->all);
    });
  });
}

}  // namespace passthru_tool
