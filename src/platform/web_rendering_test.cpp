#include "platform/web_rendering.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace kalvo::platform {
namespace {

namespace fs = std::filesystem;

TEST(WebRenderingTest, ARenderNodeAloneCountsAsAGpu) {
  struct Case {
    const char* name;
    bool folder_exists;
    std::vector<std::string> entries;
    bool expected;
  };
  const Case cases[] = {
      {"no folder", false, {}, false},
      {"empty folder", true, {}, false},
      // A display controller without a render node cannot render for the web process.
      {"card only", true, {"card0", "by-path"}, false},
      {"render node", true, {"card0", "renderD128"}, true},
      {"second render node", true, {"card1", "renderD129"}, true},
  };
  const fs::path root = fs::path(::testing::TempDir()) / "web_rendering_test";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from nothing, so a "renderD128" from an earlier case or an interrupted run
    // cannot decide this one.
    fs::remove_all(root);
    const fs::path dri = root / "dri";
    if (c.folder_exists) {
      // Skipped in the first case, which leaves `dri` missing to check that this gives false.
      fs::create_directories(dri);
      for (const auto& entry : c.entries)
        std::ofstream(dri / entry).put('\n');
    }
    EXPECT_EQ(has_render_node(dri), c.expected);
  }
  fs::remove_all(root);
}

} // namespace
} // namespace kalvo::platform
