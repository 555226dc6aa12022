// What every backend's sockets share: a notification reaches its handler here, and the handlers
// a socket does not override do nothing.
#include "platform/socket.h"

namespace platform {

void AsyncSocket::Notify(uint32_t event, int error) {
  switch (event) {
    case kEventAccept:
      OnAccept(error);
      break;
    case kEventRead:
      OnReceive(error);
      break;
    case kEventWrite:
      OnSend(error);
      break;
    case kEventClose:
      OnClose(error);
      break;
    case kEventConnect:
      OnConnect(error);
      break;
    case kEventOutOfBand:
      OnOutOfBandData(error);
      break;
    default:
      break;
  }
}

void AsyncSocket::OnAccept(int) {}
void AsyncSocket::OnReceive(int) {}
void AsyncSocket::OnSend(int) {}
void AsyncSocket::OnClose(int) {}
void AsyncSocket::OnConnect(int) {}
void AsyncSocket::OnOutOfBandData(int) {}

}  // namespace platform
