// Start-up, shutdown and the hosting window of the driver.
#include "driver/owner/app.h"

#include "platform/debug.h"
#include "platform/socket.h"

namespace driver::owner {
namespace {

// Makes the loaded marker file when it is missing; a file that cannot be made is skipped.
void CreateLoadedMarker() {
  if (platform::FileExists(kLoadedMarkerPath)) return;
  platform::File marker;
  if (!marker.Open(kLoadedMarkerPath, platform::File::kWrite | platform::File::kCreate,
                   platform::File::Share::kExclusive)) {
    return;
  }
  marker.Write(kLoadedMarkerBytes, sizeof kLoadedMarkerBytes);
  marker.Flush();
  marker.Close();
}

}  // namespace

CNOXA32_WLApp::CNOXA32_WLApp(log::TraceOutput& trace, log::CErrorLog& error_log)
    : m_Comm(error_log, trace, m_StopRequested, m_ProtocolId), trace_(trace) {}

int CNOXA32_WLApp::InitInstance() {
  // Whether another process made the mutex first does not matter; the handle stays open.
  m_RunningMutex.Create(kRunningMutexName, true);
  m_RunningMutex.Release();
  trace_.Emit("This DLL is running under VISTA mode");
  CreateLoadedMarker();
  trace_.SetFlag(1);
  trace_.EmitIfOn("Kov2534DLL -> CNOXA32_WLApp::InitInstance \r\n");
  m_ChannelActive = 0;
  CreateCommandWindow();
  m_Comm.SetLinkDefaults();
  if (!platform::SocketStartup()) {
    platform::ShowMessageBox(kSocketStartupFailedText, kMessageBoxCaption);
    trace_.EmitIfOn("Kov2534DLL -> Windows sockets initialization failed.\r\n");
    return 0;
  }
  return 1;
}

int CNOXA32_WLApp::ExitInstance() {
  if (platform::FileExists(kLoadedMarkerPath)) platform::RemoveFile(kLoadedMarkerPath);
  trace_.EmitIfOn("Kov2534DLL -> CNOXA32_WLApp::ExitInstance start\r\n");
  m_Comm.StopLink();
  trace_.EmitIfOn("Kov2534DLL -> CNOXA32_WLApp::ExitInstance end\r\n");
  return 0;
}

void CNOXA32_WLApp::CreateCommandWindow() {
  if (m_CommandWindowCreated == 1) return;
  m_Comm.CreateTopLevel();
  m_CommandWindowCreated = 1;
}

uint32_t CNOXA32_WLApp::PassRunDll(void* pParentWnd) {
  m_pParentWnd = static_cast<platform::WindowHandle>(pParentWnd);
  // Without a parent no child can be made; the windows stay as they are.
  if (m_pParentWnd == nullptr) return 0;
  // A window object holds one window at a time, so the old windows go before the new ones come.
  m_Comm.Destroy();
  if (m_Comm.CreateChild(m_pParentWnd, kHostedCommandWindowId)) return 1;
  m_Comm.CreateTopLevel();
  return 0;
}

void CNOXA32_WLApp::KovTerminateProgram() {
  trace_.EmitIfOn("Kov2534DLL -> CNOXA32_WLApp::KovTerminateProgram start\r\n");
  m_StopRequested = 1;
  // A host thread may ask while the exporting thread waits: the wait wakes and sees the flag.
  m_Comm.NoticeStopRequest();
  trace_.EmitIfOn("Kov2534DLL -> CNOXA32_WLApp::KovTerminateProgram end\r\n");
}

void CNOXA32_WLApp::KovTestFunction() {
  trace_.EmitIfOn("Kov2534DLL -> CNOXA32_WLApp::KovTestFunction start\r\n");
  trace_.EmitIfOn("Kov2534DLL -> CNOXA32_WLApp::KovTestFunction end\r\n");
}

}  // namespace driver::owner
