// The wireless settings program's message: while it changes the VCI's wireless set-up, the VCI's
// network connection goes away, so the running waits stop and the sockets close at once instead
// of after their time-outs.
//
// Any program on the desktop can post a registered message, and a window message names no
// sender, so none is checked: what the message can do is what the settings program needs, end
// the waits and drop the network link until the host opens the device again.
#include "driver/command/c2534_comm.h"
#include "platform/process.h"

namespace driver::command {
namespace {

// The codes the message carries in wparam.
constexpr uintptr_t kWlanDown = 0;
constexpr uintptr_t kWlanDownWhileReading = 1;
constexpr uintptr_t kRefuseNextUsbPacket = 100;

// While the host's simulator program runs, the link is not the VCI's wireless one.
constexpr char kSimulatorExeName[] = "TRQSIMULATOR.EXE";

}  // namespace

void C2534Comm::OnRidiRazSendMessage(uintptr_t code) {
  if (code == kRefuseNextUsbPacket) {
    MakeCommError();
    return;
  }
  if (!m_UartCommKov.Selected().Wireless()) return;
  if (SimulatorRunning() == 1) return;
  if (code == kWlanDown) {
    stop_requested_ = 1;
    m_UartCommKov.DestroySocket();
    trace_.EmitIfOn("~~~~~~~~~~~~~~~~~~~~~~Kov2534DLL -> RIDIRAZ -> VCI WLAN DISCONNECTED1\r\n");
  } else if (code == kWlanDownWhileReading) {
    m_StoppingWrite = 0;
    if (m_Reading != 1) return;
    stop_requested_ = 1;
    m_UartCommKov.DestroySocket();
    m_Reading = 0;
    trace_.EmitIfOn("~~~~~~~~~~~~~~~~~~~~~~Kov2534DLL -> RIDIRAZ -> VCI WLAN DISCONNECTED2\r\n");
  }
}

int C2534Comm::SimulatorRunning() { return platform::ProcessRunning(kSimulatorExeName) ? 1 : 0; }

}  // namespace driver::command
