#include "window_size.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "kicklet_file/temp_folder.h"

namespace kicklet {
namespace {

using testing::TempFolder;

struct LoadCase {
  const char* what;
  const char* content;
  int width;
  int height;
};

TEST(WindowSize, LoadClampsOrFallsBackToTheDefault) {
  const LoadCase cases[] = {
      {"stored size", "[Window]\nWidth=900\nHeight=600\n", 900, 600},
      {"bounds kept", "[Window]\nWidth=200\nHeight=4000\n", 200, 4000},
      {"clamped both ways", "[Window]\nWidth=50\nHeight=9000\n", 200, 4000},
      {"negative", "[Window]\nWidth=-5\nHeight=199\n", 200, 200},
      {"only Width", "[Window]\nWidth=900\n", 1280, 720},
      {"only Height", "[Window]\nHeight=600\n", 1280, 720},
      {"Width not a number", "[Window]\nWidth=wide\nHeight=600\n", 1280, 720},
      {"Height not a number", "[Window]\nWidth=900\nHeight=6.5\n", 1280, 720},
      {"other group", "[Size]\nWidth=900\nHeight=600\n", 1280, 720},
      {"not a key file", "Width=900\nHeight=600\n", 1280, 720},
      {"empty", "", 1280, 720},
  };
  TempFolder folder;
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.write("window.ini", c.content);
    const WindowSize size = window_size_load(path.c_str());
    EXPECT_EQ(size.width, c.width);
    EXPECT_EQ(size.height, c.height);
  }
}

TEST(WindowSize, MissingFileGivesTheDefault) {
  TempFolder folder;
  const WindowSize size = window_size_load((folder / "absent/window.ini").c_str());
  EXPECT_EQ(size.width, 1280);
  EXPECT_EQ(size.height, 720);
}

TEST(WindowSize, SaveWritesExactlyTheGroupAndBothKeysClamped) {
  TempFolder folder;
  const std::string path =
      folder.write("window.ini", "[Other]\nKey=1\n[Window]\nWidth=1\nExtra=2\n");
  window_size_save(path.c_str(), WindowSize{50, 9000});
  EXPECT_EQ(testing::slurp(path), "[Window]\nWidth=200\nHeight=4000\n");
  window_size_save(path.c_str(), WindowSize{1024, 768});
  EXPECT_EQ(testing::slurp(path), "[Window]\nWidth=1024\nHeight=768\n");
  const WindowSize back = window_size_load(path.c_str());
  EXPECT_EQ(back.width, 1024);
  EXPECT_EQ(back.height, 768);
}

TEST(WindowSize, SaveCreatesMissingFoldersPrivately) {
  TempFolder folder;
  const std::string path = folder / "config/com.ferrow.kicklet/window.ini";
  window_size_save(path.c_str(), WindowSize{800, 600});
  EXPECT_EQ(testing::slurp(path), "[Window]\nWidth=800\nHeight=600\n");
  struct stat info {};
  ASSERT_EQ(stat((folder / "config/com.ferrow.kicklet").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(WindowSize, UnwritableFolderSavesNothingAndDoesNotFail) {
  TempFolder folder;
  const std::string blocker = folder.write("config", "a file where the folder should be");
  const std::string path = blocker + "/com.ferrow.kicklet/window.ini";
  window_size_save(path.c_str(), WindowSize{800, 600});
  EXPECT_EQ(testing::slurp(blocker), "a file where the folder should be");
}

}  // namespace
}  // namespace kicklet
