#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "environment.h"
#include "linux_install/install.h"
#include "linux_install/install_private.h"
#include "linux_install/update.h"
#include "linux_install/update_internal.h"
#include "support/errors.h"
#include "support/process.h"
#include "update_test_support.h"

namespace kicklet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BundleSpec;
using testing::readText;
using testing::writeText;

const ProcessWait kQuick{10ms, 300ms};

// Sets an environment variable for the life of the guard.
using EnvVar = testing::Environment;

// The id of a process that has ended and been collected.
pid_t goneProcess() {
  ProcessSpec processSpec;
  processSpec.program = "true";
  ChildProcess child = ChildProcess::start(processSpec);
  const pid_t pid = child.pid();
  child.wait(nullptr);
  return pid;
}

bool userExecutable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

class UpdateHandOverTest : public ::testing::Test {
 protected:
  std::string home() const { return scratch_.path() + "/home"; }
  std::string installed() const { return home() + "/.apps/ostrel.kxl"; }
  std::string updateFolder() const { return installed() + "/update"; }
  std::string newBundle() const { return updateFolder() + "/ostrel-kxl-1.2.3.4"; }
  LinuxContext at(const std::string& folder) const {
    return LinuxContext{home(), folder + "/kicklet"};
  }

  // An installed copy and, in its update folder, the new bundle (host and launcher not yet
  // executable, as unzip may leave them).
  void layOut(BundleSpec newSpec = BundleSpec()) {
    testing::makeBundle(installed(), BundleSpec()
                                         .withVersion("\"1.0.0.0\"")
                                         .withKicklet("echo old")
                                         .withLauncher("old launcher\n"));
    writeText(installed() + "/old-only.txt", "kept");
    writeText(installed() + "/kicklet-mime.xml", kMime);
    testing::makeBundle(newBundle(), newSpec.withKicklet("echo new"));
    ::chmod((newBundle() + "/kicklet").c_str(), 0644);
    if (!newSpec.launcher.empty()) ::chmod((newBundle() + "/launch.sh").c_str(), 0644);
    writeText(newBundle() + "/kicklet-mime.xml", kMime);
  }

  static constexpr const char* kMime =
      "<?xml version=\"1.0\"?>\n<mime-info "
      "xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
      "  <mime-type type=\"application/x-kicklet\"><glob "
      "pattern=\"*.kxl\"/></mime-type>\n</mime-info>\n";

  testing::TempFolder scratch_;
};

TEST_F(UpdateHandOverTest, RunningFromTheUpdateFolderIsDecidedByPathText) {
  const struct {
    std::string folder;
    bool expected;
  } cases[] = {
      {updateFolder() + "/ostrel-kxl-1.2.3.4", true},
      {updateFolder() + "/a/b", true},
      {updateFolder(), false},
      {installed() + "/update2/ostrel-kxl-1.2.3.4", false},
      {installed(), false},
      {scratch_.path() + "/elsewhere", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(isRunningLinuxUpdateBundle(at(c.folder)), c.expected);
  }
  EXPECT_THROW(isRunningLinuxUpdateBundle(LinuxContext{std::nullopt, newBundle() + "/kicklet"}),
               StateError);
}

TEST(UpdatePidFromEnv, OnlyAnotherPositiveDecimalIdCounts) {
  const struct {
    std::optional<std::string> value;
    std::optional<pid_t> expected;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"12x", std::nullopt},
      {" 12", std::nullopt},
      {"99999999999", std::nullopt},
      {std::to_string(getpid()), std::nullopt},
      {"12345", 12345},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    EnvVar var("KICKLET_UPDATE_PARENT_PID", c.value);
    EXPECT_EQ(_updatePidFromEnv("KICKLET_UPDATE_PARENT_PID"), c.expected);
  }
}

TEST(WaitForLinuxProcessExit, GoneAtOnceOrStateErrorAfterTheLimit) {
  EXPECT_NO_THROW(_waitForLinuxProcessExit(goneProcess(), ProcessWait{10ms, 0ms}));
  const pid_t stays = getppid();
  try {
    _waitForLinuxProcessExit(stays, kQuick);
    FAIL() << "no time-out";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "Tiến trình Kicko (PID " + std::to_string(stays) + ") chưa thoát.");
  }
}

TEST_F(UpdateHandOverTest, NewBundleCopiesItselfOverTheInstalledCopy) {
  // None of these names a process to wait for; our own id would otherwise never go away.
  const std::optional<std::string> parents[] = {std::nullopt, std::to_string(getpid()), "0", "text",
                                                std::to_string(goneProcess())};
  for (const auto& parent : parents) {
    SCOPED_TRACE(parent.value_or("(unset)"));
    fs::remove_all(home());
    layOut(BundleSpec().withLauncher("new launcher\n"));
    EnvVar var("KICKLET_UPDATE_PARENT_PID", parent);

    installRunningLinuxUpdateBundle(at(newBundle()), kQuick);

    EXPECT_EQ(readText(installed() + "/kicklet"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(readText(installed() + "/launch.sh"), "new launcher\n");  // not rewritten
    EXPECT_TRUE(userExecutable(installed() + "/kicklet"));
    EXPECT_TRUE(userExecutable(installed() + "/launch.sh"));
    EXPECT_EQ(readText(installed() + "/old-only.txt"), "kept");
    EXPECT_TRUE(fs::exists(newBundle() + "/manifest.json"));
    EXPECT_TRUE(fs::exists(home() + "/.local/share/applications/ostrel-kxl.desktop"));
  }
}

TEST_F(UpdateHandOverTest, AnotherRunningCopyKeepsTheFilesItHasOpen) {
  layOut(BundleSpec().withLauncher("new launcher\n"));
  EnvVar var("KICKLET_UPDATE_PARENT_PID", std::nullopt);
  const int open = ::open((installed() + "/kicklet").c_str(), O_RDONLY);
  ASSERT_GE(open, 0);
  installRunningLinuxUpdateBundle(at(newBundle()), kQuick);
  char buffer[64] = {0};
  ASSERT_GT(::pread(open, buffer, sizeof buffer - 1, 0), 0);
  ::close(open);
  EXPECT_STREQ(buffer, "#!/bin/sh\necho old\n");
  EXPECT_EQ(readText(installed() + "/kicklet"), "#!/bin/sh\necho new\n");
}

// An installed copy of many files and a new bundle with new contents of other sizes for them,
// so that a half-written file shows.
class InterruptedHandOverTest : public UpdateHandOverTest {
 protected:
  static constexpr int kFiles = 30;
  static std::string content(const std::string& age, int i) {
    return std::string(static_cast<std::size_t>(20000 + (age == "new" ? 7 : 0) * i), age[0]);
  }
  void layOutRound() {
    // Only the install location: programs a killed copy started for the file-type
    // registration may still be writing below the home folder.
    fs::remove_all(installed());
    layOut(BundleSpec().withVersion("\"2.0.0.0\"").withLauncher("new launcher\n"));
    for (int i = 0; i < kFiles; ++i) {
      writeText(installed() + "/lib/f" + std::to_string(i), content("old", i));
      writeText(newBundle() + "/lib/f" + std::to_string(i), content("new", i));
    }
  }
  // Each file whole, old or new; the new manifest only once every file is new; no temporary
  // file left beside them. Returns whether the manifest is the new one.
  bool expectConsistent() {
    const bool newManifest =
        readText(installed() + "/manifest.json").find("2.0.0.0") != std::string::npos;
    for (int i = 0; i < kFiles; ++i) {
      const std::string text = readText(installed() + "/lib/f" + std::to_string(i));
      if (newManifest) {
        EXPECT_EQ(text, content("new", i)) << "file " << i;
      } else {
        EXPECT_TRUE(text == content("old", i) || text == content("new", i)) << "file " << i;
      }
    }
    return newManifest;
  }
  // Runs the hand-over's install step in a child process prepared by `prepare`.
  pid_t startInstalling(const std::function<void()>& prepare) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    prepare();
    try {
      installRunningLinuxUpdateBundle(at(newBundle()), kQuick);
    } catch (const FileSystemError&) {
      ::_exit(1);
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  EnvVar noParent_{"KICKLET_UPDATE_PARENT_PID", std::nullopt};
};

// kill -9 at any point of the copy; an old manifest means the update is offered again.
TEST_F(InterruptedHandOverTest, KilledCopyLeavesWholeFilesAndTheManifestLast) {
  layOutRound();
  const auto start = std::chrono::steady_clock::now();
  _copyTree(newBundle(), installed(), "manifest.json");
  const auto copyTime = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);

  std::mt19937 random(7);
  int interrupted = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    layOutRound();
    const pid_t child = startInstalling([] {});
    ASSERT_GE(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<long>(0, copyTime.count() * 3 / 2)(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) ++interrupted;
    expectConsistent();
    // The next hand-over completes the copy and sweeps what the killed one left.
    _copyTree(newBundle(), installed(), "manifest.json");
    EXPECT_TRUE(expectConsistent());
    for (const auto& e : fs::directory_iterator(installed() + "/lib")) {
      EXPECT_EQ(e.path().filename().string().rfind(".kxl-", 0), std::string::npos)
          << "temporary left: " << e.path();
    }
  }
  EXPECT_GT(interrupted, 0);
}

// Writes that fail part-way (as on a full disk; here files above a size limit) stop the copy
// with a file-system error and leave no half-written file and the old manifest.
TEST_F(InterruptedHandOverTest, FailedWriteLeavesWholeFilesAndTheOldManifest) {
  layOutRound();
  const pid_t child = startInstalling([] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{20100, 20100};  // the new f15 and later do not fit
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  ASSERT_GE(child, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "a file-system error";
  EXPECT_FALSE(expectConsistent());
  for (const auto& e : fs::directory_iterator(installed() + "/lib")) {
    EXPECT_EQ(e.path().filename().string().rfind(".kxl-", 0), std::string::npos)
        << "temporary left: " << e.path();
  }
}

TEST_F(UpdateHandOverTest, HomeReachedThroughALinkIsRecognised) {
  layOut();
  const std::string linked = scratch_.path() + "/home-link";
  fs::create_directory_symlink(home(), linked);
  const auto through = [&](const std::string& folder) {
    return LinuxContext{linked, folder + "/kicklet"};  // the executable path is resolved
  };
  EXPECT_TRUE(isRunningLinuxUpdateBundle(through(newBundle())));
  EXPECT_FALSE(isRunningLinuxUpdateBundle(through(installed())));

  EnvVar var("KICKLET_UPDATE_INSTALLER_PID", std::to_string(goneProcess()));
  cleanCompletedLinuxUpdate(through(installed()), kQuick);
  EXPECT_FALSE(fs::exists(updateFolder()));
  EXPECT_EQ(checkLinuxInstall(through(installed())), LinuxInstallAction::none);
}

TEST_F(UpdateHandOverTest, RefusalsLeaveTheInstalledCopyAlone) {
  const std::string stays = std::to_string(getppid());
  const struct {
    const char* name;
    BundleSpec bundle;
    std::optional<std::string> parent;
    std::string message;
  } cases[] = {
      {"parent never exits", BundleSpec().withLauncher("new\n"), stays,
       "Tiến trình Kicko (PID " + stays + ") chưa thoát."},
      {"other application", BundleSpec().withApplicationId("\"other\""), std::nullopt,
       "The extracted Linux update is invalid."},
      {"no valid version", BundleSpec().withVersion("\"1.x\""), std::nullopt,
       "The extracted Linux update is invalid."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    layOut(c.bundle);
    EnvVar var("KICKLET_UPDATE_PARENT_PID", c.parent);
    try {
      installRunningLinuxUpdateBundle(at(newBundle()), kQuick);
      FAIL() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_EQ(readText(installed() + "/kicklet"), "#!/bin/sh\necho old\n");
  }
}

TEST_F(UpdateHandOverTest, IncompleteResultIsReported) {
  layOut();  // the new bundle brings no launch.sh
  fs::remove(installed() + "/launch.sh");
  EnvVar var("KICKLET_UPDATE_PARENT_PID", std::nullopt);
  try {
    installRunningLinuxUpdateBundle(at(newBundle()), kQuick);
    FAIL() << "accepted";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(e.message(), "The updated app bundle is incomplete.");
    EXPECT_EQ(e.path(), newBundle());
  }
}

TEST_F(UpdateHandOverTest, CleanUpOnlyInTheInstalledCopyAfterTheInstaller) {
  const std::string gone = std::to_string(goneProcess());
  const struct {
    const char* name;
    std::optional<std::string> installer;
    bool fromInstalled;
    bool updateFolderLeft;
  } cases[] = {
      {"not started by a hand-over", std::nullopt, true, true},
      {"not the installed copy", gone, false, true},
      {"installer gone", gone, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    layOut();
    EnvVar var("KICKLET_UPDATE_INSTALLER_PID", c.installer);
    cleanCompletedLinuxUpdate(at(c.fromInstalled ? installed() : newBundle()), kQuick);
    EXPECT_EQ(fs::exists(updateFolder()), c.updateFolderLeft);
    EXPECT_TRUE(fs::exists(installed() + "/kicklet"));
  }

  EnvVar var("KICKLET_UPDATE_INSTALLER_PID", gone);
  fs::remove_all(updateFolder());
  EXPECT_NO_THROW(cleanCompletedLinuxUpdate(at(installed()), kQuick));
}

TEST_F(UpdateHandOverTest, CleanUpRefusesWhatIsNotAFolderAndWaitsAtMostTheLimit) {
  layOut();
  const std::string elsewhere = scratch_.path() + "/elsewhere";
  writeText(elsewhere + "/keep.txt", "keep");
  fs::rename(updateFolder(), installed() + "/moved");
  fs::create_directory_symlink(elsewhere, updateFolder());
  {
    EnvVar var("KICKLET_UPDATE_INSTALLER_PID", std::to_string(goneProcess()));
    try {
      cleanCompletedLinuxUpdate(at(installed()), kQuick);
      FAIL() << "a link was followed";
    } catch (const FileSystemError& e) {
      EXPECT_EQ(e.message(), "Invalid Linux update directory.");
      EXPECT_EQ(e.path(), updateFolder());
    }
    EXPECT_TRUE(fs::is_symlink(updateFolder()));
    EXPECT_EQ(readText(elsewhere + "/keep.txt"), "keep");
  }

  fs::remove(updateFolder());
  fs::rename(installed() + "/moved", updateFolder());
  EnvVar var("KICKLET_UPDATE_INSTALLER_PID", std::to_string(getppid()));
  EXPECT_THROW(cleanCompletedLinuxUpdate(at(installed()), kQuick), StateError);
  EXPECT_TRUE(fs::exists(newBundle() + "/kicklet"));
}

}  // namespace
}  // namespace kicklet
