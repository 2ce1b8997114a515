// A channel opened on a file that the caller has just created: written as
// OpenFile's WriteMode channels are, refused as OpenFile refuses, and the
// new handle never left open by a refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/ending.h"
#include "support/fault_injector.h"
#include "support/memory_platform.h"
#include "support/run_objects.h"
#include "textio/line_files.h"

namespace {

using platform::Verb;
using testsupport::EndingCode;

class CreatedFileTest : public ::testing::Test {
 protected:
  CreatedFileTest() : calls_(disk_) {}

  int Create(const char* name) {
    int handle = -1;
    EXPECT_TRUE(calls_.Create(name, platform::Ownership{}, &handle).ok());
    return handle;
  }

  platform::MemoryPlatform disk_;
  platform::FaultInjector calls_;
  testsupport::TrappedProgram program_{calls_};
  textio::Channels channels_{calls_, program_.console(), program_.ending()};
};

TEST_F(CreatedFileTest, WritesTheLinesWithoutOpeningOrCuttingAgain) {
  int handle = Create("NEW.TXT");
  size_t created = calls_.Log().size();
  channels_.OpenCreatedFile("NEW.TXT", 1, handle);
  for (const char* line : {"one", "two"}) {
    channels_.SelectOutputChannel(1);
    program_.console().PrintLine(line);
  }
  channels_.CloseFile(1);
  EXPECT_EQ(disk_.FileBytes("NEW.TXT"), "one\r\ntwo\r\n");
  // One write with the bytes, then the close: the file is new, so nothing
  // is cut and it is not opened a second time.
  std::vector<Verb> verbs;
  for (size_t i = created; i < calls_.Log().size(); ++i) verbs.push_back(calls_.Log()[i].verb);
  EXPECT_EQ(verbs, (std::vector<Verb>{Verb::kWrite, Verb::kClose}));
  EXPECT_EQ(calls_.Log()[created].count, 10u);
}

TEST_F(CreatedFileTest, RefusalsAreOpenFilesAndCloseTheNewHandle) {
  disk_.PutFile("OPEN.TXT", "x");
  struct Case {
    const char* what;
    const char* name;
    int number;
    uint16_t error;
  };
  const std::vector<Case> cases = {
      {"channel in use", "A.TXT", 2, 55},
      {"channel 0", "B.TXT", 0, 52},
      {"channel 256", "C.TXT", 256, 52},
      {"bad name", "D+E.TXT", 1, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    channels_.OpenFile("OPEN.TXT", 2, textio::ReadMode);
    int handle = Create(c.name);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(EndingCode([&] { channels_.OpenCreatedFile(c.name, c.number, handle); }), c.error);
    EXPECT_EQ(disk_.Close(handle).cause, platform::Cause::kBadHandle)
        << "the new handle is still open";
    EXPECT_TRUE(disk_.FileBytes(c.name).has_value());  // what was made is the caller's to undo
  }
}

}  // namespace
