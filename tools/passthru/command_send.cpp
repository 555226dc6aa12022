// passthru send ID DATA... (or ID#DATA): one message written, and its answer printed as a
// monitor line (or a JSON object); the other messages on the bus too with --all. The steps go
// to standard error.
#include <memory>

#include "commands.h"
#include "messages.h"
#include "platform/clock.h"
#include "steps.h"

namespace passthru_tool {
namespace {

struct SendOptions {
  uint32_t protocol_id = ISO15765;
  std::string id;
  std::vector<std::string> data;
  std::optional<uint32_t> answer_id;
  bool no_answer = false;
  bool all = false;
  bool json = false;
};

int RunSend(Common& common, const SendOptions& options) {
  const bool can = HasCanId(options.protocol_id);
  // The ID and the data in one word as cansend takes them: ID#DATA.
  std::string id_text = options.id;
  std::vector<std::string> data_words = options.data;
  if (const std::size_t hash = id_text.find('#'); hash != std::string::npos) {
    data_words.insert(data_words.begin(), id_text.substr(hash + 1));
    id_text.resize(hash);
  }
  // On CAN the ID is the identifier; off CAN it is the header bytes in front of the data.
  std::optional<uint32_t> can_id;
  std::optional<std::vector<uint8_t>> header;
  if (can) {
    can_id = ParseHexNumber(id_text, kMax29BitId);
    if (!can_id) return common.Fail("send: ID takes a CAN identifier in hex, not " + id_text);
  } else {
    header = ParseHexBytes({id_text}, passthru::kMsgDataSize);
    if (!header) return common.Fail("send: ID takes the header bytes in hex, not " + id_text);
  }
  auto data =
      ParseHexBytes(data_words, passthru::kMsgDataSize - (can ? kCanIdSize : header->size()));
  if (!data) return common.Fail("send: DATA takes hex bytes (\"01 0C\", 010C or ID#010C)");
  if (data->empty() && !options.no_answer) {
    return common.Fail("send: an answer is to a service byte: give DATA, or --no-answer");
  }
  std::vector<AnswerMatcher> requests;
  if (!data->empty()) {
    requests.emplace_back(options.protocol_id, can ? *can_id : 0,
                          can ? std::vector<uint8_t>{} : *header, *data, options.answer_id);
  }
  if (!can) data->insert(data->begin(), header->begin(), header->end());
  std::vector<PASSTHRU_MSG> messages{MakeMessage(options.protocol_id, can ? *can_id : 0, *data)};
  return common.RunOnChannel(options.protocol_id, [&](uint32_t channel) {
    const uint32_t start = platform::TickCount();
    const auto print = [&](const PASSTHRU_MSG& message) {
      PrintMessage(message, (platform::TickCount() - start) / 1000.0, options.json);
    };
    if (!WriteMessages(common, channel, messages)) return false;
    if (options.no_answer) return true;
    // Every answer is data here, a negative one too; a pending one is printed and waited on.
    return ReadAnswers(
        common, channel, requests, [&](const Answer& a) { print(a.message); },
        options.all ? ShowTraffic(print) : ShowTraffic());
  });
}

}  // namespace

void AddSendCommand(CLI::App& app, Common& common) {
  auto options = std::make_shared<SendOptions>();
  CLI::App* send = app.add_subcommand(
      "send",
      "one message (ID and data bytes in hex, or ID#DATA) written, and its answer printed as "
      "monitor prints it");
  send->add_option("ID", options->id,
                   "the CAN identifier in hex (7DF, 7E0, or 7E0#010D with the data); off CAN "
                   "the header bytes (686AF1)")
      ->required();
  send->add_option("DATA", options->data, "the data bytes in hex (\"01 0C\" or 010C)");
  AddProtocolOption(*send, options->protocol_id);
  AddAnswerIdOption(*send, options->answer_id);
  send->add_flag("--no-answer", options->no_answer, "write only; wait for no answer");
  send->add_flag("--all", options->all, "every message received until the answer, not only it");
  send->add_flag("--json", options->json, "the answer as a JSON object");
  send->callback([&common, options] { common.exit_status = RunSend(common, *options); });
}

}  // namespace passthru_tool
