// The capture's write failure: when the file cannot grow, the capture ends with one message and
// later traffic is not written, while its caller goes on as before. The file size limit of the
// process (with its signal ignored) makes the failing write, as a full disk would.
#include "vci_sim/capture.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace vci_sim {
namespace {

// A TCP link that is up between two loopback ports; nothing crosses it but what the test taps.
class TappedLink final : public Link {
 public:
  bool Open() override { return true; }
  void Close() override {}
  bool IsUp() const override { return true; }
  bool Write(std::span<const uint8_t>) override { return true; }
  std::size_t Room() const override { return 0; }
  std::string Describe() const override { return "tapped"; }
  std::optional<LinkEndpoints> Endpoints() const override {
    return LinkEndpoints{true, "127.0.0.1", 40000, "127.0.0.1", 30003};
  }
};

TEST(Capture, AFailedWriteEndsTheCaptureWithOneMessage) {
  constexpr rlim_t kLimit = 4096;
  const std::string path = testing::TempDir() + "capture_limit.pcap";
  std::vector<std::string> reports;
  Capture capture([&](const std::string& text) { reports.push_back(text); });
  ASSERT_TRUE(capture.Open(path));
  TappedLink link;
  capture.OnTapUp(link);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = kLimit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const std::vector<uint8_t> bytes(1000, 0x02);
  for (int i = 0; i < 20; ++i) capture.OnTapBytes(i % 2 == 0, bytes);
  capture.OnTapDown();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(path), std::string::npos) << reports[0];
  EXPECT_FALSE(capture.Capturing());
  EXPECT_LE(std::filesystem::file_size(path), kLimit);
  // A new link after the failure is not captured either, and reports nothing more.
  capture.OnTapUp(link);
  capture.OnTapBytes(false, bytes);
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_LE(std::filesystem::file_size(path), kLimit);
}

}  // namespace
}  // namespace vci_sim
