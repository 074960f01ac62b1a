#include "support/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "support/errors.h"
#include "temporary_folder.h"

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

TEST(ReadFileBytes, ReadsOnlyRegularFilesOfSaneSize) {
  testing::TempFolder dir;
  const std::string text = std::string("a\0b", 3) + std::string(200000, 'x');
  EXPECT_EQ(readFileBytes(dir.write("plain", text)), text);
  const std::string limit = dir.write("limit", "");
  std::filesystem::resize_file(limit, kMaxReadBytes);
  EXPECT_EQ(readFileBytes(limit).size(), kMaxReadBytes);

  const struct {
    const char* label;
    std::function<void(const std::string& path)> make;
  } cases[] = {
      {"missing", [](const std::string&) {}},
      {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"link to the zero device",
       [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
      {"folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
      {"one byte over the limit",
       [](const std::string& path) {
         writeFileBytes(path, "");
         std::filesystem::resize_file(path, kMaxReadBytes + 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir / c.label;
    c.make(path);
    try {
      readFileBytes(path);
      ADD_FAILURE() << "read succeeded";
    } catch (const FileSystemError& e) {
      EXPECT_EQ(e.path(), path);
    }
  }
}

TEST(ReplaceFileBytes, ReplacesInOneStepKeepingModeAndLinks) {
  testing::TempFolder dir;
  namespace fs = std::filesystem;
  const std::string fresh = dir / "fresh.desktop";
  replaceFileBytes(fresh, "new", 0700);
  EXPECT_EQ(readFileBytes(fresh), "new");
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::group_all, fs::perms::none);
  EXPECT_NE(fs::status(fresh).permissions() & fs::perms::owner_exec, fs::perms::none);

  // An existing file keeps its mode; a link (a managed dotfile) keeps pointing at its target.
  const std::string target = dir.write("dotfiles/mimeapps.list", "old text\n");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  const std::string link = dir / "mimeapps.list";
  fs::create_symlink(target, link);
  struct stat before {};
  ASSERT_EQ(stat(target.c_str(), &before), 0);
  replaceFileBytes(link, "replaced\n");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFileBytes(target), "replaced\n");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  struct stat after {};
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed in place, not written through
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dotfiles"), fs::directory_iterator()), 1);

  EXPECT_THROW(replaceFileBytes(dir / "missing/x", "y"), FileSystemError);
}

}  // namespace
}  // namespace kicklet
