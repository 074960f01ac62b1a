#include "support/paths.h"

#include <gtest/gtest.h>

namespace kicklet {
namespace {

TEST(NormalizePath, MakesAbsoluteAndRemovesDotSegments) {
  const struct {
    const char* path;
    const char* cwd;
    const char* expected;
  } cases[] = {
      {"demo.kxl", "/home/u", "/home/u/demo.kxl"},
      {"./a/../b/./c.kxl", "/w", "/w/b/c.kxl"},
      {"/x//y/../z.kxl", "/ignored", "/x/z.kxl"},
      {"../../../../t.kxl", "/a/b", "/t.kxl"},
      {"", "/w", "/w"},
      {"dir/", "/w", "/w/dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(normalizePath(c.path, c.cwd), c.expected);
  }
}

TEST(Paths, ParentAndFileName) {
  EXPECT_EQ(parentPath("/a/b/c.kxl"), "/a/b");
  EXPECT_EQ(parentPath("/c.kxl"), "/");
  EXPECT_EQ(fileName("/a/b/Tools.KXL"), "Tools.KXL");
}

}  // namespace
}  // namespace kicklet
