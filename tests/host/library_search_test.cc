#include <glib.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "temporary_folder.h"

namespace kicklet {
namespace {

using testing::TempFolder;

// The loader's own account (LD_DEBUG=libs) of every place it looked for the program's
// libraries, started in a folder of the test's: no display, so it ends right after loading.
std::string librarySearch(const std::string& folder) {
  const std::string program = std::string(KICKLET_TEST_BUNDLE_DIR) + "/kicklet";
  gchar* argv[] = {const_cast<gchar*>(program.c_str()), nullptr};
  const std::string home = "HOME=" + folder;
  gchar* envp[] = {const_cast<gchar*>("LD_DEBUG=libs"), const_cast<gchar*>(home.c_str()),
                   const_cast<gchar*>("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"), nullptr};
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const gboolean ran = g_spawn_sync(folder.c_str(), argv, envp, G_SPAWN_DEFAULT, nullptr, nullptr,
                                    &out, &err, &status, &error);
  EXPECT_TRUE(ran) << (error != nullptr ? error->message : "");
  if (error != nullptr) g_error_free(error);
  std::string log = err != nullptr ? err : "";
  g_free(out);
  g_free(err);
  return log;
}

// A library lying in the folder Kicklet is started from (a project folder, a download
// folder) must never be loaded in place of a system one: the program looks only in its own
// bundle and the system's folders.
TEST(LibrarySearch, LooksOnlyInAbsoluteFolders) {
  TempFolder folder;
  const std::string log = librarySearch(folder.path());
  std::vector<std::string> tried;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("trying file=");
    if (at != std::string::npos) tried.push_back(line.substr(at + 12));
  }
  ASSERT_FALSE(tried.empty()) << "the loader reported no search:\n" << log;
  std::vector<std::string> relative;
  for (const std::string& file : tried) {
    if (file.rfind('/', 0) != 0) relative.push_back(file);
  }
  EXPECT_TRUE(relative.empty()) << relative.size() << " tries in the current folder, the first "
                                << relative.front();
}

}  // namespace
}  // namespace kicklet
