// The page controller on screens without a display: what it shows, stores and runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "app/headless_page.h"
#include "app/page_fixture.h"
#include "kicklet_database/store_test_support.h"
#include "kicklet_page.h"
#include "screens/view_rules.h"

namespace kicklet {
namespace {

namespace fs = std::filesystem;
using testing::FakeScreens;
using testing::Headless;
using testing::kDemo;
using testing::PageUnderTest;
using testing::readText;
using testing::runUntil;
using testing::writeText;

// Waits until the store work the page has queued so far is done: its store operations run one
// after another, so a read queued now ends after them.
void storeWorkDone(KickletPage& page) {
  bool done = false;
  [](KickletPage& p, bool& d) -> Task<> {
    try {
      co_await p.readSettings();
    } catch (...) {
    }
    d = true;
  }(page, done);
  EXPECT_TRUE(runUntil([&] { return done; }));
}

using PageTest = Headless<testing::PageFixture>;
using GitPageTest = Headless<testing::GitFixture>;

TEST_F(PageTest, NamedFileIsOpenedRememberedAndReopenedNextTime) {
  writeText(_root / "work/proj/demo.kxl", kDemo);
  startPage("proj/./sub/../demo.kxl");
  const std::string path = (_root / "work/proj/demo.kxl").string();
  EXPECT_EQ(view().title, "Demo");
  EXPECT_EQ(view().configPath, path);
  ASSERT_EQ(view().commands.size(), 2u);
  ASSERT_EQ(view().history.size(), 1u);
  EXPECT_EQ(view().history[0], (HistoryEntry{std::nullopt, "Demo", path}));
  EXPECT_EQ(storedHistory(), view().history);

  // Without an argument the most recent entry opens, and is not remembered again.
  const std::int64_t clockBefore = _now;
  startPage(std::nullopt);
  EXPECT_EQ(view().configPath, path);
  EXPECT_EQ(view().title, "Demo");
  EXPECT_EQ(_now, clockBefore) << "the store took the time again";
}

TEST_F(PageTest, NothingToOpenShowsNoFile) {
  startPage(std::nullopt);
  EXPECT_FALSE(view().configPath);
  EXPECT_FALSE(view().title);
  EXPECT_FALSE(view().errorText);
  EXPECT_TRUE(view().history.empty());
}

TEST_F(PageTest, OpeningFailuresSetTheErrorLineAndKeepThePath) {
  const struct {
    const char* label;
    const char* content;  // none: no file
    const char* error;
  } cases[] = {
      {"missing", nullptr, "Could not read the .kxl file."},
      {"not UTF-8", "{\"launch\": [\"\xff\"]}", "Could not read the .kxl file."},
      {"a list", "[]", "Invalid .kxl file."},
      {"no command", "{\"launch\": [{\"name\": \"x\"}]}", "Invalid .kxl file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = _root / "work" / (std::string(c.label) + ".kxl");
    if (c.content) writeText(file, c.content);
    startPage(file.string());
    EXPECT_EQ(view().errorText, c.error);
    EXPECT_EQ(view().configPath, file.string());
    EXPECT_TRUE(view().commands.empty());
    EXPECT_FALSE(toolbarStateFor(view()).addEnabled);
    EXPECT_TRUE(toolbarStateFor(view()).openFolderEnabled);
  }
}

TEST_F(PageTest, StoreFailuresWarnButTheFileStaysOpen) {
  // The data folder is a file: the store cannot be created.
  writeText(_root / "data", "not a folder");
  writeText(_root / "work/demo.kxl", kDemo);
  startPage((_root / "work/demo.kxl").string());
  EXPECT_EQ(view().title, "Demo");
  EXPECT_EQ(view().commands.size(), 2u);
  EXPECT_EQ(view().warningText, "Could not remember this .kxl file.");
  EXPECT_TRUE(view().history.empty());
}

TEST_F(PageTest, UnreadableHistoryWarnsAndOpensNothing) {
  writeText(_root / "data/Kicklet/kicklets.sqlite3", "this is not a database, just text....");
  startPage(std::nullopt);
  EXPECT_EQ(view().warningText, "Could not load history.");
  EXPECT_FALSE(view().configPath);
}

TEST_F(PageTest, ReopeningFromHistoryUpdatesAChangedIcon) {
  writeText(_root / "work/demo.kxl", kDemo);
  const std::string path = (_root / "work/demo.kxl").string();
  startPage(path);
  ASSERT_FALSE(view().history.at(0).iconPath);
  // A 48x48 PNG header is all the lookup reads.
  writeText(_root / "work/icon.png",
            std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x30\0\0\0\x30", 24));
  actions().openLaunchFile(path, false);
  ASSERT_TRUE(runUntil([&] { return !view().loading; }));
  const std::string icon = (_root / "work/icon.png").string();
  EXPECT_EQ(view().history.at(0), (HistoryEntry{icon, "Demo", path}));
  EXPECT_EQ(storedHistory().at(0).iconPath, icon);
}

TEST_F(PageTest, EditsRewriteTheFileAndConflictsAreRefused) {
  const fs::path file = _root / "work/demo.kxl";
  writeText(file, kDemo);
  startPage(file.string());
  addCommand("Third", "ls\n-la");
  // A second edit while the first is saving is dropped.
  actions().deleteCommand(commandRef(file.string(), view().commands, 0));
  ASSERT_TRUE(runUntil([&] { return !view().loading && view().commands.size() == 3; }));
  EXPECT_EQ(view().commands.back(), (LaunchEntry{"Third", "ls\n-la"}));
  EXPECT_NE(readText(file).find("\"cmd\": \"ls\\n-la\""), std::string::npos);

  writeText(file, std::string(kDemo) + " ");  // someone else changed it
  actions().deleteCommand(commandRef(file.string(), view().commands, 0));
  ASSERT_TRUE(runUntil([&] { return !view().loading; }));
  EXPECT_EQ(message(), "The file changed on disk. Reopen it and try again.");
  EXPECT_EQ(view().commands.size(), 3u);
  EXPECT_EQ(readText(file), std::string(kDemo) + " ");
}

TEST_F(PageTest, RunsReportTheirOutcomeAndRefreshTheHistory) {
  const fs::path file = _root / "work/proj/demo.kxl";
  writeText(file, kDemo);
  writeText(_root / "work/other.kxl", kDemo);
  startPage((_root / "work/other.kxl").string());
  startPage(file.string());
  ASSERT_EQ(storedHistory().at(0).path, file.string());
  actions().openLaunchFile((_root / "work/other.kxl").string(), false);
  ASSERT_TRUE(runUntil([&] { return !view().loading; }));

  const struct {
    const char* command;
    const char* message;
  } cases[] = {
      {"test \"$(basename \"$PWD\")\" = work", "Command completed."},
      {"echo bad >&2; exit 3", "Command failed (exit code 3)."},
      {"kill -9 $$", "Command failed (exit code -9)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    _page->clearMessage();
    run(c.command);
    EXPECT_EQ(screens().open, std::vector<std::string>{"Lệnh đang chạy"});
    ASSERT_TRUE(runUntil([&] { return message() == c.message; }));
    EXPECT_TRUE(screens().open.empty()) << "the running dialog closes before the message";
  }
  // The runs moved the other file to the top of the stored order, not of the shown list.
  storeWorkDone(_page->controller());
  EXPECT_EQ(storedHistory().at(0).path, (_root / "work/other.kxl").string());
  EXPECT_EQ(view().history.at(0).path, file.string());

  fs::remove_all(_root / "work/proj");
  actions().openLaunchFile(file.string(), false);
  ASSERT_TRUE(runUntil([&] { return !view().loading; }));
  run("true");
  ASSERT_TRUE(runUntil([&] { return message() == "Could not start the command."; }));
}

TEST_F(PageTest, AStoppedRunSaysItWasStopped) {
  const fs::path file = _root / "work/demo.kxl";
  writeText(file, kDemo);
  startPage(file.string());
  const struct {
    const char* command;
    const char* message;
  } cases[] = {
      {"echo ready; sleep 30", "Command failed (exit code -15).\nLệnh đã bị dừng theo yêu cầu."},
      // A command that handles the stop ends on its own terms and is reported by its code.
      {"trap 'exit 4' TERM; echo ready; sleep 30 & wait",
       "Command failed (exit code 4).\nLệnh đã bị dừng theo yêu cầu."},
      {"trap 'exit 0' TERM; echo ready; sleep 30 & wait", "Command completed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    _page->clearMessage();
    run(c.command);
    // The stop arrives once the shell has set its trap.
    ASSERT_TRUE(runUntil(
        [&] { return screens().runOutput && screens().runOutput->text().ends_with("ready\n"); }));
    screens().stopRun();
    ASSERT_TRUE(runUntil([&] { return message() == c.message; })) << message();
  }
}

TEST_F(PageTest, RemovingHistoryKeepsTheFile) {
  const fs::path file = _root / "work/demo.kxl";
  writeText(file, kDemo);
  startPage(file.string());
  actions().removeFromHistory(file.string());
  ASSERT_TRUE(runUntil([&] { return view().history.empty(); }));
  EXPECT_TRUE(storedHistory().empty());
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(view().title, "Demo");
}

TEST_F(PageTest, SettingsAreLoadedAndFollowTheCallback) {
  saveAppSetting(_environment.store, AppSetting::confirmRun, true);
  startPage(std::nullopt);
  EXPECT_EQ(view().enabledSettings, std::set<AppSetting>{AppSetting::confirmRun});
  actions().changeSetting(AppSetting::gitSupport, true);
  actions().changeSetting(AppSetting::confirmRun, false);
  EXPECT_EQ(view().enabledSettings, std::set<AppSetting>{AppSetting::gitSupport});
  EXPECT_TRUE(toolbarStateFor(view()).gitShown);
}

TEST_F(GitPageTest, CheckAllStoresEachStatusWithAPauseBetweenProjects) {
  const std::string clean = repository("clean");
  const std::string plain = plainFolder("plain");
  remember({clean, plain});
  actions().checkAllGit();
  EXPECT_TRUE(view().checkingAllGit);
  actions().checkAllGit();  // a second walk while one runs does nothing
  ASSERT_TRUE(runUntil([&] { return walkDone(); }, std::chrono::seconds(60)));
  EXPECT_EQ(view().gitStatuses.at(clean), GitStatus{});
  EXPECT_EQ(view().gitStatuses.at(plain),
            (GitStatus{.changes = 0, .error = "git fetch origin lỗi (mã 128)."}));
  EXPECT_EQ(_pauses, 1) << "a pause between the two projects, none after the last";
  EXPECT_FALSE(view().gitCheckingPath);
}

TEST_F(GitPageTest, RemovedEntriesAreSkippedWithoutAPause) {
  const std::string a = plainFolder("a"), b = plainFolder("b"), c = plainFolder("c");
  remember({c, b, a});  // history: a, b, c
  _duringPause = [&] {
    if (view().history.size() < 3) return;
    actions().removeFromHistory(b);
    ASSERT_TRUE(runUntil([&] { return view().history.size() == 2; }));
  };
  ASSERT_TRUE(runUntil([&] { return view().history.size() == 3; }));
  actions().checkAllGit();
  ASSERT_TRUE(runUntil([&] { return walkDone(); }, std::chrono::seconds(60)));
  EXPECT_EQ(view().gitStatuses.count(a), 1u);
  EXPECT_EQ(view().gitStatuses.count(b), 0u);
  EXPECT_EQ(view().gitStatuses.count(c), 1u);
  EXPECT_EQ(_pauses, 1);
}

TEST_F(GitPageTest, SwitchingGitSupportOffStopsTheWalk) {
  const std::string a = plainFolder("a"), b = plainFolder("b");
  remember({b, a});
  _duringPause = [&] { actions().changeSetting(AppSetting::gitSupport, false); };
  actions().checkAllGit();
  ASSERT_TRUE(runUntil([&] { return walkDone(); }, std::chrono::seconds(60)));
  EXPECT_EQ(view().gitStatuses.size(), 1u);
  EXPECT_EQ(view().gitStatuses.count(a), 1u);
  EXPECT_FALSE(view().gitCheckingPath);
}

TEST_F(GitPageTest, PullRefreshesTheLocalStatusOnlyForRememberedFiles) {
  saveAppSetting(_environment.store, AppSetting::pushWithoutAsking, true);
  const std::string clean = repository("clean");
  remember({clean});
  writeText(_root / "work/clean/new.txt", "x");
  actions().gitPull();
  ASSERT_TRUE(
      runUntil([&] { return view().gitStatuses.count(clean) == 1; }, std::chrono::seconds(60)));
  EXPECT_EQ(view().gitStatuses.at(clean), GitStatus{.changes = 1});
  EXPECT_EQ(_pauses, 1);

  // Not in the history: the script and the check run, nothing is stored.
  actions().removeFromHistory(clean);
  ASSERT_TRUE(runUntil([&] { return view().history.empty(); }));
  _page->clearMessage();
  actions().gitPush();
  ASSERT_TRUE(runUntil([&] { return _pauses == 2; }, std::chrono::seconds(60)));
  runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(view().gitStatuses.at(clean), GitStatus{.changes = 1});
}

// The question was about the project listed in it: an answer that comes once another file
// is open runs nothing, and the next click asks again.
TEST_F(GitPageTest, PushAnsweredAfterAnotherFileOpenedRunsNothing) {
  const std::string plain = plainFolder("plain");
  const std::string clean = repository("clean");
  remember({plain, clean});
  writeText(_root / "work/clean/new.txt", "x");
  actions().gitPush();
  ASSERT_TRUE(runUntil([&] { return screens().pushQuestion.has_value(); }));
  ASSERT_EQ(screens().pushQuestion->preview.entries.size(), 1u);
  EXPECT_EQ(screens().pushQuestion->preview.entries[0].path, "new.txt");
  actions().gitPush();  // a second click while the question is open asks nothing more
  actions().openLaunchFile(plain, false);
  ASSERT_TRUE(runUntil([&] { return !view().loading; }));
  screens().pushAnswer.resolve(PushAnswer{{"new.txt"}, "typed"});
  runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(screens().asked.size(), 1u);
  EXPECT_EQ(_pauses, 0) << "no script ran";
  EXPECT_TRUE(screens().open.empty());
  EXPECT_EQ(readText(_root / "work/clean/new.txt"), "x");

  actions().gitPush();
  ASSERT_TRUE(runUntil([&] { return message() == "Không đọc được thay đổi Git."; }));
}

}  // namespace
}  // namespace kicklet

namespace kicklet {
namespace {

TEST_F(PageTest, OpeningFailuresSayWhyOnASecondLine) {
  const std::string work = (_root / "work").string();
  const struct {
    const char* argument;
    const char* content;  // none: no file
    std::string reason;
  } cases[] = {
      // A file that is not there is named by the absolute path tried.
      {"missing.kxl", nullptr, "Không có tệp nào tên này: " + work + "/missing.kxl"},
      {"../work/./sub/../-odd name.kxl", nullptr,
       "Không có tệp nào tên này: " + work + "/-odd name.kxl"},
      {"--help", nullptr,
       "Không có tệp nào tên này: " + work + "/--help · Dùng: kicklet [tệp.kxl]"},
      {"comma.kxl", "{\n  \"name\": \"A\"\n  \"launch\": []\n}", "Dòng 3, cột 3: thiếu dấu phẩy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    if (c.content) writeText(_root / "work" / c.argument, c.content);
    startPage(c.argument);
    EXPECT_EQ(view().errorReason, c.reason);
  }
  writeText(_root / "work/ok.kxl", kDemo);
  startPage("ok.kxl");
  EXPECT_FALSE(view().errorReason);
}

TEST_F(PageTest, CreatingAFileOpensAndRemembersItButNeverOverwrites) {
  fs::create_directories(_root / "work/shop");
  startPage(std::nullopt);
  const std::string path = (_root / "work/shop/launch.kxl").string();
  actions().createNewLaunchFile(path);
  ASSERT_TRUE(runUntil([&] { return view().configPath == path && !view().loading; }));
  EXPECT_EQ(view().title, "shop");
  EXPECT_TRUE(view().commands.empty());
  EXPECT_FALSE(view().errorText);
  EXPECT_EQ(storedHistory().at(0).path, path);

  writeText(_root / "work/kept.kxl", kDemo);
  actions().createNewLaunchFile((_root / "work/kept.kxl").string());
  ASSERT_TRUE(runUntil([&] { return !message().empty(); }));
  EXPECT_EQ(message(), "Không tạo được tệp .kxl.\nĐã có tệp tên này");
  EXPECT_EQ(readText(_root / "work/kept.kxl"), kDemo);
  EXPECT_EQ(view().configPath, path);
}

TEST_F(PageTest, OutsideChangesReloadAndADeletedFileIsSaidSo) {
  // Through a symbolic link: the target is what other programs rewrite.
  writeText(_root / "work/real/demo.kxl", kDemo);
  fs::create_directories(_root / "work/link");
  fs::create_symlink(_root / "work/real/demo.kxl", _root / "work/link/demo.kxl");
  startPage("link/demo.kxl");
  ASSERT_EQ(view().commands.size(), 2u);
  writeText(_root / "work/real/demo.kxl", R"({"name": "Demo", "launch": [{"cmd": "make"}]})");
  ASSERT_TRUE(runUntil([&] { return view().commands.size() == 1u; }));
  EXPECT_EQ(view().commands[0].command, "make");
  EXPECT_FALSE(view().errorText);

  // Our own save is no outside change; a save after the reload succeeds.
  addCommand("Test", "make test");
  ASSERT_TRUE(runUntil([&] { return view().commands.size() == 2u && !view().loading; }));

  fs::remove(_root / "work/real/demo.kxl");
  ASSERT_TRUE(runUntil([&] { return view().errorText.has_value(); }));
  EXPECT_EQ(view().errorText, "Could not read the .kxl file.");
  EXPECT_EQ(view().errorReason, "Tệp đã bị xóa hoặc chuyển đi nơi khác");
  EXPECT_FALSE(toolbarStateFor(view()).addEnabled);
}

TEST_F(PageTest, AFailedDialogSaveSaysWhy) {
  const fs::path file = _root / "work/demo.kxl";
  writeText(file, kDemo);
  startPage(file.string());
  const CommandRef ok = commandRef(file.string(), view().commands, 0);
  // The file becomes a link to itself: the watch cannot read it and keeps the shown model,
  // and the save cannot resolve it.
  fs::remove(file);
  fs::create_symlink(file.filename(), file);
  std::optional<PageActions::SaveReply> reply;
  actions().saveCommand({file.string(), ok, "X", "x", false},
                        [&](const PageActions::SaveReply& r) { reply = r; });
  ASSERT_TRUE(runUntil([&] { return reply.has_value(); }));
  EXPECT_FALSE(reply->saved);
  EXPECT_FALSE(reply->changedOnDisk);
  EXPECT_EQ(reply->message, "Could not save the .kxl file.\nLiên kết tượng trưng vòng quanh");
  EXPECT_EQ(message(), reply->message);
  EXPECT_TRUE(fs::is_symlink(file));
}

}  // namespace
}  // namespace kicklet

namespace kicklet {
namespace {

// Waits for a page operation the way the screens do.
template <class T>
T awaited(Task<T> task) {
  std::optional<T> value;
  [](Task<T> t, std::optional<T>& out) -> Task<> { out = co_await t; }(std::move(task), value);
  EXPECT_TRUE(runUntil([&] { return value.has_value(); }));
  return value ? std::move(*value) : T{};
}

std::int64_t wallClockMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST_F(PageTest, EveryRunIsRecordedAndItsMessageOffersTheOutput) {
  const fs::path file = _root / "work/proj/demo.kxl";
  writeText(file, kDemo);
  startPage(file.string());
  using Outcome = RunRecord::Outcome;
  const struct {
    const char* label;
    std::optional<std::string> name;  // none: started through the unnamed callback
    std::string command;
    bool stop;  // "Dừng" is pressed once the command printed "ready"
    Outcome outcome;
    int exitCode;
    std::string output;
    std::string message;
    std::int64_t atLeastMs;
  } cases[] = {
      {"completed", "Ok", "sleep 0.2; echo fine", false, Outcome::exited, 0, "fine\n",
       "Command completed.", 200},
      {"failed", "Fail", "echo out; echo bad >&2; exit 3", false, Outcome::exited, 3, "out\nbad\n",
       "Command failed (exit code 3).", 0},
      {"killed by a signal", std::nullopt, "printf 'a\\377'; kill -9 $$", false, Outcome::exited,
       -9, "a\xff", "Command failed (exit code -9).", 0},
      {"stopped", "Serve", "echo ready; sleep 30", true, Outcome::stopped, -15, "ready\n",
       "Command failed (exit code -15).\nLệnh đã bị dừng theo yêu cầu.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    _page->clearMessage();
    screens().runResults.clear();
    const std::int64_t before = wallClockMillis();
    const auto started = std::chrono::steady_clock::now();
    if (c.name) {
      run(c.command, *c.name);
    } else {
      run(c.command);
    }
    if (c.stop) {
      ASSERT_TRUE(runUntil(
          [&] { return screens().runOutput && screens().runOutput->text().ends_with("ready\n"); }));
      screens().stopRun();
    }
    ASSERT_TRUE(runUntil([&] { return message() == c.message; })) << message();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(screens().messages, std::vector<std::string>{c.message});
    // Offered once the record is kept.
    ASSERT_TRUE(runUntil([&] { return !screens().runResults.empty(); }));

    const RunRecord kept = readRunRecords(_environment.store, file.string()).at(0);
    EXPECT_EQ(screens().runResults, (std::vector{std::pair(c.message, kept.id)}));
    EXPECT_EQ(kept.kickletPath, file.string());
    EXPECT_EQ(kept.commandName, c.name);
    EXPECT_EQ(kept.commandLine, c.command);
    EXPECT_EQ(kept.outcome, c.outcome);
    EXPECT_EQ(kept.exitCode, c.exitCode);
    EXPECT_GE(kept.startedAtMillis, before);
    EXPECT_LE(kept.startedAtMillis, wallClockMillis());
    EXPECT_GE(kept.durationMillis, c.atLeastMs);
    EXPECT_LE(kept.durationMillis,
              std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    EXPECT_EQ(readRunOutput(_environment.store, kept.id), c.output);
  }

  // The folder went: the shell cannot start, and that is kept too.
  fs::remove_all(_root / "work/proj");
  _page->clearMessage();
  screens().runResults.clear();
  run("echo fine", "Ok");
  ASSERT_TRUE(runUntil([&] { return message() == "Could not start the command."; }));
  ASSERT_TRUE(runUntil([&] { return !screens().runResults.empty(); }));
  const std::vector<RunRecord> kept = readRunRecords(_environment.store, file.string());
  ASSERT_EQ(kept.size(), std::size(cases) + 1);
  EXPECT_EQ(kept[0].outcome, Outcome::notStarted);
  EXPECT_EQ(kept[0].commandName, "Ok");
  EXPECT_EQ(kept[0].outputBytes, 0u);
  EXPECT_EQ(kept[4].commandName, "Ok") << "newest first";
}

TEST_F(PageTest, ARecordKeepsExactlyTheLastMebibyteOfRawOutput) {
  const fs::path file = _root / "work/demo.kxl";
  writeText(file, kDemo);
  startPage(file.string());
  // The pauses let each write be read before the next one, so arrival order is the order here.
  const std::string command =
      "printf 'e1\\377' >&2; sleep 0.3; head -c 1100000 /dev/zero | tr '\\0' a; sleep 0.3; "
      "printf 'X\\377\\n' >&2; sleep 0.3; printf 'Y\\n'; sleep 0.3; printf '\\376Z' >&2; exit 1";
  run(command, "Flood");
  ASSERT_TRUE(runUntil([&] { return !screens().runResults.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(message(), "Command failed (exit code 1).");
  const std::string written = "e1\xff" + std::string(1100000, 'a') + "X\xff\nY\n\xfeZ";
  const std::vector<RunRecord> kept = readRunRecords(_environment.store, file.string());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].outputBytes, kKeptRunOutputBytes);
  EXPECT_EQ(kept[0].droppedBytes, written.size() - kKeptRunOutputBytes);
  const std::optional<std::string> output = readRunOutput(_environment.store, kept[0].id);
  ASSERT_TRUE(output);
  EXPECT_TRUE(*output == written.substr(written.size() - kKeptRunOutputBytes))
      << "ends with: " << ::testing::PrintToString(output->substr(output->size() - 12));

  // The screens read it back through the page, with its output.
  const std::vector<RunRecord> listed = awaited(_page->controller().readRecentRuns());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].output.empty());
  const std::optional<RunRecord> read = awaited(_page->controller().readRun(kept[0].id));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->commandName, "Flood");
  EXPECT_TRUE(read->output == *output);
  EXPECT_FALSE(awaited(_page->controller().readRun(kept[0].id + 1)));
}

TEST_F(PageTest, ARunIsReadBackAfterAnotherFileOpened) {
  writeText(_root / "work/a/demo.kxl", kDemo);
  writeText(_root / "work/b/demo.kxl", kDemo);
  startPage((_root / "work/a/demo.kxl").string());
  runRow(0);
  ASSERT_TRUE(runUntil([&] { return !screens().runResults.empty(); }));
  const std::int64_t id = screens().runResults.back().second;
  actions().openLaunchFile((_root / "work/b/demo.kxl").string(), false);
  ASSERT_TRUE(runUntil([&] { return !view().loading && view().title; }));
  EXPECT_TRUE(awaited(_page->controller().readRecentRuns()).empty());
  const std::optional<RunRecord> read = awaited(_page->controller().readRun(id));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->output, "fine\n");
}

TEST_F(PageTest, AFailingStoreStillShowsTheRunsMessage) {
  const fs::path file = _root / "work/demo.kxl";
  writeText(file, kDemo);
  startPage(file.string());
  // The data folder becomes a file: neither the history nor the record can be written.
  fs::remove_all(_root / "data");
  writeText(_root / "data", "not a folder");
  runRow(1);
  ASSERT_TRUE(runUntil([&] { return !message().empty(); }));
  storeWorkDone(_page->controller());
  EXPECT_EQ(screens().messages, std::vector<std::string>{"Command failed (exit code 3)."});
  EXPECT_TRUE(screens().runResults.empty()) << "nothing kept, nothing offered";
  EXPECT_TRUE(screens().open.empty());
}

TEST_F(PageTest, AResultIsShownAtOnceWhileAnotherProcessHoldsTheStore) {
  // The store waits for the lock for as long as it is held: the test decides, not a clock.
  _environment.store.lockWait.clock = [] { return std::chrono::steady_clock::time_point(); };
  const fs::path file = _root / "work/demo.kxl";
  writeText(file, kDemo);
  startPage(file.string());
  std::optional<testing::RawDatabase> holder(std::in_place,
                                             (_root / "data/Kicklet/kicklets.sqlite3").string());
  holder->execute("BEGIN IMMEDIATE");

  runRow(0);
  ASSERT_TRUE(runUntil([&] { return message() == "Command completed."; }));
  EXPECT_TRUE(screens().open.empty());
  runRow(1);
  ASSERT_TRUE(runUntil([&] { return message() == "Command failed (exit code 3)."; }));
  EXPECT_TRUE(screens().runResults.empty()) << "offered before it was kept";
  EXPECT_EQ(holder->rows("SELECT count(*) FROM run_records"), std::vector<std::string>{"0"});

  holder->execute("COMMIT");
  holder.reset();
  ASSERT_TRUE(runUntil([&] { return !screens().runResults.empty(); }));
  storeWorkDone(_page->controller());
  const std::vector<RunRecord> kept = readRunRecords(_environment.store, file.string());
  ASSERT_EQ(kept.size(), 2u);
  // The first message had been replaced when its record was kept: only the second offers.
  EXPECT_EQ(screens().runResults, (std::vector{std::pair<std::string, std::int64_t>(
                                      "Command failed (exit code 3).", kept[0].id)}));
  EXPECT_EQ(kept[0].commandName, "Fail");
}

TEST_F(PageTest, OnlyLongRunsThatEndUnseenAreNotified) {
  using std::chrono::milliseconds;
  // A run reads the clock when it starts and when it ends: it lasts exactly one step.
  auto step = std::make_shared<milliseconds>(0);
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  _environment.runClock = [step, now] { return *now += *step; };
  _environment.notifyAfter = std::chrono::seconds(10);
  writeText(_root / "work/demo.kxl", kDemo);
  startPage((_root / "work/demo.kxl").string());
  const struct {
    milliseconds lasts;
    const char* command;
    bool focused;
    bool notified;
  } cases[] = {
      {milliseconds(10001), "exit 2", false, true},
      {milliseconds(60000), "true", true, false},
      {milliseconds(10000), "true", false, false},
      {milliseconds(5), "true", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.command << " lasting " << c.lasts.count() << " ms");
    screens().notifications.clear();
    _page->clearMessage();
    screens().focused = c.focused;
    *step = c.lasts;
    run(c.command, "Build");
    ASSERT_TRUE(runUntil([&] { return !message().empty(); }));
    EXPECT_EQ(screens().notifications.size(), c.notified ? 1u : 0u);
  }
  screens().notifications.clear();
  screens().focused = false;
  *step = milliseconds(20000);
  run("exit 2", "Build");
  ASSERT_TRUE(runUntil([&] { return !screens().notifications.empty(); }));
  EXPECT_EQ(screens().notifications[0],
            (RunNotification{"\"Build\" ended", "Command failed (exit code 2)."}));
}

TEST_F(GitPageTest, GitRunsAreRecordedUnderTheirNames) {
  saveAppSetting(_environment.store, AppSetting::pushWithoutAsking, true);
  const std::string clean = repository("clean");
  remember({clean});
  actions().gitPull();
  ASSERT_TRUE(runUntil([&] { return _pauses == 1; }, std::chrono::seconds(60)));
  actions().gitPush();
  ASSERT_TRUE(runUntil([&] { return _pauses == 2; }, std::chrono::seconds(60)));
  const std::vector<RunRecord> kept = readRunRecords(_environment.store, clean);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].commandName, "Git Push");
  EXPECT_EQ(kept[0].commandLine, "git add .\ngit commit . -m \".\"\ngit push origin");
  EXPECT_EQ(kept[1].commandName, "Git Pull");
  EXPECT_EQ(kept[1].commandLine, "git pull");
  EXPECT_EQ(kept[1].outcome, RunRecord::Outcome::exited);
  EXPECT_EQ(kept[1].exitCode, 0);
  EXPECT_EQ(screens().runResults.size(), 2u);
}

}  // namespace
}  // namespace kicklet

namespace kicklet {
namespace {

std::string launchText(const std::vector<LaunchEntry>& entries) {
  std::string text = "{\"name\": \"Demo\", \"launch\": [";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::string("{\"name\": \"") + entries[i].name +
            "\", \"cmd\": \"" + entries[i].command + "\"}";
  }
  return text + "]}\n";
}

std::vector<LaunchEntry> entriesOn(const fs::path& file) {
  return KickletFile::read(file.string()).entries();
}

// What a question, menu or dialog opened on an entry does once another program changed the
// file under it, or another file was opened: it acts on that entry wherever it is now, or
// refuses and writes nothing.
TEST_F(PageTest, ActionsLandOnTheirEntryOrAreRefusedAfterTheFileChanged) {
  const LaunchEntry build{"Build", "echo build"}, test{"Test", "echo test"},
      lint{"Lint", "echo lint"};
  enum class Surface {
    deleteQuestion,
    editReloadAndSave,
    editSave,
    addReloadAndSave,
    runQuestion,
    moveUp,
    moveDown,
    duplicate
  };
  const struct {
    const char* what;
    Surface surface;
  } surfaces[] = {
      {"delete question", Surface::deleteQuestion},
      {"edit dialog, reload and save", Surface::editReloadAndSave},
      {"edit dialog, save", Surface::editSave},
      {"add dialog, reload and save", Surface::addReloadAndSave},
      {"run question or a row clicked before the change", Surface::runQuestion},
      {"menu's Lên", Surface::moveUp},
      {"Alt+Down", Surface::moveDown},
      {"menu's Nhân bản", Surface::duplicate},
  };
  const struct {
    const char* what;
    std::vector<LaunchEntry> onDisk;    // what the other program leaves, empty: another file opens
    bool byRename;                      // written elsewhere and renamed over the file
    std::optional<std::size_t> testAt;  // where Test is then; none: the action is refused
  } changes[] = {
      {"a line inserted above", {{"New", "echo new"}, build, test, lint}, false, 2},
      {"moved to the end", {build, lint, test}, false, 2},
      {"deleted", {build, lint}, false, std::nullopt},
      {"its command line edited", {build, {"Test", "echo tests"}, lint}, false, std::nullopt},
      {"renamed", {build, {"Tests", "echo test"}, lint}, false, std::nullopt},
      {"duplicated", {build, test, test, lint}, false, std::nullopt},
      {"replaced by another file", {{"Deploy", "echo deploy"}}, true, std::nullopt},
      {"another file opened", {}, false, std::nullopt},
  };
  const std::vector<LaunchEntry> before{build, test, lint};
  const std::vector<LaunchEntry> other{{"Other", "echo other"}};
  const LaunchEntry typed{"Test2", "echo edited"};
  int n = 0;
  for (const auto& s : surfaces) {
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(s.what) + " × " + c.what);
      const fs::path folder = _root / "work" / std::to_string(n++);
      const fs::path file = folder / "demo.kxl", otherFile = folder / "other.kxl";
      writeText(file, launchText(before));
      writeText(otherFile, launchText(other));
      startPage(file.string());
      const CommandRef ref = commandRef(file.string(), view().commands, 1);
      const bool dialog = s.surface == Surface::editReloadAndSave ||
                          s.surface == Surface::editSave || s.surface == Surface::addReloadAndSave;
      screens().dialogOpen = dialog;

      const bool switched = c.onDisk.empty();
      if (switched) {
        actions().openLaunchFile(otherFile.string(), false);
        ASSERT_TRUE(runUntil([&] { return !view().loading && view().commands == other; }));
      } else {
        if (c.byRename) {
          writeText(folder / "incoming.kxl", launchText(c.onDisk));
          fs::rename(folder / "incoming.kxl", file);
        } else {
          writeText(file, launchText(c.onDisk));
        }
        // A dialog keeps the shown file and offers a reload; otherwise the view reloads.
        ASSERT_TRUE(
            runUntil([&] { return dialog ? view().changedOnDisk : view().commands == c.onDisk; }));
      }
      const std::vector<LaunchEntry> leftOnDisk = switched ? before : c.onDisk;

      std::optional<PageActions::SaveReply> reply;
      const auto save = [&](const std::optional<CommandRef>& entry, bool reloadFirst) {
        actions().saveCommand({file.string(), entry, typed.name, typed.command, reloadFirst},
                              [&](const PageActions::SaveReply& r) { reply = r; });
        ASSERT_TRUE(runUntil([&] { return reply.has_value(); }));
      };
      std::vector<LaunchEntry> expected = leftOnDisk;
      std::string refusal = kCommandChangedText;
      bool acts = c.testAt.has_value();
      switch (s.surface) {
        case Surface::deleteQuestion:
          actions().deleteCommand(ref);
          if (acts) expected.erase(expected.begin() + static_cast<long>(*c.testAt));
          break;
        case Surface::editReloadAndSave:
          save(ref, true);
          if (acts) expected[*c.testAt] = typed;
          break;
        case Surface::editSave:
          save(ref, false);
          // The shown model is older than the disk: the write guard refuses.
          if (!switched) refusal = "The file changed on disk. Reopen it and try again.";
          acts = false;
          break;
        case Surface::addReloadAndSave:
          save(std::nullopt, true);
          acts = !switched;  // the file the dialog opened for, whatever it holds now
          if (acts) expected.push_back(typed);
          break;
        case Surface::runQuestion:
          actions().runCommand(ref);
          if (acts) {
            // The message comes before the record is stored; its output is offered after.
            ASSERT_TRUE(runUntil([&] { return !screens().runResults.empty(); }));
            EXPECT_EQ(message(), "Command completed.");
            const RunRecord ran = readRunRecords(_environment.store, file.string()).at(0);
            EXPECT_EQ(ran.commandName, test.name);
            EXPECT_EQ(ran.commandLine, test.command);
          } else {
            EXPECT_FALSE(screens().runOutput) << "nothing ran";
          }
          break;
        case Surface::moveUp:
        case Surface::moveDown: {
          const int offset = s.surface == Surface::moveUp ? -1 : 1;
          actions().moveCommand(ref, offset);
          if (acts) {
            const std::size_t to = *c.testAt + static_cast<std::size_t>(offset);
            // At the end of the list there is nowhere to go: nothing changes.
            if (to < expected.size()) std::swap(expected[*c.testAt], expected[to]);
          }
          break;
        }
        case Surface::duplicate:
          actions().duplicateCommand(ref);
          if (acts) {
            expected.insert(expected.begin() + static_cast<long>(*c.testAt) + 1,
                            {"Test (bản sao)", "echo test"});
          }
          break;
      }
      ASSERT_TRUE(runUntil([&] { return !view().loading; }));
      if (reply) {
        EXPECT_EQ(reply->saved, acts);
      }
      if (!acts) {
        EXPECT_EQ(message(), refusal);
        if (reply) {
          EXPECT_EQ(reply->message, refusal);
        }
      }
      EXPECT_EQ(entriesOn(file), expected);
      EXPECT_EQ(entriesOn(otherFile), other) << "another file is never written";
    }
  }
}

// A command's own folder, shell and environment through the page: a refusal starts nothing and
// says why; a run goes on in the command's folder.
TEST_F(PageTest, CommandKeysReachTheRunOrRefuseItWithTheReason) {
  const fs::path file = _root / "work/proj/demo.kxl";
  fs::create_directories(_root / "work/proj/web");
  writeText(file, R"({"launch":[)"
                  R"({"name":"Web","cmd":"test \"${PWD##*/}$KIND\" = webdev","cwd":"web",)"
                  R"("env":{"KIND":"dev"},"shell":"bash"},)"
                  R"({"name":"Gone","cmd":"touch ran","cwd":"gone"},)"
                  R"({"name":"Typed","cmd":"touch ran","cwd":5,"shell":"kicklet-no-shell"}]})");
  startPage(file.string());
  ASSERT_EQ(view().commands.size(), 3u);
  const struct {
    std::size_t row;
    std::string message;
  } cases[] = {
      {0, "Command completed."},
      {1, "Thư mục chạy không tồn tại: " + (_root / "work/proj/gone").string()},
      {2,
       "\"cwd\" phải là đường dẫn của một thư mục.\n"
       "\"shell\" phải là \"bash\", \"zsh\", \"fish\" hoặc một đường dẫn tuyệt đối."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    _page->clearMessage();
    screens().runOutput.reset();
    runRow(c.row);
    ASSERT_TRUE(runUntil([&] { return !message().empty(); }));
    EXPECT_EQ(message(), c.message);
    EXPECT_EQ(screens().runOutput != nullptr, c.row == 0) << "a refused run shows no dialog";
  }
  EXPECT_FALSE(fs::exists(_root / "work/proj/ran"));
  EXPECT_FALSE(fs::exists(_root / "work/proj/gone"));
}

// Answers reach the command only through its environment, are remembered per command, and a
// cancelled question runs nothing.
TEST_F(PageTest, QuestionsAskedBeforeARunAreAnsweredThroughTheEnvironment) {
  const fs::path file = _root / "work/proj/demo.kxl";
  writeText(file,
            R"({"launch":[{"name":"Tag","cmd":"printf '%s|%s' \"$VERSION\" \"$NOTE\" > out",)"
            R"("ask":[{"var":"VERSION","label":"Phiên bản","default":"1.0"},{"var":"NOTE"}]}]})");
  startPage(file.string());
  const std::vector<CommandQuestion> questions = {{"VERSION", "Phiên bản", "1.0"},
                                                  {"NOTE", "", ""}};

  runRow(0);
  ASSERT_TRUE(runUntil([&] { return !screens().asked.empty(); }));
  EXPECT_EQ(screens().askedQuestions, questions);
  EXPECT_EQ(screens().initialAnswers, (std::vector<std::string>{"1.0", ""}));
  screens().answers.resolve(std::nullopt);
  storeWorkDone(_page->controller());
  EXPECT_FALSE(screens().runOutput) << "cancelled: nothing runs";
  EXPECT_FALSE(fs::exists(_root / "work/proj/out"));

  const std::string hostile = "2.0 $(touch pwned) `touch pwned2` '; touch pwned3 #\"\\";
  runRow(0);
  ASSERT_TRUE(runUntil([&] { return screens().asked.size() == 2; }));
  screens().answers.resolve(std::vector<std::string>{hostile, "a\nb"});
  ASSERT_TRUE(runUntil([&] { return message() == "Command completed."; }));
  EXPECT_EQ(readText(_root / "work/proj/out"), hostile + "|a\nb");
  for (const char* name : {"pwned", "pwned2", "pwned3"})
    EXPECT_FALSE(fs::exists(_root / "work/proj" / name)) << name;

  // The next run offers the last answers.
  storeWorkDone(_page->controller());
  runRow(0);
  ASSERT_TRUE(runUntil([&] { return screens().asked.size() == 3; }));
  EXPECT_EQ(screens().initialAnswers, (std::vector<std::string>{hostile, "a\nb"}));
  screens().answers.resolve(std::nullopt);
}

// "Thêm từ dự án…": what the folder names is offered, what the file holds is marked present,
// and the ticked tasks are added in one rewrite of the file that was scanned.
TEST_F(PageTest, TasksFoundInTheProjectAreOfferedAndTheTickedOnesAdded) {
  const fs::path file = _root / "work/proj/demo.kxl";
  writeText(file, R"({"launch":[{"name":"Build","cmd":"make build"}]})");
  writeText(_root / "work/proj/package.json", R"({"scripts":{"dev":"vite","lint":"eslint"}})");
  writeText(_root / "work/proj/Makefile", ".PHONY: build\nbuild:\n\t$(shell touch pwned)\ntest:\n");
  startPage(file.string());

  actions().addFromProject();
  ASSERT_TRUE(runUntil([&] { return !screens().asked.empty(); }));
  EXPECT_EQ(screens().choices, (std::vector<ProjectTaskChoice>{
                                   {{"npm: dev", "npm run dev", std::nullopt, "package.json"}},
                                   {{"npm: lint", "npm run lint", std::nullopt, "package.json"}},
                                   {{"make: build", "make build", std::nullopt, "Makefile"}, true},
                                   {{"make: test", "make test", std::nullopt, "Makefile"}}}));
  screens().ticked.resolve(std::vector<std::size_t>{0, 3});
  ASSERT_TRUE(runUntil([&] { return view().commands.size() == 3 && !view().loading; }));
  EXPECT_EQ(entriesOn(file), (std::vector<LaunchEntry>{{"Build", "make build"},
                                                       {"npm: dev", "npm run dev"},
                                                       {"make: test", "make test"}}));
  EXPECT_FALSE(fs::exists(_root / "work/proj/pwned"));

  // Answered after another file was opened: nothing is added anywhere.
  const fs::path other = _root / "work/other.kxl";
  writeText(other, R"({"launch":[]})");
  actions().addFromProject();
  ASSERT_TRUE(runUntil([&] { return screens().asked.size() == 2; }));
  actions().openLaunchFile(other.string(), false);
  ASSERT_TRUE(runUntil([&] { return !view().loading && view().configPath == other.string(); }));
  screens().ticked.resolve(std::vector<std::size_t>{1});
  ASSERT_TRUE(runUntil([&] { return message() == kCommandChangedText; }));
  EXPECT_EQ(entriesOn(file).size(), 3u);
  EXPECT_TRUE(entriesOn(other).empty());
}

// Identical entries are told apart by their order among themselves, as long as there are as
// many of them as when the question opened.
TEST_F(PageTest, IdenticalEntriesAreToldApartByTheirOrder) {
  const LaunchEntry build{"Build", "echo build"}, test{"Test", "echo test"};
  const fs::path file = _root / "work/demo.kxl";
  writeText(file, launchText({test, build, test}));
  startPage(file.string());
  const CommandRef second = commandRef(file.string(), view().commands, 2);
  writeText(file, launchText({build, test, build, test}));
  ASSERT_TRUE(runUntil([&] { return view().commands.size() == 4; }));
  actions().deleteCommand(second);
  ASSERT_TRUE(runUntil([&] { return view().commands.size() == 3 && !view().loading; }));
  EXPECT_EQ(entriesOn(file), (std::vector<LaunchEntry>{build, test, build}));

  // One of them went: which one the question meant is no longer known.
  writeText(file, launchText({test, build, test}));
  ASSERT_TRUE(runUntil([&] { return view().commands.size() == 3 && view().commands[0] == test; }));
  const CommandRef first = commandRef(file.string(), view().commands, 0);
  writeText(file, launchText({build, test}));
  ASSERT_TRUE(runUntil([&] { return view().commands.size() == 2; }));
  actions().deleteCommand(first);
  EXPECT_EQ(message(), kCommandChangedText);
  EXPECT_EQ(entriesOn(file), (std::vector<LaunchEntry>{build, test}));
}

// The watch follows the open file's path through what editors, git checkout and git stash do
// to it: an error on screen is replaced as soon as the file there is valid again.
TEST_F(PageTest, TheWatchReplacesAnErrorOnceTheFileIsValidAgain) {
  const std::vector<LaunchEntry> valid{{"Build", "echo build"}};
  const std::vector<LaunchEntry> other{{"Deploy", "echo deploy"}};
  enum class Act { write, remove, renameOver };
  struct Step {
    Act act;
    std::string text;                               // written, or renamed over the file
    std::optional<std::vector<LaunchEntry>> shows;  // none: an error
    const char* error;
    const char* reason;
  };
  const char* const kCouldNotRead = "Could not read the .kxl file.";
  const char* const kGone = "Tệp đã bị xóa hoặc chuyển đi nơi khác";
  const struct {
    const char* what;
    std::optional<std::string> atStart;  // none: missing
    std::vector<Step> steps;
  } cases[] = {
      {"broken, then fixed",
       launchText(valid),
       {{Act::write, "{\"launch\": [", std::nullopt, "Invalid .kxl file.",
         "Dòng 1, cột 13: văn bản dừng giữa chừng"},
        {Act::write, "{\"launch\": 3}", std::nullopt, "Invalid .kxl file.",
         "Thiếu danh sách \"launch\""},
        {Act::write, launchText(other), other, nullptr, nullptr}}},
      {"broken when opened, then fixed",
       "[]",
       {{Act::write, launchText(valid), valid, nullptr, nullptr}}},
      {"missing when opened, then made",
       std::nullopt,
       {{Act::write, launchText(valid), valid, nullptr, nullptr}}},
      {"deleted, then made again later",
       launchText(valid),
       {{Act::remove, "", std::nullopt, kCouldNotRead, kGone},
        {Act::write, launchText(other), other, nullptr, nullptr},
        {Act::remove, "", std::nullopt, kCouldNotRead, kGone},
        {Act::renameOver, launchText(valid), valid, nullptr, nullptr}}},
      {"replaced by renames",
       launchText(valid),
       {{Act::renameOver, launchText(other), other, nullptr, nullptr},
        {Act::renameOver, "{}", std::nullopt, "Invalid .kxl file.", "Thiếu danh sách \"launch\""},
        {Act::renameOver, launchText(valid), valid, nullptr, nullptr}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = _root / "work" / std::to_string(n++);
    const fs::path file = folder / "demo.kxl";
    fs::create_directories(folder);
    if (c.atStart) writeText(file, *c.atStart);
    startPage(file.string());
    EXPECT_EQ(view().errorText.has_value(), !c.atStart || *c.atStart == "[]");
    for (const Step& step : c.steps) {
      switch (step.act) {
        case Act::write:
          writeText(file, step.text);
          break;
        case Act::remove:
          fs::remove(file);
          break;
        case Act::renameOver:
          writeText(folder / "incoming", step.text);
          fs::rename(folder / "incoming", file);
          break;
      }
      if (step.shows) {
        ASSERT_TRUE(runUntil([&] { return !view().loading && view().commands == *step.shows; }))
            << step.text;
        EXPECT_FALSE(view().errorText);
        EXPECT_FALSE(view().errorReason);
      } else {
        ASSERT_TRUE(runUntil([&] {
          return !view().loading && view().errorText == step.error &&
                 view().errorReason == step.reason;
        })) << step.text
            << " shows " << view().errorText.value_or("no error") << " / "
            << view().errorReason.value_or("no reason");
        EXPECT_TRUE(view().commands.empty());
      }
      EXPECT_EQ(view().configPath, file.string());
    }
  }
  // Every file was named at start; those that could not be read then are remembered once
  // they open.
  EXPECT_EQ(storedHistory().size(), std::size(cases));
}

}  // namespace
}  // namespace kicklet
