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
#include "vci_sim/buffered_link.h"

namespace vci_sim {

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

// What the serial and USB links share on top of the buffer: the bytes their streams deliver,
// passed to the owner, and the streams' room and loss.
class StreamLink : public BufferedLink, protected LinkStream::Owner {
 protected:
  using BufferedLink::BufferedLink;
  // The link's own streams and state, closed without a notification.
  virtual void CloseStreams() = 0;

  // LinkStream::Owner
  void StreamReadable(LinkStream& stream) override;
  void StreamWritable() override;
  void StreamLost(int error) override;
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
  int Put(std::span<const uint8_t> bytes) override;

  std::string device_;
  std::array<char, 128> far_path_{};
  LinkStream stream_{*this};
};

// A USB device interface below `root` (empty: NOXA_USB_ROOT) that exists while the link is open:
// the VCI writes PIPE00 and reads PIPE01. After each packet it sends, the link holds what
// follows until the PC's ready byte (or its error byte) comes.
class UsbLink final : public StreamLink {
 public:
  UsbLink(Events& events, std::string root);
  ~UsbLink() override;

  bool Open() override;
  void Close() override;
  std::string Describe() const override;
  // The device path while open.
  const std::string& DevicePath() const { return device_.Path(); }
  // Why the last Open failed, in words.
  const std::string& OpenFailure() const { return open_failure_; }

 private:
  void CloseStreams() override;
  int Put(std::span<const uint8_t> bytes) override;

  std::string root_;
  std::string open_failure_;
  platform::UsbDeviceInterface device_;
  LinkStream from_pc_{*this};
  LinkStream to_pc_{*this};
};

}  // namespace vci_sim
