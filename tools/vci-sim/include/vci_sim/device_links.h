// The simulated VCI's serial and USB links, on the platform's byte streams: a serial line (a tty
// device, or a pseudo-terminal pair it makes, whose far end the PC opens), and a USB device
// interface it makes, with one FIFO per pipe. The platform offers these streams on posix only,
// so only the posix program links this file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/byte_stream.h"
#include "platform/usb.h"
#include "vci_sim/link.h"

namespace vci_sim {

// The VCI's USB device: its interface class and its two bulk pipes.
inline constexpr const char* kVciUsbInterfaceClass = "{8E120C45-4968-4188-BA19-9A82361C8FA8}";
inline constexpr const char* kPipeToPc = "PIPE00";
inline constexpr const char* kPipeFromPc = "PIPE01";
inline constexpr const char* kUsbDeviceName = "vci-sim";

// A byte stream that hands its notifications to the link that owns it.
class LinkStream final : public platform::ByteStream {
 public:
  class Owner {
   public:
    virtual ~Owner() = default;
    virtual void StreamReadable(LinkStream& stream) = 0;
    virtual void StreamWritable() = 0;
    virtual void StreamLost(int error) = 0;
  };

  explicit LinkStream(Owner& owner) : owner_(owner) {}

 private:
  void OnReceive(int) override { owner_.StreamReadable(*this); }
  void OnSend(int) override { owner_.StreamWritable(); }
  void OnClose(int error) override { owner_.StreamLost(error); }

  Owner& owner_;
};

// What the serial and USB links share: the bytes the device has not yet taken, sent on as it
// takes them, and the bytes it delivers, passed to the owner.
class StreamLink : public Link, protected LinkStream::Owner {
 public:
  bool IsUp() const override { return up_; }
  bool Write(std::span<const uint8_t> bytes) override;
  std::size_t Room() const override { return out_.Room(); }
  // The platform's error of the last open that failed (a Windows system error number).
  int OpenError() const { return open_error_; }

 protected:
  explicit StreamLink(Events& events) : events_(events) {}
  // Writes waiting bytes to `stream`, at most `limit` of them. False when the stream failed,
  // which has ended the link.
  bool Flush(platform::ByteStream& stream, std::size_t limit);
  void Up();
  // Ends the link after a failure and tells the owner.
  void Lost();
  // The link's own streams and state, closed without a notification.
  virtual void CloseStreams() = 0;
  // Writes what may go out now.
  virtual void FlushNow() = 0;

  // LinkStream::Owner
  void StreamReadable(LinkStream& stream) override;
  void StreamWritable() override;
  void StreamLost(int error) override;

  Events& events_;
  PendingBytes out_;
  // Stream positions: bytes taken by Write, bytes the device took.
  uint64_t written_ = 0;
  uint64_t flushed_ = 0;
  bool up_ = false;
  int open_error_ = 0;
};

// A serial line: the tty `device`, or, when `device` is empty, a new pseudo-terminal pair whose
// far end FarPath() names. Up as soon as it is open; it has no way to see whether the PC is
// there.
class SerialLink final : public StreamLink {
 public:
  SerialLink(Events& events, std::string device);
  ~SerialLink() override;

  bool Open() override;
  void Close() override;
  std::string Describe() const override;
  // The path the PC opens: the device, or the pseudo-terminal's far end once open.
  std::string FarPath() const;

 private:
  void CloseStreams() override;
  void FlushNow() override;

  std::string device_;
  std::array<char, 128> far_path_{};
  LinkStream stream_{*this};
};

// A USB device interface below `root` (empty: NOXA_USB_ROOT) that exists while the link is open:
// the VCI writes PIPE00 and reads PIPE01. After each packet it sends, the link holds what
// follows until the PC's ready byte (or its error byte) comes.
class UsbLink final : public StreamLink {
 public:
  // Packets that may wait behind the one in flight.
  static constexpr std::size_t kMaxHeldPackets = 1024;

  UsbLink(Events& events, std::string root);
  ~UsbLink() override;

  bool Open() override;
  void Close() override;
  std::size_t Room() const override;
  std::string Describe() const override;
  // The device path while open.
  const std::string& DevicePath() const { return device_.Path(); }
  // Why the last Open failed, in words.
  const std::string& OpenFailure() const { return open_failure_; }

  bool Acknowledged() const override { return true; }
  void PacketEnd() override;
  bool TakeAcknowledgement() override;

 private:
  void CloseStreams() override;
  void FlushNow() override;

  std::string root_;
  std::string open_failure_;
  platform::UsbDeviceInterface device_;
  LinkStream from_pc_{*this};
  LinkStream to_pc_{*this};
  // The stream positions where the packets not yet acknowledged end, oldest first. Nothing past
  // the oldest end goes out.
  std::array<uint64_t, kMaxHeldPackets> ends_{};
  std::size_t ends_head_ = 0;
  std::size_t ends_count_ = 0;
};

}  // namespace vci_sim
