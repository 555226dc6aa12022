// The pass-thru functions a host tool calls, one interface over both argument forms: the driver
// and the adapter (the older form, every export resolved by name) and the 04.04 library
// NOXA32_WL_0404 (the fourteen SAE J2534-1 04.04 functions). The methods keep the older form's
// argument lists; the 04.04 implementation maps each onto its function (the device id of the
// open passed where 04.04 takes one, the connect's baud rate from the protocol) and answers
// ERR_NOT_SUPPORTED for the Kov functions, which a 04.04 library does not have.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "passthru/j2534.h"
#include "passthru_host/registered.h"

namespace passthru_host {

class HostApi {
 public:
  virtual ~HostApi() = default;

  virtual ApiForm Form() const = 0;
  // Whether the library is the adapter (it alone has the second name of the write).
  virtual bool IsAdapter() const = 0;

  virtual uint32_t PassThruOpen(uint32_t* device_id) = 0;
  // The 04.04 open with its pName, such as "NOXA32_WL_0404:serial"; the older form's open takes
  // no name and answers ERR_NOT_SUPPORTED.
  virtual uint32_t PassThruOpenNamed(const char* name, uint32_t* device_id) = 0;
  virtual uint32_t PassThruClose(uint32_t device_id) = 0;
  virtual uint32_t PassThruConnect(uint32_t protocol_id, uint32_t flags, uint32_t* channel) = 0;
  virtual uint32_t PassThruDisconnect(uint32_t channel) = 0;
  virtual uint32_t PassThruReadMsgs(uint32_t channel, PASSTHRU_MSG* messages, uint32_t* count,
                                    uint32_t timeout_ms) = 0;
  virtual uint32_t PassThruWriteMsgs(uint32_t channel, PASSTHRU_MSG* messages, uint32_t* count,
                                     uint32_t timeout_ms) = 0;
  virtual uint32_t PassThruStartMsgFilter(uint32_t channel, uint32_t filter_type,
                                          PASSTHRU_MSG* mask, PASSTHRU_MSG* pattern,
                                          PASSTHRU_MSG* flow_control, uint32_t* filter_id) = 0;
  virtual uint32_t PassThruIoctl(uint32_t channel, uint32_t ioctl_id, void* input,
                                 void* output) = 0;
  virtual uint32_t PassThruReadVersion(char* firmware, char* dll, char* api) = 0;
  virtual uint32_t PassThruGetLastError(char* text) = 0;

  virtual uint32_t KovSetVCICommType(int16_t comm_type) = 0;
  virtual uint32_t KovVciCommTest(uint32_t data_size) = 0;
  virtual uint32_t KovFWVersion(char* text, float* version) = 0;
  virtual uint32_t KovReadSerial(uint32_t* serial) = 0;
  virtual uint32_t KovReadVBatt(uint8_t* answer) = 0;
  virtual uint32_t KovSendFileOpen(char* name, uint32_t size) = 0;
  virtual uint32_t KovSendFile(uint32_t length, uint8_t* data) = 0;
  virtual uint32_t KovSendFileClose() = 0;
  virtual uint32_t KovReceiveFileOpen(char* name, uint32_t* size) = 0;
  virtual uint32_t KovReceiveFile(uint32_t unused, uint8_t* data, uint32_t* length) = 0;
  virtual uint32_t KovReceiveFileClose() = 0;
  virtual uint32_t KovEraseRecordFiles() = 0;
  virtual uint32_t KovReadRecordFileList(uint8_t* list, uint32_t* length) = 0;
};

// Loads the library at `path` (its start-up runs on the calling thread, which must then be the
// one that calls it) and resolves the functions of `form` by name. nullptr, with the reason in
// `error`, when it does not load or lacks one. Destroying the object unloads the library.
std::unique_ptr<HostApi> LoadHostApi(const char* path, ApiForm form, std::string& error);

// The text PassThruGetLastError gives now, or "" when the call itself fails.
std::string LastErrorText(HostApi& api);

// The baud rate a 04.04 host connects `protocol_id` at: 500000 on CAN and ISO 15765, 10400 on
// the K-line protocols and J1850 VPW, 41600 on J1850 PWM; 0 for others.
uint32_t BaudRateOf(uint32_t protocol_id);

}  // namespace passthru_host
