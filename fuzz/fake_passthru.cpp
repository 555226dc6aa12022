// A registered pass-thru library whose every answer comes from the fuzz input: statuses (of the
// J2534 set), identifiers, counts (now and then more than
// it was asked for) and received records with any fields and data size. It writes no more than
// the room its caller states. The fuzz target hands it the input's provider before each call.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "passthru/j2534.h"

namespace {

// The adapter's keep-alive thread reaches the library beside the host's calls.
std::mutex g_lock;
FuzzedDataProvider* g_input = nullptr;

// The J2534 statuses run from STATUS_NOERROR to ERR_INVALID_DEVICE_ID.
constexpr uint32_t kLastStatus = ERR_INVALID_DEVICE_ID;

uint32_t Status(FuzzedDataProvider& input) {
  return input.ConsumeBool() ? STATUS_NOERROR
                             : input.ConsumeIntegralInRange<uint32_t>(0, kLastStatus);
}

// The status of a call without out parameters; STATUS_NOERROR once the input is used up.
uint32_t Answer() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_input == nullptr ? STATUS_NOERROR : Status(*g_input);
}

void Identifier(FuzzedDataProvider& input, uint32_t* out) {
  if (out != nullptr) *out = input.ConsumeBool() ? 1 : input.ConsumeIntegral<uint32_t>();
}

void Record(FuzzedDataProvider& input, PASSTHRU_MSG& record) {
  record.ProtocolID = input.ConsumeBool() ? ISO15765 : input.ConsumeIntegral<uint32_t>();
  record.RxStatus = input.ConsumeIntegralInRange(0, 3) == 0 ? input.ConsumeIntegral<uint32_t>() : 0;
  record.TxFlags = input.ConsumeIntegral<uint32_t>();
  record.Timestamp = input.ConsumeIntegral<uint32_t>();
  const std::vector<uint8_t> data =
      input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 16));
  std::copy(data.begin(), data.end(), record.Data);
  record.DataSize =
      input.ConsumeBool() ? static_cast<uint32_t>(data.size()) : input.ConsumeIntegral<uint32_t>();
  record.ExtraDataIndex = input.ConsumeIntegral<uint32_t>();
}

}  // namespace

extern "C" {

// The provider the next calls draw from; null: every call answers STATUS_NOERROR.
PASSTHRU_EXPORT void PASSTHRU_CALL FakePassThruAnswerFrom(FuzzedDataProvider* input) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_input = input;
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruOpen(void*, uint32_t* pDeviceID) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_input == nullptr) return STATUS_NOERROR;
  Identifier(*g_input, pDeviceID);
  return Status(*g_input);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruClose(uint32_t) { return Answer(); }

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruConnect(uint32_t, uint32_t, uint32_t, uint32_t,
                                                       uint32_t* pChannelID) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_input == nullptr) return STATUS_NOERROR;
  Identifier(*g_input, pChannelID);
  return Status(*g_input);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruDisconnect(uint32_t) { return Answer(); }

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadMsgs(uint32_t, PASSTHRU_MSG* pMsg,
                                                        uint32_t* pNumMsgs, uint32_t) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_input == nullptr || pNumMsgs == nullptr) return STATUS_NOERROR;
  FuzzedDataProvider& input = *g_input;
  const uint32_t room = *pNumMsgs;
  const uint32_t count = input.ConsumeIntegralInRange<uint32_t>(0, room);
  for (uint32_t i = 0; pMsg != nullptr && i < count; ++i) Record(input, pMsg[i]);
  // Now and then a count above what was asked for, as a faulty library might answer.
  *pNumMsgs = input.ConsumeIntegralInRange(0, 7) == 0 ? input.ConsumeIntegral<uint32_t>() : count;
  return Status(input);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruWriteMsgs(uint32_t, PASSTHRU_MSG*,
                                                         uint32_t* pNumMsgs, uint32_t) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_input == nullptr || pNumMsgs == nullptr) return STATUS_NOERROR;
  if (!g_input->ConsumeBool()) *pNumMsgs = g_input->ConsumeIntegral<uint32_t>();
  return Status(*g_input);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStartPeriodicMsg(uint32_t, PASSTHRU_MSG*,
                                                                uint32_t* pMsgID, uint32_t) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_input == nullptr) return STATUS_NOERROR;
  Identifier(*g_input, pMsgID);
  return Status(*g_input);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStopPeriodicMsg(uint32_t, uint32_t) {
  return Answer();
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStartMsgFilter(uint32_t, uint32_t, PASSTHRU_MSG*,
                                                              PASSTHRU_MSG*, PASSTHRU_MSG*,
                                                              uint32_t* pFilterID) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_input == nullptr) return STATUS_NOERROR;
  Identifier(*g_input, pFilterID);
  return Status(*g_input);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruStopMsgFilter(uint32_t, uint32_t) {
  return Answer();
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruSetProgrammingVoltage(uint32_t, uint32_t, uint32_t) {
  return Answer();
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruReadVersion(uint32_t, char*, char*, char*) {
  return Answer();
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruGetLastError(char*) { return Answer(); }

// The output of READ_VBATT is a 32-bit value; what the other ioctls take is left alone.
PASSTHRU_EXPORT uint32_t PASSTHRU_CALL PassThruIoctl(uint32_t, uint32_t IoctlID, void*,
                                                     void* pOutput) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_input == nullptr) return STATUS_NOERROR;
  if (IoctlID == READ_VBATT && pOutput != nullptr) {
    *static_cast<uint32_t*>(pOutput) = g_input->ConsumeIntegral<uint32_t>();
  }
  return Status(*g_input);
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovSetHWSetting(uint32_t, uint8_t*, uint32_t) {
  return Answer();
}

PASSTHRU_EXPORT uint32_t PASSTHRU_CALL KovChangeProtocol(uint32_t) { return Answer(); }

}  // extern "C"
