// A pass-thru driver as a host program sees it: a library loaded by path whose exports are
// resolved by name, each called through a pointer of its declared type (with PASSTHRU_CALL, so
// __stdcall on 32-bit Windows). Used by the passthru program, the end-to-end tests and the
// benchmarks.
#pragma once

#include <cstdint>
#include <string>

#include "passthru/exports.h"
#include "passthru/passthru.h"
#include "platform/library.h"

namespace passthru_host {

// One pointer per export of the driver, named as the export.
struct DriverApi {
#define PASSTHRU_HOST_POINTER(name) decltype(&::name) name = nullptr;
  NOXA32_WL_EXPORTS(PASSTHRU_HOST_POINTER)
  // The adapter's second name of PassThruWriteMsgs; nullptr for a library without it (the driver).
  PASSTHRU_HOST_POINTER(PassThruWriteMsgsECU)
#undef PASSTHRU_HOST_POINTER
};

class Driver {
 public:
  // Loads the library at `path` (the driver starts inside this call; its exports may then be
  // called from any thread) and resolves every export. False when the library does not load or
  // lacks one of the driver's exports; Error() says which.
  bool Load(const char* path);
  // Unloads the library; the driver shuts down on the calling thread.
  void Unload();

  const DriverApi& Api() const { return api_; }
  const std::string& Error() const { return error_; }

 private:
  platform::Library library_;
  DriverApi api_;
  std::string error_;
};

// The name of a status or result code the driver returns, for printing ("ERR_TIMEOUT").
const char* StatusName(uint32_t status);

// The text that `get_last_error` (a PassThruGetLastError) gives now, or "" when the call itself
// fails.
template <typename GetLastError>
std::string LastErrorTextOf(GetLastError get_last_error) {
  // The libraries write at most 80 characters and the terminating zero, as SAE J2534 fixes.
  char text[256] = {};
  if (get_last_error(text) != STATUS_NOERROR) return "";
  text[sizeof text - 1] = '\0';
  return text;
}

// The text the driver's PassThruGetLastError gives now, or "" when the call itself fails.
std::string LastErrorText(const DriverApi& api);

}  // namespace passthru_host
