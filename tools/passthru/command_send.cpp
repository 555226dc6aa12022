// passthru send ID DATA...: one message written, and the first answer to it printed as a monitor
// line (or a JSON object). The steps go to standard error.
#include <memory>

#include "commands.h"
#include "messages.h"
#include "platform/clock.h"
#include "steps.h"

namespace passthru_tool {
namespace {

constexpr uint32_t kFirstPhysicalRequest = 0x7E0;
constexpr uint32_t kLastPhysicalRequest = 0x7E7;
constexpr uint32_t kAnswerOffset = 8;

struct SendOptions {
  uint32_t protocol_id = ISO15765;
  std::string id;
  std::vector<std::string> data;
  uint32_t answer_id = 0;
  bool answer_id_given = false;
  bool no_answer = false;
  bool json = false;
};

int RunSend(Common& common, const SendOptions& options) {
  const bool can = HasCanId(options.protocol_id);
  // On CAN the ID is the identifier; off CAN it is the header bytes in front of the data.
  std::optional<uint32_t> can_id;
  std::optional<std::vector<uint8_t>> header;
  if (can) {
    can_id = ParseHexNumber(options.id, kMax29BitId);
    if (!can_id) return common.Fail("send: ID takes a CAN identifier in hex, not " + options.id);
  } else {
    header = ParseHexBytes({options.id}, passthru::kMsgDataSize);
    if (!header) return common.Fail("send: ID takes the header bytes in hex, not " + options.id);
  }
  auto data =
      ParseHexBytes(options.data, passthru::kMsgDataSize - (can ? kCanIdSize : header->size()));
  if (!data) return common.Fail("send: DATA takes hex bytes (\"01 0C\" or 010C)");
  if (!can) data->insert(data->begin(), header->begin(), header->end());
  // The control unit's answer comes from the request's identifier plus 8; a functional
  // request's from the engine control unit.
  uint32_t answer_id = options.answer_id;
  if (can && !options.answer_id_given) {
    answer_id = *can_id >= kFirstPhysicalRequest && *can_id <= kLastPhysicalRequest
                    ? *can_id + kAnswerOffset
                    : kEngineAnswerId;
  }
  std::vector<PASSTHRU_MSG> messages{MakeMessage(options.protocol_id, can ? *can_id : 0, *data)};
  common.StepsToStandardError();
  return common.RunOnChannel(options.protocol_id, [&](uint32_t channel) {
    const uint32_t start = platform::TickCount();
    if (!WriteMessages(common, channel, messages)) return false;
    if (options.no_answer) return true;
    return ReadAnswers(common, channel, answer_id, [&](const Answer& a, bool&) {
      PrintMessage(a.message, (platform::TickCount() - start) / 1000.0, options.json);
      return Reading::kDone;
    });
  });
}

}  // namespace

void AddSendCommand(CLI::App& app, Common& common) {
  auto options = std::make_shared<SendOptions>();
  CLI::App* send = app.add_subcommand(
      "send",
      "one message (ID and data bytes in hex) written, and the first answer printed as "
      "monitor prints it");
  send->add_option("ID", options->id,
                   "the CAN identifier in hex (7DF, 7E0); off CAN the header "
                   "bytes (68 6A F1)")
      ->required();
  send->add_option("DATA", options->data, "the data bytes in hex (\"01 0C\" or 010C)");
  AddProtocolOption(*send, options->protocol_id);
  send->add_option("--from", options->answer_id,
                   "the answering CAN identifier, in hex (default: the request's plus 8 for 7E0 "
                   "to 7E7, else 7E8)")
      ->transform(HexNumber(kMax29BitId))
      ->type_name("HEX")
      ->each([options](const std::string&) { options->answer_id_given = true; });
  send->add_flag("--no-answer", options->no_answer, "write only; wait for no answer");
  send->add_flag("--json", options->json, "the answer as a JSON object");
  send->callback([&common, options] { common.exit_status = RunSend(common, *options); });
}

}  // namespace passthru_tool
