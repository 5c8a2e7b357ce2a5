// tests/platform/compositing_test.cpp
#include "platform/compositing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace brenk::platform {
namespace {

using testing::TempDir;
using testing::write_file;

// Checks that use_gpu_compositing says yes only for a folder with a render node or when the caller
// forces it. Each case builds its own dri folder in a temporary directory, so the machine's real
// graphics devices play no part.
TEST(Compositing, OnlyARenderNodeOrTheEnginesOwnSwitchTurnsTheGpuCompositorOn) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;  // files in the dri folder; none: no folder at all
    bool forced;
    bool expected;
  };
  const Case cases[] = {
      {"no dri folder (a virtual machine, Xvfb)", {}, false, false},
      {"a display card without a render node", {"card0"}, false, false},
      {"by-path links only", {"by-path/pci-0000:00:02.0-card"}, false, false},
      {"a render node", {"card0", "renderD128"}, false, true},
      {"a second GPU's render node alone", {"renderD129"}, false, true},
      {"forced without a GPU", {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const auto dri = temp / "dri";
    // The entries are plain empty files: the decision rests on their names, not on a working
    // device.
    for (const auto& entry : c.entries) write_file(dri / entry, "");
    EXPECT_EQ(use_gpu_compositing(dri, c.forced), c.expected);
  }
}

TEST(Compositing, AnUnreadableFolderCountsAsNoGpu) {
  TempDir temp;
  // A file stands where the folder should be, so it cannot be listed; the answer must be false and
  // not an exception.
  write_file(temp / "dri", "not a folder");
  EXPECT_FALSE(use_gpu_compositing(temp / "dri", false));
}

}  // namespace
}  // namespace brenk::platform
