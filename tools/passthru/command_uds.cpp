// passthru uds SERVICE DATA...: one diagnostic request on ISO 15765 and its answer; a negative
// answer is decoded by name, and one that asks to wait ("response pending") is waited for.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "messages.h"
#include "steps.h"

namespace passthru_tool {
namespace {

struct UdsOptions {
  uint32_t request_id = kEngineRequestId;
  std::optional<uint32_t> answer_id;
  uint32_t service = 0;
  std::vector<std::string> data;
  bool all = false;
};

int RunUds(Common& common, const UdsOptions& options) {
  const auto data = ParseHexBytes(options.data, passthru::kMsgDataSize - 5);
  if (!data) return common.Fail("uds: DATA takes hex bytes (\"10 03\" or 1003)");
  const uint8_t service = static_cast<uint8_t>(options.service);
  std::vector<uint8_t> request{service};
  request.insert(request.end(), data->begin(), data->end());

  std::vector<PASSTHRU_MSG> messages{MakeMessage(ISO15765, options.request_id, request)};
  const std::vector<AnswerMatcher> requests{
      AnswerMatcher(ISO15765, options.request_id, {}, request, options.answer_id)};
  return common.RunOnChannel(ISO15765, [&](uint32_t channel) {
    if (!WriteMessages(common, channel, messages)) return false;
    std::string negative;
    const bool answered = ReadAnswers(
        common, channel, requests,
        [&](const Answer& a) {
          if (a.kind == AnswerKind::kPositive) {
            common.Detail("positive answer: " + Hex(a.data, a.size));
            return;
          }
          const std::string text = NegativeAnswerText(service, a.data[2]);
          common.Detail(text);
          if (a.kind == AnswerKind::kNegative) negative = text;
        },
        options.all ? ShowTraffic([&](const PASSTHRU_MSG& m) { ShowTrafficDetail(common, m); })
                    : ShowTraffic());
    if (answered && !negative.empty()) common.SetReason(negative);
    return answered && negative.empty();
  });
}

}  // namespace

void AddUdsCommand(CLI::App& app, Common& common) {
  auto options = std::make_shared<UdsOptions>();
  CLI::App* uds = app.add_subcommand(
      "uds",
      "one diagnostic request (service and data bytes in hex) and its answer; negative "
      "answers by name");
  uds->add_option("SERVICE", options->service,
                  "the service, in hex (10 session control, "
                  "22 read data by identifier, 3E tester present)")
      ->required()
      ->transform(HexNumber(0xFF))
      ->type_name("HEX");
  uds->add_option("DATA", options->data, "the request's further bytes, in hex");
  AddCanIdOptions(*uds, options->request_id, options->answer_id, "7E0");
  uds->add_flag("--all", options->all, "the other messages received meanwhile too, as traffic");
  uds->callback([&common, options] { common.exit_status = RunUds(common, *options); });
}

}  // namespace passthru_tool
