#include "passthru_host/driver.h"

namespace passthru_host {

bool Driver::Load(const char* path) {
  if (!library_.Load(path)) {
    error_ = std::string("cannot load ") + path + ": " + library_.Error();
    return false;
  }
#define PASSTHRU_HOST_RESOLVE(name)                                                 \
  api_.name = reinterpret_cast<decltype(api_.name)>(library_.Resolve(#name));       \
  if (api_.name == nullptr) {                                                       \
    error_ = std::string(path) + " does not export " #name ": " + library_.Error(); \
    Unload();                                                                       \
    return false;                                                                   \
  }
  NOXA32_WL_EXPORTS(PASSTHRU_HOST_RESOLVE)
#undef PASSTHRU_HOST_RESOLVE
  api_.PassThruWriteMsgsECU = reinterpret_cast<decltype(api_.PassThruWriteMsgsECU)>(
      library_.Resolve("PassThruWriteMsgsECU"));
  return true;
}

void Driver::Unload() {
  api_ = DriverApi{};
  library_.Unload();
}

const char* StatusName(uint32_t status) {
  switch (status) {
    case STATUS_NOERROR:
      return "STATUS_NOERROR";
    case ERR_NOT_SUPPORTED:
      return "ERR_NOT_SUPPORTED";
    case ERR_NULL_PARAMETER:
      return "ERR_NULL_PARAMETER";
    case ERR_FAILED:
      return "ERR_FAILED";
    case ERR_DEVICE_NOT_CONNECTED:
      return "ERR_DEVICE_NOT_CONNECTED";
    case ERR_TIMEOUT:
      return "ERR_TIMEOUT";
    case ERR_INVALID_MSG:
      return "ERR_INVALID_MSG";
    case ERR_EXCEEDED_LIMIT:
      return "ERR_EXCEEDED_LIMIT";
    case ERR_INVALID_IOCTL_ID:
      return "ERR_INVALID_IOCTL_ID";
    case ERR_BUFFER_EMPTY:
      return "ERR_BUFFER_EMPTY";
    case ERR_PIN_INVALID:
      return "ERR_PIN_INVALID";
    // The driver's own codes.
    case 0x1001:
      return "send to the VCI failed";
    case 0x1002:
      return "no answer from the VCI";
    case 0x1003:
      return "negative answer from the VCI";
    case 0x1004:
      return "not supported";
    case 0x1005:
      return "VCI firmware too old";
    case 0x1006:
      return "awaited VCI event missing";
    case 0x1007:
      return "stopped by request";
    case 0x1008:
      return "a write series is being stopped";
    case 0x1009:
      return "the VCI closed the TCP connection";
    case 0x10000000:
      return "device not open";
    default:
      return "unknown status";
  }
}

std::string LastErrorText(const DriverApi& api) {
  return LastErrorTextOf(api.PassThruGetLastError);
}

}  // namespace passthru_host
