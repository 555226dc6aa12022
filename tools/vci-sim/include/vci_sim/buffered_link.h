// The links whose device takes bytes at its own pace: the serial line and the USB device of
// device_links.h (posix) and the sim's USB device of sim_usb_link.h. What the simulator wrote
// and the device has not taken yet waits in a fixed buffer, in order. With the USB handshake
// (Acknowledged), after each packet the VCI sends, what follows waits until the PC's ready byte
// (or its error byte) comes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vci_sim/link.h"

namespace vci_sim {

// The VCI's USB device: its interface class and its two bulk pipes.
inline constexpr const char* kVciUsbInterfaceClass = "{8E120C45-4968-4188-BA19-9A82361C8FA8}";
inline constexpr const char* kPipeToPc = "PIPE00";
inline constexpr const char* kPipeFromPc = "PIPE01";
inline constexpr const char* kUsbDeviceName = "vci-sim";

class BufferedLink : public Link {
 public:
  // Packets that may wait behind the one in flight (USB).
  static constexpr std::size_t kMaxHeldPackets = 1024;

  bool IsUp() const override { return up_; }
  bool Write(std::span<const uint8_t> bytes) override;
  std::size_t Room() const override;
  bool Acknowledged() const override { return acknowledged_; }
  void PacketEnd() override;
  bool TakeAcknowledgement(bool refusal) override;
  // The platform's error of the last open that failed (a Windows system error number).
  int OpenError() const { return open_error_; }

 protected:
  BufferedLink(Events& events, bool acknowledged) : events_(events), acknowledged_(acknowledged) {}
  // Gives `bytes` to the device: the count it took (fewer when it is full; FlushNow again once
  // it has room), or platform::kDeviceFailed, after which the link ends.
  virtual int Put(std::span<const uint8_t> bytes) = 0;
  // Gives the device what may go out now.
  void FlushNow();
  // The link is open: an empty buffer, and the owner is told.
  void Up();
  // Ends the link after a failure and tells the owner.
  void Lost();

  Events& events_;
  bool up_ = false;
  int open_error_ = 0;

 private:
  PendingBytes out_;
  // Stream positions: bytes taken by Write, bytes the device took.
  uint64_t written_ = 0;
  uint64_t flushed_ = 0;
  // The stream positions where the packets not yet acknowledged end, oldest first. Nothing past
  // the oldest end goes out.
  std::array<uint64_t, kMaxHeldPackets> ends_{};
  std::size_t ends_head_ = 0;
  std::size_t ends_count_ = 0;
  // Where the last packet ended, and whether the PC refused the one after it before it ended.
  uint64_t last_end_ = 0;
  bool refused_early_ = false;
  const bool acknowledged_;
};

}  // namespace vci_sim
