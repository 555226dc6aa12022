// Start-up, shutdown, the hosting window and the command window's own messages.
#include <algorithm>
#include <string>
#include <vector>

#include "driver_fixture.h"
#include "platform/window.h"

namespace driver::testing {
namespace {

using ::testing::ElementsAre;

constexpr char kMarkerPath[] = "c:\\Qvci\\Temp\\Communication.ing";

class StartupTest : public DriverTest {};

TEST_F(StartupTest, StartUpLeavesItsMarksAndShutdownTakesTheMarkerFile) {
  ASSERT_FALSE(platform::FileExists(kMarkerPath));
  ASSERT_TRUE(owner::StartDriver());

  EXPECT_EQ(FileContents(kMarkerPath), "\xFF\xFE");
  EXPECT_TRUE(platform::NamedMutex::Exists("TRQ DLL Running"));
  EXPECT_TRUE(Comm().IsCreated());
  EXPECT_EQ(Comm().ControlId(), 0);
  EXPECT_TRUE(Link().IsCreated());
  EXPECT_EQ(Link().ControlId(), 1326);
  EXPECT_EQ(Comm().g_RidiRazMessage, platform::RegisterMessageName("RIDIRAZ_SEND_MESSAGE"));
  EXPECT_NE(Comm().g_RidiRazMessage, 0u);
  EXPECT_EQ(App().m_ChannelActive, 0u);
  EXPECT_EQ(Link().m_VciCommType, link::kCommNone);
  EXPECT_EQ(Link().m_ComPort, 1);
  const std::vector<std::string> start = platform::sim::TakeDebugOutput();
  ASSERT_GE(start.size(), 4u);
  // The first line goes out while the trace flag is still 0.
  EXPECT_EQ(start[0], "This DLL is running under VISTA mode");
  EXPECT_EQ(start[1], std::string(kIndent) + "Kov2534DLL -> CNOXA32_WLApp::InitInstance \r\n");
  EXPECT_EQ(start[2], std::string(kIndent) + "Kov2534DLL -> C2534Comm::OnCreate \r\n");
  EXPECT_EQ(start[3], std::string(kIndent) + "Kov2534DLL -> C2534Comm::InitCommClass \r\n");

  owner::StopDriver();
  EXPECT_FALSE(platform::FileExists(kMarkerPath));
  EXPECT_EQ(owner::CurrentDriver(), nullptr);
  const std::vector<std::string> stop = platform::sim::TakeDebugOutput();
  EXPECT_NE(std::find(stop.begin(), stop.end(),
                      std::string(kIndent) + "Kov2534DLL -> CNOXA32_WLApp::ExitInstance start\r\n"),
            stop.end());
  EXPECT_NE(std::find(stop.begin(), stop.end(),
                      std::string(kIndent) + "Kov2534DLL -> CNOXA32_WLApp::ExitInstance end\r\n"),
            stop.end());
}

TEST_F(StartupTest, AnExistingMarkerFileIsLeftAsItIsUntilShutdown) {
  std::ofstream(platform::NativePath(kMarkerPath), std::ios::binary) << "held";
  Start();
  EXPECT_EQ(FileContents(kMarkerPath), "held");
  owner::StopDriver();
  EXPECT_FALSE(platform::FileExists(kMarkerPath));
}

TEST_F(StartupTest, WithoutTheMarkerFolderStartUpGoesOn) {
  std::filesystem::remove_all(drive_c_ / "qvci" / "temp");
  Start();
  EXPECT_FALSE(platform::FileExists(kMarkerPath));
  EXPECT_TRUE(Comm().IsCreated());
}

TEST_F(StartupTest, SocketStartupFailureShowsTheMessageBoxAndFailsTheLoad) {
  platform::sim::SetSocketStartupFails(true);
  EXPECT_FALSE(owner::StartDriver());
  EXPECT_THAT(platform::sim::TakeMessageBoxes(),
              ElementsAre("NOXA32_WL: Windows sockets initialization failed."));
  const std::vector<std::string> trace = platform::sim::TakeDebugOutput();
  EXPECT_NE(
      std::find(trace.begin(), trace.end(),
                std::string(kIndent) + "Kov2534DLL -> Windows sockets initialization failed.\r\n"),
      trace.end());
  // Nothing is left of the failed load, and the exports then do nothing.
  EXPECT_EQ(owner::CurrentDriver(), nullptr);
  EXPECT_FALSE(platform::FileExists(kMarkerPath));
  uint32_t device_id = 5;
  EXPECT_EQ(PassThruOpen(&device_id), ERR_FAILED);
  EXPECT_EQ(device_id, 5u);
}

TEST_F(StartupTest, PassRunDllMovesTheWindowsUnderTheHostWindow) {
  Start();
  platform::Window host;
  ASSERT_TRUE(host.CreateTopLevel());

  EXPECT_EQ(PassRunDll(nullptr), 0u);
  EXPECT_EQ(Comm().ControlId(), 0);

  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(PassRunDll(host.Handle()), 1u);
    EXPECT_EQ(App().m_pParentWnd, host.Handle());
    EXPECT_EQ(Comm().ControlId(), 1325);
    EXPECT_TRUE(Link().IsCreated());
    EXPECT_EQ(Link().ControlId(), 1326);
  }
  // The command window keeps working where it is now.
  Comm().Send(0x723, 0, 0);
  EXPECT_THAT(LogLines(), ElementsAre(LogText(log::kNotUseFunctionMsg723)));
}

TEST_F(StartupTest, CommandWindowLogsTheMessagesMeantForTheLinkWindow) {
  Start();
  for (uint32_t message = 0x721; message <= 0x724; ++message) Comm().Send(message, 7, 9);
  EXPECT_THAT(LogLines(),
              ElementsAre("200002/200000/NOT USE FUNCTION", "200003/200000/NOT USE FUNCTION",
                          "200004/200000/NOT USE FUNCTION", "200005/200000/NOT USE FUNCTION"));
}

TEST_F(StartupTest, TerminateProgramOnlySetsTheStopRequestWhichOpenClears) {
  Start();
  KovTerminateProgram();
  EXPECT_EQ(App().m_StopRequested, 1u);
  KovTestFunction();
  EXPECT_THAT(
      platform::sim::TakeDebugOutput(),
      ElementsAre(
          std::string(kIndent) + "Kov2534DLL -> CNOXA32_WLApp::KovTerminateProgram start\r\n",
          std::string(kIndent) + "Kov2534DLL -> CNOXA32_WLApp::KovTerminateProgram end\r\n",
          std::string(kIndent) + "Kov2534DLL -> CNOXA32_WLApp::KovTestFunction start\r\n",
          std::string(kIndent) + "Kov2534DLL -> CNOXA32_WLApp::KovTestFunction end\r\n"));
  KovSetVCICommType(-1);
  uint32_t device_id = 0;
  PassThruOpen(&device_id);
  EXPECT_EQ(App().m_StopRequested, 0u);
}

}  // namespace
}  // namespace driver::testing
