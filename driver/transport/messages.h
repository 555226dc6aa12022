// The driver's own window messages: transports to the link window, the link to the command window.
#pragma once

#include <cstdint>

namespace driver {

inline constexpr uint32_t WM_SERIAL_RECEIVE = 0x472;  // serial reader -> link: bytes, count
inline constexpr uint32_t WM_VCI_RECEIVE = 0x721;     // USB reader, TCP, UDP -> link: bytes, count
inline constexpr uint32_t WM_USB_THREAD_END = 0x722;  // USB reader ended (posted)
inline constexpr uint32_t WM_TCP_RECEIVE = 0x6BD;     // wParam 0: data waiting; 100: closed
inline constexpr uint32_t WM_TCP_ACCEPT = 0x6BE;      // a VCI connection is waiting
inline constexpr uint32_t WM_UDP_RECEIVE = 0x6BF;     // a datagram is waiting
inline constexpr uint32_t WM_LINK_ACTIVITY = 0x725;  // link -> command: frame sent, packet received

// The longest these messages wait for a window whose thread is not the caller's: only a Windows
// host that calls from another thread than the one that loaded the driver sends across threads,
// and a window thread that does not pump must not hold its call up. A message not taken by then
// is dropped and the call goes on; within one thread they are handled at once.
inline constexpr uint32_t kOtherThreadSendMs = 100;

inline constexpr uintptr_t kTcpDataWaiting = 0;
inline constexpr uintptr_t kTcpClosed = 100;

}  // namespace driver
