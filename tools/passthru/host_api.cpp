#include "passthru_host/host_api.h"

#include <cstring>
#include <utility>

#include "passthru/registered.h"
#include "passthru_host/driver.h"
#include "platform/library.h"

namespace passthru_host {
namespace {

namespace r = passthru::registered;

// The driver or the adapter: each method is its export of the same name.
class OlderFormApi final : public HostApi {
 public:
  bool Load(const char* path, std::string& error) {
    if (driver_.Load(path)) return true;
    error = driver_.Error();
    return false;
  }
  ~OlderFormApi() override { driver_.Unload(); }

  ApiForm Form() const override { return ApiForm::kOlder; }
  bool IsAdapter() const override { return api().PassThruWriteMsgsECU != nullptr; }

  uint32_t PassThruOpen(uint32_t* device_id) override { return api().PassThruOpen(device_id); }
  uint32_t PassThruOpenNamed(const char*, uint32_t*) override { return ERR_NOT_SUPPORTED; }
  uint32_t PassThruClose(uint32_t device_id) override { return api().PassThruClose(device_id); }
  uint32_t PassThruConnect(uint32_t protocol_id, uint32_t flags, uint32_t* channel) override {
    return api().PassThruConnect(protocol_id, flags, channel);
  }
  uint32_t PassThruDisconnect(uint32_t channel) override {
    return api().PassThruDisconnect(channel);
  }
  uint32_t PassThruReadMsgs(uint32_t channel, PASSTHRU_MSG* messages, uint32_t* count,
                            uint32_t timeout_ms) override {
    return api().PassThruReadMsgs(channel, messages, count, timeout_ms);
  }
  uint32_t PassThruWriteMsgs(uint32_t channel, PASSTHRU_MSG* messages, uint32_t* count,
                             uint32_t timeout_ms) override {
    return api().PassThruWriteMsgs(channel, messages, count, timeout_ms);
  }
  uint32_t PassThruStartMsgFilter(uint32_t channel, uint32_t filter_type, PASSTHRU_MSG* mask,
                                  PASSTHRU_MSG* pattern, PASSTHRU_MSG* flow_control,
                                  uint32_t* filter_id) override {
    return api().PassThruStartMsgFilter(channel, filter_type, mask, pattern, flow_control,
                                        filter_id);
  }
  uint32_t PassThruIoctl(uint32_t channel, uint32_t ioctl_id, void* input, void* output) override {
    return api().PassThruIoctl(channel, ioctl_id, input, output);
  }
  uint32_t PassThruReadVersion(char* firmware, char* dll, char* api_version) override {
    return api().PassThruReadVersion(firmware, dll, api_version);
  }
  uint32_t PassThruGetLastError(char* text) override { return api().PassThruGetLastError(text); }

  uint32_t KovSetVCICommType(int16_t comm_type) override {
    return api().KovSetVCICommType(comm_type);
  }
  uint32_t KovVciCommTest(uint32_t data_size) override { return api().KovVciCommTest(data_size); }
  uint32_t KovFWVersion(char* text, float* version) override {
    return api().KovFWVersion(text, version);
  }
  uint32_t KovReadSerial(uint32_t* serial) override { return api().KovReadSerial(serial); }
  uint32_t KovReadVBatt(uint8_t* answer) override { return api().KovReadVBatt(answer); }
  uint32_t KovSendFileOpen(char* name, uint32_t size) override {
    return api().KovSendFileOpen(name, size);
  }
  uint32_t KovSendFile(uint32_t length, uint8_t* data) override {
    return api().KovSendFile(length, data);
  }
  uint32_t KovSendFileClose() override { return api().KovSendFileClose(); }
  uint32_t KovReceiveFileOpen(char* name, uint32_t* size) override {
    return api().KovReceiveFileOpen(name, size);
  }
  uint32_t KovReceiveFile(uint32_t unused, uint8_t* data, uint32_t* length) override {
    return api().KovReceiveFile(unused, data, length);
  }
  uint32_t KovReceiveFileClose() override { return api().KovReceiveFileClose(); }
  uint32_t KovEraseRecordFiles() override { return api().KovEraseRecordFiles(); }
  uint32_t KovReadRecordFileList(uint8_t* list, uint32_t* length) override {
    return api().KovReadRecordFileList(list, length);
  }

 private:
  const DriverApi& api() const { return driver_.Api(); }
  Driver driver_;
};

// A 04.04 library: its fourteen functions by name, the device id of the open kept for the
// functions that take it.
class Api0404 final : public HostApi {
 public:
  bool Load(const char* path, std::string& error) {
    if (!library_.Load(path)) {
      error = std::string("cannot load ") + path + ": " + library_.Error();
      return false;
    }
    // The older form exports the same names with other argument lists: calling it in this form
    // would hand its arguments to the wrong parameters. Its vendor functions tell it.
    if (library_.Resolve("KovSetVCICommType") != nullptr) {
      error = std::string(path) + " has the older argument form, not 04.04; give --api older";
      return false;
    }
    void* slots[] = {&open_,        &close_,          &connect_,       &disconnect_, &start_filter_,
                     &stop_filter_, &write_,          &read_,          &voltage_,    &read_version_,
                     &last_error_,  &start_periodic_, &stop_periodic_, &ioctl_};
    static_assert(std::size(slots) == std::size(r::kStandardFunctionNames));
    for (size_t i = 0; i < std::size(slots); ++i) {
      const platform::Library::Symbol symbol = library_.Resolve(r::kStandardFunctionNames[i]);
      if (symbol == nullptr) {
        error = std::string(path) + " does not export " + r::kStandardFunctionNames[i] + ": " +
                library_.Error();
        return false;
      }
      std::memcpy(slots[i], &symbol, sizeof symbol);
    }
    return true;
  }

  ApiForm Form() const override { return ApiForm::k0404; }
  bool IsAdapter() const override { return false; }

  uint32_t PassThruOpen(uint32_t* device_id) override {
    return PassThruOpenNamed(nullptr, device_id);
  }
  uint32_t PassThruOpenNamed(const char* name, uint32_t* device_id) override {
    // The standard's pName is not const; the library only reads it.
    const uint32_t status = open_(const_cast<char*>(name), device_id);
    if (status == STATUS_NOERROR) device_id_ = *device_id;
    return status;
  }
  uint32_t PassThruClose(uint32_t device_id) override { return close_(device_id); }
  uint32_t PassThruConnect(uint32_t protocol_id, uint32_t flags, uint32_t* channel) override {
    const uint32_t status =
        connect_(device_id_, protocol_id, flags, BaudRateOf(protocol_id), channel);
    if (status != STATUS_NOERROR) return status;
    // A 04.04 channel passes only what a filter lets through, where the older form's driver
    // passes everything, and sends on ISO 15765 only to the identifier a flow-control filter
    // names: ISO 15765 gets a flow-control filter for each request identifier of the physical
    // range and one for the functional request, the other protocols a filter that passes every
    // message.
    const uint32_t filtered = protocol_id == ISO15765 ? StartFlowControlFilters(*channel)
                                                      : StartPassAllFilter(*channel, protocol_id);
    if (filtered != STATUS_NOERROR) disconnect_(*channel);
    return filtered;
  }
  uint32_t PassThruDisconnect(uint32_t channel) override { return disconnect_(channel); }
  uint32_t PassThruReadMsgs(uint32_t channel, PASSTHRU_MSG* messages, uint32_t* count,
                            uint32_t timeout_ms) override {
    return read_(channel, messages, count, timeout_ms);
  }
  uint32_t PassThruWriteMsgs(uint32_t channel, PASSTHRU_MSG* messages, uint32_t* count,
                             uint32_t timeout_ms) override {
    return write_(channel, messages, count, timeout_ms);
  }
  uint32_t PassThruStartMsgFilter(uint32_t channel, uint32_t filter_type, PASSTHRU_MSG* mask,
                                  PASSTHRU_MSG* pattern, PASSTHRU_MSG* flow_control,
                                  uint32_t* filter_id) override {
    return start_filter_(channel, filter_type, mask, pattern, flow_control, filter_id);
  }
  uint32_t PassThruIoctl(uint32_t channel, uint32_t ioctl_id, void* input, void* output) override {
    return ioctl_(channel, ioctl_id, input, output);
  }
  uint32_t PassThruReadVersion(char* firmware, char* dll, char* api_version) override {
    return read_version_(device_id_, firmware, dll, api_version);
  }
  uint32_t PassThruGetLastError(char* text) override { return last_error_(text); }

  uint32_t KovSetVCICommType(int16_t) override { return ERR_NOT_SUPPORTED; }
  uint32_t KovVciCommTest(uint32_t) override { return ERR_NOT_SUPPORTED; }
  uint32_t KovFWVersion(char*, float*) override { return ERR_NOT_SUPPORTED; }
  uint32_t KovReadSerial(uint32_t*) override { return ERR_NOT_SUPPORTED; }
  uint32_t KovReadVBatt(uint8_t*) override { return ERR_NOT_SUPPORTED; }
  uint32_t KovSendFileOpen(char*, uint32_t) override { return ERR_NOT_SUPPORTED; }
  uint32_t KovSendFile(uint32_t, uint8_t*) override { return ERR_NOT_SUPPORTED; }
  uint32_t KovSendFileClose() override { return ERR_NOT_SUPPORTED; }
  uint32_t KovReceiveFileOpen(char*, uint32_t*) override { return ERR_NOT_SUPPORTED; }
  uint32_t KovReceiveFile(uint32_t, uint8_t*, uint32_t*) override { return ERR_NOT_SUPPORTED; }
  uint32_t KovReceiveFileClose() override { return ERR_NOT_SUPPORTED; }
  uint32_t KovEraseRecordFiles() override { return ERR_NOT_SUPPORTED; }
  uint32_t KovReadRecordFileList(uint8_t*, uint32_t*) override { return ERR_NOT_SUPPORTED; }

 private:
  // The physical requests 0x7E0 to 0x7E7 and their answers from 0x7E8 to 0x7EF.
  static constexpr uint32_t kFirstRequestId = 0x7E0;
  static constexpr uint32_t kRequestIds = 8;
  static constexpr uint32_t kAnswerOffset = 8;
  static constexpr uint32_t kFunctionalRequestId = 0x7DF;

  static PASSTHRU_MSG IdMessage(uint32_t protocol_id, uint32_t id) {
    PASSTHRU_MSG m;
    std::memset(&m, 0, sizeof m);
    m.ProtocolID = protocol_id;
    m.TxFlags = protocol_id == ISO15765 ? ISO15765_FRAME_PAD : 0;
    m.DataSize = 4;
    for (int i = 0; i < 4; ++i) m.Data[i] = static_cast<uint8_t>(id >> (24 - 8 * i));
    return m;
  }

  uint32_t StartFlowControlFilter(uint32_t channel, uint32_t answer_id, uint32_t request_id) {
    PASSTHRU_MSG mask = IdMessage(ISO15765, 0xFFFFFFFF);
    PASSTHRU_MSG pattern = IdMessage(ISO15765, answer_id);
    PASSTHRU_MSG flow_control = IdMessage(ISO15765, request_id);
    uint32_t filter_id = 0;
    return start_filter_(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow_control, &filter_id);
  }

  uint32_t StartFlowControlFilters(uint32_t channel) {
    for (uint32_t i = 0; i < kRequestIds; ++i) {
      const uint32_t status =
          StartFlowControlFilter(channel, kFirstRequestId + kAnswerOffset + i, kFirstRequestId + i);
      if (status != STATUS_NOERROR) return status;
    }
    // The functional request is answered from the physical identifiers above; its filter's own
    // pattern, the request identifier itself, receives nothing.
    return StartFlowControlFilter(channel, kFunctionalRequestId, kFunctionalRequestId);
  }

  uint32_t StartPassAllFilter(uint32_t channel, uint32_t protocol_id) {
    PASSTHRU_MSG mask = IdMessage(protocol_id, 0);
    PASSTHRU_MSG pattern = IdMessage(protocol_id, 0);
    // Off CAN the first byte stands for the header; a zero mask lets every message pass.
    if (protocol_id != CAN) mask.DataSize = pattern.DataSize = 1;
    uint32_t filter_id = 0;
    return start_filter_(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter_id);
  }

  platform::Library library_;
  uint32_t device_id_ = 0;
  r::PassThruOpenFn open_ = nullptr;
  r::PassThruCloseFn close_ = nullptr;
  r::PassThruConnectFn connect_ = nullptr;
  r::PassThruDisconnectFn disconnect_ = nullptr;
  r::PassThruStartMsgFilterFn start_filter_ = nullptr;
  r::PassThruStopMsgFilterFn stop_filter_ = nullptr;
  r::PassThruWriteMsgsFn write_ = nullptr;
  r::PassThruReadMsgsFn read_ = nullptr;
  r::PassThruSetProgrammingVoltageFn voltage_ = nullptr;
  r::PassThruReadVersionFn read_version_ = nullptr;
  r::PassThruGetLastErrorFn last_error_ = nullptr;
  r::PassThruStartPeriodicMsgFn start_periodic_ = nullptr;
  r::PassThruStopPeriodicMsgFn stop_periodic_ = nullptr;
  r::PassThruIoctlFn ioctl_ = nullptr;
};

template <typename Api>
std::unique_ptr<HostApi> Loaded(const char* path, std::string& error) {
  auto api = std::make_unique<Api>();
  if (!api->Load(path, error)) return nullptr;
  return api;
}

}  // namespace

std::unique_ptr<HostApi> LoadHostApi(const char* path, ApiForm form, std::string& error) {
  return form == ApiForm::k0404 ? Loaded<Api0404>(path, error) : Loaded<OlderFormApi>(path, error);
}

std::string LastErrorText(HostApi& api) {
  return LastErrorTextOf([&api](char* text) { return api.PassThruGetLastError(text); });
}

uint32_t BaudRateOf(uint32_t protocol_id) {
  switch (protocol_id) {
    case CAN:
    case ISO15765:
      return 500000;
    case ISO9141:
    case ISO14230:
    case J1850VPW:
      return 10400;
    case J1850PWM:
      return 41600;
    default:
      return 0;
  }
}

}  // namespace passthru_host
