// Runs side by side on screens without a display: the runs panel, the same command started
// again, runs that outlive the open file, and quitting with runs live.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/headless_page.h"
#include "app/page_fixture.h"
#include "kicklet_page.h"
#include "process_probe.h"

namespace kicklet {
namespace {

namespace fs = std::filesystem;
using testing::Headless;
using testing::isRunning;
using testing::readText;
using testing::runUntil;
using testing::writeText;

// Two commands that run until stopped, a quick one, and one that always runs in the panel.
const char* const kServers = R"({
  "name": "Servers",
  "launch": [
    { "name": "Web", "cmd": "echo web-ready; exec sleep 1000" },
    { "name": "Api", "cmd": "echo api-ready; exec sleep 1000" },
    { "name": "Quick", "cmd": "echo quick-out" },
    { "name": "Watch", "cmd": "echo watching; exec sleep 1000", "background": true }
  ]
}
)";

class PageRunsTest : public Headless<testing::PageFixture> {
 protected:
  void openServers() {
    writeText(_root / "work/servers/servers.kxl", kServers);
    startPage((_root / "work/servers/servers.kxl").string());
  }
  const PanelRun* entry(const std::string& name) {
    for (const PanelRun& run : screens().panel) {
      if (run.commandName == name) return &run;
    }
    return nullptr;
  }
  bool shows(const std::string& name, const std::string& text) {
    const PanelRun* run = entry(name);
    return run != nullptr && run->output->appended().find(text) != std::string_view::npos;
  }
  // Runs row `index` and sends it to the panel from its dialog once it printed `ready`.
  void runInPanel(std::size_t index, const std::string& ready) {
    runRow(index);
    ASSERT_TRUE(runUntil([&] {
      return screens().runOutput &&
             screens().runOutput->appended().find(ready) != std::string::npos;
    }));
    ASSERT_TRUE(screens().sendToBackground);
    screens().sendToBackground();
  }
  void stopAll() {
    for (const PanelRun& run : screens().panel) actions().stopRun(run.id);
    EXPECT_TRUE(runUntil([&] { return _page->controller().liveRuns() == 0; }));
  }
};

TEST_F(PageRunsTest, TheDialogNamesItsCommandAndHandsItToThePanel) {
  openServers();
  runInPanel(0, "web-ready");
  EXPECT_EQ(screens().runningName, "Web");
  EXPECT_TRUE(screens().open.empty()) << "the dialog closed";
  ASSERT_EQ(screens().panel.size(), 1U);
  EXPECT_TRUE(screens().panel[0].live);
  EXPECT_EQ(screens().panel[0].projectName, "Servers");
  EXPECT_EQ(screens().panel[0].linkFolder, (_root / "work/servers").string());
  EXPECT_EQ(_page->controller().liveRuns(), 1U);

  // A command marked background starts in the panel, with no dialog at all.
  const auto renders = screens().open.size();
  runRow(3);
  EXPECT_EQ(screens().open.size(), renders);
  ASSERT_TRUE(runUntil([&] { return shows("Watch", "watching"); }));
  EXPECT_EQ(_page->controller().liveRuns(), 2U);
  stopAll();
}

TEST_F(PageRunsTest, StoppingOneRunLeavesTheOthersOutputAndResult) {
  openServers();
  runInPanel(0, "web-ready");
  runInPanel(1, "api-ready");
  ASSERT_EQ(screens().panel.size(), 2U);
  _page->clearMessage();
  actions().stopRun(entry("Web")->id);
  ASSERT_TRUE(runUntil([&] { return !entry("Web")->live; }));
  EXPECT_EQ(entry("Web")->outcome, RunRecord::Outcome::stopped);
  EXPECT_EQ(panelRunState(*entry("Web")), "đã dừng");
  // Its ending is told as a dialog run's is, and its record is offered.
  EXPECT_EQ(message(), "Command failed (exit code -15).\nLệnh đã bị dừng theo yêu cầu.");
  ASSERT_TRUE(runUntil([&] { return entry("Web")->recordId.has_value(); }));
  EXPECT_EQ(screens().runResults.back().second, *entry("Web")->recordId);
  EXPECT_TRUE(entry("Api")->live);
  EXPECT_TRUE(shows("Api", "api-ready"));
  EXPECT_TRUE(shows("Web", "web-ready"));
  // Entries keep the order their runs started in.
  EXPECT_EQ(screens().panel.front().commandName, "Web");

  actions().stopRun(entry("Api")->id);
  ASSERT_TRUE(runUntil([&] { return !entry("Api")->live; }));
  // A finished entry stays until dismissed.
  actions().dismissRun(entry("Web")->id);
  EXPECT_EQ(entry("Web"), nullptr);
  EXPECT_NE(entry("Api"), nullptr);
}

TEST_F(PageRunsTest, TheSameCommandAgainAsksWhatToDo) {
  const struct {
    const char* name;
    SameCommandAnswer answer;
    std::size_t live;   // runs of Web afterwards
    bool firstStopped;  // the first run was stopped
  } cases[] = {
      {"Chạy lại", SameCommandAnswer::restart, 1, true},
      {"Chạy thêm", SameCommandAnswer::another, 2, false},
      {"Hủy", SameCommandAnswer::cancel, 1, false},
      // Escape and closing the question answer as "Hủy" does.
      {"Escape", SameCommandAnswer::cancel, 1, false},
  };
  openServers();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screens().asked.clear();
    runInPanel(0, "web-ready");
    const std::uint64_t first = entry("Web")->id;
    runRow(0);
    ASSERT_EQ(screens().asked, std::vector<std::string>{"“Web” đang chạy."});
    screens().sameAnswer.resolve(c.answer);
    ASSERT_TRUE(runUntil([&] {
      const auto live = std::ranges::count_if(
          screens().panel, [](const PanelRun& r) { return r.commandName == "Web" && r.live; });
      const bool dialog = !screens().open.empty();
      return static_cast<std::size_t>(live) + (dialog ? 1 : 0) == c.live &&
             (c.answer == SameCommandAnswer::cancel || dialog);
    }));
    if (!screens().open.empty()) screens().sendToBackground();
    const bool firstLive = std::ranges::any_of(
        screens().panel, [&](const PanelRun& r) { return r.id == first && r.live; });
    EXPECT_EQ(!firstLive, c.firstStopped);
    stopAll();
    for (const PanelRun& run : std::vector<PanelRun>(screens().panel)) actions().dismissRun(run.id);
    ASSERT_TRUE(screens().panel.empty());
  }
}

TEST_F(PageRunsTest, AQuestionAnsweredAfterTheRunEndedStartsItOnce) {
  openServers();
  runInPanel(0, "web-ready");
  runRow(0);
  ASSERT_EQ(screens().asked.size(), 1U);
  // The run ends by itself (here: stopped elsewhere) while the question is open.
  actions().stopRun(entry("Web")->id);
  ASSERT_TRUE(runUntil([&] { return !entry("Web")->live; }));
  screens().sameAnswer.resolve(SameCommandAnswer::restart);
  ASSERT_TRUE(runUntil([&] { return !screens().open.empty(); }));
  EXPECT_EQ(_page->controller().liveRuns(), 1U);
  screens().sendToBackground();
  // The new run replaced the finished entry of the same command.
  EXPECT_EQ(screens().panel.size(), 1U);
  stopAll();
}

TEST_F(PageRunsTest, RunsOutliveTheOpenFileAndRunAgainWhatTheyRan) {
  openServers();
  writeText(_root / "work/other/other.kxl", testing::kDemo);
  runRow(3);
  ASSERT_TRUE(runUntil([&] { return shows("Watch", "watching"); }));
  const std::uint64_t watch = entry("Watch")->id;
  actions().openLaunchFile((_root / "work/other/other.kxl").string(), false);
  ASSERT_TRUE(runUntil([&] { return view().title == "Demo"; }));
  EXPECT_TRUE(entry("Watch")->live);
  EXPECT_EQ(entry("Watch")->projectName, "Servers");

  // The entry's command is edited on disk meanwhile: "Chạy lại" still runs what it ran, in
  // its own project's folder.
  writeText(_root / "work/servers/servers.kxl", R"({"launch": []})");
  actions().stopRun(watch);
  ASSERT_TRUE(runUntil([&] { return !entry("Watch")->live; }));
  actions().runAgain(watch);
  ASSERT_TRUE(runUntil([&] { return entry("Watch") != nullptr && entry("Watch")->live; }));
  EXPECT_NE(entry("Watch")->id, watch) << "the new run replaced the finished entry";
  EXPECT_EQ(screens().panel.size(), 1U);
  EXPECT_EQ(entry("Watch")->projectName, "Servers");
  EXPECT_EQ(entry("Watch")->linkFolder, (_root / "work/servers").string());
  stopAll();
}

TEST_F(PageRunsTest, RerunFindsTheLastCommandOfTheOpenFileAgain) {
  openServers();
  actions().runLastCommand();  // nothing started from this file yet
  EXPECT_TRUE(screens().open.empty());
  runRow(2);
  ASSERT_TRUE(runUntil([&] { return message() == "Command completed."; }));
  _page->clearMessage();
  actions().runLastCommand();
  ASSERT_TRUE(runUntil([&] { return message() == "Command completed."; }));
  EXPECT_EQ(screens().runningName, "Quick");

  // Changed on disk: refused as the row's own actions are.
  writeText(_root / "work/servers/servers.kxl",
            R"({"launch": [{ "name": "Quick", "cmd": "echo changed" }]})");
  ASSERT_TRUE(runUntil([&] { return view().commands.size() == 1; }));
  _page->clearMessage();
  actions().runLastCommand();
  EXPECT_EQ(message(), kCommandChangedText);
}

TEST_F(PageRunsTest, LiveRunsAreBoundedAndFinishedEntriesKeptToTen) {
  openServers();
  for (std::size_t i = 0; i < kMaxLiveRuns; ++i) {
    KickletPagePrivate::_startRun(_page->controller(), "exec sleep 1000", "s" + std::to_string(i),
                                  true);
  }
  ASSERT_EQ(_page->controller().liveRuns(), kMaxLiveRuns);
  _page->clearMessage();
  KickletPagePrivate::_startRun(_page->controller(), "exec sleep 1000", "one more", true);
  EXPECT_EQ(_page->controller().liveRuns(), kMaxLiveRuns);
  EXPECT_EQ(message(), "Đã có 16 lệnh đang chạy: hãy dừng bớt một lệnh trước khi chạy thêm.");
  EXPECT_EQ(entry("one more"), nullptr);
  // Stopped one by one: the first to end is the first to go once ten have ended.
  for (std::size_t i = 0; i < kMaxLiveRuns; ++i) {
    const std::string name = "s" + std::to_string(i);
    actions().stopRun(entry(name)->id);
    ASSERT_TRUE(runUntil([&] { return !entry(name)->live; }));
  }
  ASSERT_EQ(screens().panel.size(), kMaxFinishedPanelRuns);
  EXPECT_EQ(entry("s5"), nullptr);
  EXPECT_NE(entry("s6"), nullptr);
  EXPECT_NE(entry("s15"), nullptr);
}

TEST_F(PageRunsTest, QuittingWithLiveRunsAsksAndLeavesNoProcess) {
  openServers();
  // A child that left the session and one that ignores SIGTERM, each writing its pid.
  const fs::path pids = _root / "pids";
  const std::string command = "setsid sh -c 'echo $$ > " + (pids / "a").string() +
                              "; exec sleep 1000' & sh -c 'trap \"\" TERM; echo $$ > " +
                              (pids / "b").string() + "; while :; do sleep 1; done' & wait";
  fs::create_directories(pids);
  KickletPagePrivate::_startRun(_page->controller(), command, "Tree", true);
  ASSERT_TRUE(runUntil([&] { return fs::exists(pids / "a") && fs::exists(pids / "b"); }));
  ASSERT_TRUE(runUntil([&] {
    return readText(pids / "a").ends_with("\n") && readText(pids / "b").ends_with("\n");
  }));
  const pid_t a = std::stoi(readText(pids / "a"));
  const pid_t b = std::stoi(readText(pids / "b"));
  ASSERT_TRUE(isRunning(a) && isRunning(b));

  // "Hủy": nothing closes, nothing stops.
  EXPECT_FALSE(_page->controller().closeRequested());
  ASSERT_EQ(screens().asked, std::vector<std::string>{"1 lệnh đang chạy. Dừng tất cả và thoát?"});
  screens().yesNo.resolve(false);
  testing::drainPending();
  EXPECT_EQ(screens().windowCloses, 0);
  EXPECT_TRUE(isRunning(a) && isRunning(b));

  // "Dừng và thoát": every process goes at once, the SIGTERM-ignoring one included.
  EXPECT_FALSE(_page->controller().closeRequested());
  EXPECT_FALSE(_page->controller().closeRequested()) << "one question at a time";
  ASSERT_EQ(screens().asked.size(), 2U);
  screens().yesNo.resolve(true);
  ASSERT_TRUE(runUntil([&] { return screens().windowCloses == 1; }));
  EXPECT_FALSE(isRunning(a));
  EXPECT_FALSE(isRunning(b));
  ASSERT_TRUE(runUntil([&] { return _page->controller().liveRuns() == 0; }));
  EXPECT_TRUE(_page->controller().closeRequested());
}

TEST_F(PageRunsTest, ThePageGoingTakesEveryRunWithIt) {
  openServers();
  const fs::path pid = _root / "pid";
  KickletPagePrivate::_startRun(
      _page->controller(),
      "setsid sh -c 'trap \"\" TERM; echo $$ > " + pid.string() + "; exec sleep 1000' & wait",
      "Tree", true);
  ASSERT_TRUE(runUntil([&] { return readText(pid).ends_with("\n"); }));
  const pid_t child = std::stoi(readText(pid));
  _page.reset();
  EXPECT_TRUE(runUntil([&] { return !isRunning(child); }));
}

}  // namespace
}  // namespace kicklet
