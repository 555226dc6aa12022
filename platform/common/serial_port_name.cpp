// The device names of serial ports, the same on every backend.
#include <cstdio>

#include "platform/serial_port.h"

namespace platform {

// The short form covers COM1 to COM9 only; from 10 on the name needs the device namespace.
void SerialPort::DeviceName(int number, char* name, size_t size) {
  if (name == nullptr || size == 0) return;
  std::snprintf(name, size, number <= 9 ? "COM%d" : "\\\\.\\COM%d", number);
}

}  // namespace platform
