// The application object CNOXA32_WLApp: the export-level state, the command layer, start-up and
// shutdown, and the hosting window.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/command/c2534_comm.h"
#include "driver/log/error_log.h"
#include "driver/log/trace.h"
#include "platform/file.h"
#include "platform/window.h"

namespace driver::owner {

inline constexpr char kRunningMutexName[] = "TRQ DLL Running";
inline constexpr char kLoadedMarkerPath[] = "c:\\Qvci\\Temp\\Communication.ing";
// What the loaded marker file holds.
inline constexpr uint8_t kLoadedMarkerBytes[] = {0xFF, 0xFE};
// Control id of the command window when a host window is its parent.
inline constexpr int kHostedCommandWindowId = 1325;
inline constexpr char kSocketStartupFailedText[] = "Windows sockets initialization failed.";
// The caption of the driver's message boxes: the application's name.
inline constexpr char kMessageBoxCaption[] = "NOXA32_WL";

class CNOXA32_WLApp {
 public:
  // Both outlive this object.
  CNOXA32_WLApp(log::TraceOutput& trace, log::CErrorLog& error_log);
  CNOXA32_WLApp(const CNOXA32_WLApp&) = delete;
  CNOXA32_WLApp& operator=(const CNOXA32_WLApp&) = delete;

  // Start-up on the loading thread: non-zero to let the library load, 0 to make the load fail.
  int InitInstance();
  // Shutdown: deletes the loaded marker file and tears the link down.
  int ExitInstance();
  // Creates the hidden top-level command window once per start-up.
  void CreateCommandWindow();
  // Moves the command window (and the link window under it) below the host's window `pParentWnd`,
  // the platform::WindowHandle of a window the host created through the platform on this thread.
  // The windows made before are destroyed first (the link window's destruction closes the
  // transport). Non-zero when the child window was made; otherwise the command window is made
  // again as at start-up and the result is 0.
  uint32_t PassRunDll(void* pParentWnd);
  void KovTerminateProgram();
  void KovTestFunction();

  // Export-level state; all 0 at load.
  uint32_t m_DeviceOpen = 0;
  uint32_t m_DeviceId = 0;
  uint32_t m_ChannelActive = 0;
  // Read by the link's ReadFrame on every pass; a host thread may set it during a wait.
  std::atomic<uint32_t> m_StopRequested{0};
  uint32_t m_ProtocolId = 0;
  uint32_t m_CommandWindowCreated = 0;
  platform::WindowHandle m_pParentWnd = nullptr;

  command::C2534Comm m_Comm;

 private:
  log::TraceOutput& trace_;
  // Kept open for the life of the process, so that other programs see the driver loaded.
  platform::NamedMutex m_RunningMutex;
};

}  // namespace driver::owner
