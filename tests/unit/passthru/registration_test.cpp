// What passthru register writes on each kind of machine: which keys in which view, and the stale
// older-form keys it removes where 04.04 hosts look.
#include "passthru_host/registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using passthru_host::MakeRegistration;
using passthru_host::RegisteredLibraries;
using platform::RegistryView;

// Each entry as "VIEW PARENT\DEVICE LIBRARY".
std::vector<std::string> Lines(const std::vector<passthru_host::RegistryEntry>& entries) {
  std::vector<std::string> lines;
  for (const auto& entry : entries) {
    const char* view = entry.view == RegistryView::k32   ? "32"
                       : entry.view == RegistryView::k64 ? "64"
                                                         : "own";
    std::string library;
    for (const auto& value : entry.values) {
      if (value.name == "FunctionLibrary") library = " " + value.text;
    }
    lines.push_back(std::string(view) + " " + entry.parent + "\\" + entry.device + library);
  }
  return lines;
}

TEST(Registration, EachMachineGetsTheLibrariesOfItsViews) {
  const std::string support = "SOFTWARE\\PassThruSupport.04.04\\";
  const std::string own = "SOFTWARE\\Noxa\\PassThru\\";
  struct Case {
    const char* what;
    RegisteredLibraries libraries;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"one view (Linux, 32-bit Windows): the 04.04 library in it, the 64-bit one left out",
       {"lib0404", "lib64", "driver", "adapter", "", "", false},
       {"own " + support + "NOXA32_WL_0404 lib0404", "32 " + own + "NOXA32_WL driver",
        "32 " + own + "NOXA32_WL_VE adapter"}},
      {"two views: each 04.04 DLL in the view of its architecture",
       {"lib0404", "lib64", "driver", "", "", "", true},
       {"64 " + support + "NOXA32_WL_0404 lib64", "32 " + support + "NOXA32_WL_0404 lib0404",
        "32 " + own + "NOXA32_WL driver"}},
      {"two views without the 64-bit DLL: no 64-bit key that names a missing file",
       {"lib0404", "", "", "", "", "", true},
       {"32 " + support + "NOXA32_WL_0404 lib0404"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const passthru_host::Registration registration = MakeRegistration(c.libraries);
    EXPECT_EQ(Lines(registration.writes), c.writes);
    // The older form never stays where 04.04 hosts look, in any view.
    const std::vector<std::string> removals = Lines(registration.removals);
    for (const char* device : {"NOXA32_WL", "NOXA32_WL_VE"}) {
      for (const char* view : c.libraries.two_views ? std::vector<const char*>{"32", "64"}
                                                    : std::vector<const char*>{"own"}) {
        EXPECT_NE(
            std::find(removals.begin(), removals.end(), std::string(view) + " " + support + device),
            removals.end())
            << view << " " << device;
      }
    }
  }
}

TEST(Registration, TheRegFileQuotesItsTextsAndWritesItAsUtf16) {
  RegisteredLibraries libraries{
      "C:\\Program Files\\\"NOXA\"\\NOXA32_WL_0404.dll", "", "", "", "", "1.0", false};
  const std::string text = passthru_host::RegFileText(MakeRegistration(libraries));
  EXPECT_NE(
      text.find(
          "\"FunctionLibrary\"=\"C:\\\\Program Files\\\\\\\"NOXA\\\"\\\\NOXA32_WL_0404.dll\"\r\n"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("WOW6432Node"), std::string::npos) << "one view: no redirection";
  // "é" and a character beyond the first plane, each as UTF-16LE after the byte order mark.
  EXPECT_EQ(passthru_host::Utf16LeFile("A\xC3\xA9\xF0\x9F\x9A\x97"),
            std::string("\xFF\xFE"
                        "A\0\xE9\0\x3D\xD8\x97\xDE",
                        10));
}

}  // namespace
