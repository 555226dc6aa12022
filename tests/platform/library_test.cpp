// Loading a library by path, resolving its exports by name, and the failures a host sees.
#include "platform/library.h"

#include <cstdint>

#include "suite.h"

namespace suite {
namespace {

using platform::Library;

using Twice = int32_t (*)(int32_t);
using Started = int32_t (*)();

class LibraryTest : public PlatformTest {};

TEST_F(LibraryTest, LoadsResolvesCallsAndUnloads) {
  Library library;
  ASSERT_TRUE(library.Load(SUITE_LIBRARY_PATH)) << library.Error();
  EXPECT_TRUE(library.IsLoaded());

  const auto started = reinterpret_cast<Started>(library.Resolve("SuiteLibraryStarted"));
  ASSERT_NE(started, nullptr) << library.Error();
  EXPECT_EQ(started(), 1) << "the library's start-up ran inside Load";
  const auto twice = reinterpret_cast<Twice>(library.Resolve("SuiteLibraryTwice"));
  ASSERT_NE(twice, nullptr) << library.Error();
  EXPECT_EQ(twice(21), 42);

  EXPECT_FALSE(library.Load(SUITE_LIBRARY_PATH)) << "a second library in the same object";
  library.Unload();
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_EQ(library.Resolve("SuiteLibraryTwice"), nullptr);

  ASSERT_TRUE(library.Load(SUITE_LIBRARY_PATH)) << "loads again after Unload: " << library.Error();
}

TEST_F(LibraryTest, FailuresSayWhy) {
  Library library;
  EXPECT_EQ(library.Resolve("SuiteLibraryTwice"), nullptr) << "nothing loaded";
  EXPECT_FALSE(library.Error().empty());

  EXPECT_FALSE(library.Load("no-such-library-of-the-suite.so"));
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_FALSE(library.Error().empty());

  ASSERT_TRUE(library.Load(SUITE_LIBRARY_PATH)) << library.Error();
  EXPECT_EQ(library.Resolve("NoSuchExport"), nullptr);
  EXPECT_FALSE(library.Error().empty());
}

}  // namespace
}  // namespace suite
