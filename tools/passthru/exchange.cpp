// Requests written on a connected channel and their answers read back, for send, obd, uds and
// the demo.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "messages.h"
#include "platform/clock.h"
#include "steps.h"

namespace passthru_tool {
namespace {

// Each read waits at most this long, so that a long patience is spent in several reads.
constexpr uint32_t kReadSliceMs = 1000;

}  // namespace

PASSTHRU_MSG MakeMessage(uint32_t protocol_id, uint32_t can_id, const std::vector<uint8_t>& data) {
  PASSTHRU_MSG m;
  std::memset(&m, 0, sizeof m);
  m.ProtocolID = protocol_id;
  std::size_t size = 0;
  if (HasCanId(protocol_id)) {
    // The four-byte form, which the driver and the adapter both take.
    for (int shift = 24; shift >= 0; shift -= 8)
      m.Data[size++] = static_cast<uint8_t>(can_id >> shift);
    if (protocol_id == ISO15765) m.TxFlags = ISO15765_FRAME_PAD;
    if (can_id > kMax11BitId) m.TxFlags |= CAN_29BIT_ID;
  }
  // The caller holds data to what a message carries.
  const std::size_t room = passthru::kMsgDataSize - size;
  const std::size_t taken = std::min(room, data.size());
  std::copy_n(data.begin(), taken, m.Data + size);
  m.DataSize = static_cast<uint32_t>(size + taken);
  return m;
}

bool WriteMessages(Common& common, uint32_t channel, std::vector<PASSTHRU_MSG>& messages) {
  for (std::size_t sent = 0; sent < messages.size();) {
    uint32_t count = static_cast<uint32_t>(messages.size() - sent);
    if (!common.Step("PassThruWriteMsgs",
                     common.Api().PassThruWriteMsgs(channel, messages.data() + sent, &count,
                                                    common.TimeoutMs()))) {
      return false;
    }
    if (count == 0) {
      common.SetReason("PassThruWriteMsgs sent none of " + std::to_string(messages.size() - sent) +
                       " messages");
      return false;
    }
    sent += count;
  }
  return true;
}

bool ReadAnswers(Common& common, uint32_t channel, const std::vector<AnswerMatcher>& requests,
                 const TakeAnswer& take, const ShowTraffic& traffic) {
  PASSTHRU_MSG message;
  std::vector<bool> waiting(requests.size(), true);
  std::size_t open = requests.size();
  uint32_t start = platform::TickCount();
  while (open > 0) {
    const uint32_t spent = platform::TickCount() - start;
    if (spent >= common.TimeoutMs()) {
      common.SetReason("no answer within " + std::to_string(common.TimeoutMs()) + " ms");
      return false;
    }
    uint32_t read = 1;
    const uint32_t slice = std::min(kReadSliceMs, common.TimeoutMs() - spent);
    const uint32_t status = common.Api().PassThruReadMsgs(channel, &message, &read, slice);
    if (status == ERR_TIMEOUT || status == ERR_BUFFER_EMPTY) continue;
    if (status != STATUS_NOERROR) return common.Step("PassThruReadMsgs", status);
    if (read != 1) continue;
    // The driver hands messages on with ProtocolID 0: the channel's protocol stands for it.
    if (message.ProtocolID == 0) message.ProtocolID = common.Protocol();
    // The oldest request still waiting that the message answers takes it: a negative answer
    // names no parameter.
    std::size_t request = 0;
    AnswerKind kind = AnswerKind::kTraffic;
    for (; request < requests.size(); ++request) {
      if (!waiting[request]) continue;
      kind = requests[request].Classify(message);
      if (kind != AnswerKind::kTraffic) break;
    }
    if (kind == AnswerKind::kTraffic) {
      if (traffic) traffic(message);
      continue;
    }
    std::size_t size = 0;
    const uint8_t* data = requests[request].ServiceData(message, &size);
    take(Answer{message, request, kind, data, size});
    if (kind == AnswerKind::kPending) {
      start = platform::TickCount();
    } else {
      waiting[request] = false;
      --open;
    }
  }
  return true;
}

void ShowTrafficDetail(Common& common, const PASSTHRU_MSG& message) {
  // The monitor line without its time: the protocol, the identifier, the data, the flags.
  const std::string line = MessageLine(message, 0);
  common.Detail("traffic: " + line.substr(line.find(' ') + 1));
}

std::string NegativeAnswerText(uint8_t service, uint8_t code) {
  char text[128];
  std::snprintf(text, sizeof text, "negative answer to service %02X: %s (0x%02X)", service,
                NegativeResponseName(code), code);
  return text;
}

}  // namespace passthru_tool
