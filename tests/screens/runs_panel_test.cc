// The runs panel in a window, and the running dialog's additions for it.
#include "screens/runs_panel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "screens/gtk_fixture.h"
#include "screens/page_frame.h"

namespace kicklet {
namespace {

using testing::buttonWithTooltip;

TEST(PanelRunWords, StateAndLastLineAsTheEntryShowsThem) {
  PanelRun live;
  PanelRun ok{.live = false};
  PanelRun failed{.live = false, .exitCode = 3};
  PanelRun stopped{.live = false, .outcome = RunRecord::Outcome::stopped, .exitCode = -15};
  EXPECT_EQ(panelRunState(live), "đang chạy");
  EXPECT_EQ(panelRunState(ok), "xong, mã 0");
  EXPECT_EQ(panelRunState(failed), "lỗi, mã 3");
  EXPECT_EQ(panelRunState(stopped), "đã dừng");

  const struct {
    const char* output;
    const char* line;
  } cases[] = {
      {"", ""},
      {"one\ntwo\n", "two"},
      {"one\ntwo", "two"},
      {"one\n\n  \n", "one"},
      {"\x1b[1;32mready\x1b[0m on \x1b]8;;http://x\x1b\\port\x1b]8;;\x1b\\ 80\n",
       "ready on port 80"},
      {"50%\r100%\n", "100%"},
      {"done\n\x1b[2K", "done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(lastOutputLine(c.output), c.line);
  }
  // Only the end of a huge output is looked at.
  std::string flood(8 << 20, 'x');
  flood += "\nlast\n";
  EXPECT_EQ(lastOutputLine(flood), "last");
}

// What the panel's buttons asked of the page.
class RecordingActions : public PageActions {
 public:
  void openLaunchFile(const std::string&, bool) override {}
  void createNewLaunchFile(const std::string&) override {}
  void openContainingFolder(const std::string&) override {}
  void removeFromHistory(const std::string&) override {}
  void runCommand(const CommandRef&) override {}
  void saveCommand(CommandSave, std::function<void(SaveReply)>) override {}
  void deleteCommand(const CommandRef&) override {}
  void moveCommand(const CommandRef&, int) override {}
  void duplicateCommand(const CommandRef&) override {}
  void addFromProject() override {}
  void checkAllGit() override {}
  void gitPull() override {}
  void gitPush() override {}
  void changeSetting(AppSetting, bool) override {}
  Task<> installUpdate(UpdateOffer) override { co_return; }
  void uninstallApp() override {}
  void stopRun(std::uint64_t run) override { asked.push_back("stop " + std::to_string(run)); }
  void runAgain(std::uint64_t run) override { asked.push_back("again " + std::to_string(run)); }
  void dismissRun(std::uint64_t run) override { asked.push_back("dismiss " + std::to_string(run)); }
  std::vector<std::string> asked;
};

class RunsPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::startGtk();
    const char* source = std::getenv("KICKLET_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "KICKLET_SOURCE_DIR names the source tree";
    _window.reset(testing::newWindow(900, 600));
    _frame = std::make_unique<PageFrame>(std::string(source) + "/assets");
    _frame->setActions(&_actions);
    gtk_container_add(GTK_CONTAINER(_window.get()), _frame->widget());
    gtk_widget_show_all(_window);
  }
  void TearDown() override {
    _frame->setActions(nullptr);
    _frame.reset();
    _window.reset();
    testing::drain();
  }
  static PanelRun run(std::uint64_t id, const std::string& name, const std::string& output) {
    auto tail = std::make_shared<OutputTail>("cmd");
    tail->append(output);
    return {.id = id, .commandName = name, .projectName = "Servers", .output = tail};
  }
  std::vector<GtkWidget*> rows() {
    return testing::findAll(GTK_WIDGET(_frame->runsPanel()->list()), GTK_TYPE_LIST_BOX_ROW);
  }
  static std::string accessibleName(GtkWidget* widget) {
    return atk_object_get_name(gtk_widget_get_accessible(widget));
  }

  RecordingActions _actions;
  gtk::Owned<> _window;
  std::unique_ptr<PageFrame> _frame;
};

TEST_F(RunsPanelTest, EntriesNameTheirCommandAndStateAndTheirButtonsAskThePage) {
  _frame->renderRuns({});
  EXPECT_EQ(_frame->runsPanel(), nullptr) << "no panel before a run goes to it";

  PanelRun web = run(1, "Web", "\x1b[32mlistening\x1b[0m on 8080\n");
  PanelRun test = run(2, "Test", "ok\n");
  test.live = false;
  test.duration = std::chrono::milliseconds(1500);
  PanelRun lint = run(3, "Lint", "bad\n");
  lint.live = false;
  lint.exitCode = 3;
  _frame->renderRuns({web, test, lint});
  testing::drain();
  ASSERT_NE(_frame->runsPanel(), nullptr);
  EXPECT_TRUE(gtk_widget_get_mapped(_frame->runsPanel()->widget()));
  const std::vector<GtkWidget*> shown = rows();
  ASSERT_EQ(shown.size(), 3U);
  const struct {
    const char* name;
    bool live;
    bool green;
  } expected[] = {
      {"Web, đang chạy, Servers", true, false},
      {"Test, xong, mã 0, Servers", false, true},
      {"Lint, lỗi, mã 3, Servers", false, false},
  };
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(accessibleName(shown[i]), expected[i].name);
    GtkWidget* stop = buttonWithTooltip(shown[i], "Dừng");
    GtkWidget* close = buttonWithTooltip(shown[i], "Đóng");
    GtkWidget* again = buttonWithTooltip(shown[i], "Chạy lại");
    ASSERT_TRUE(stop && close && again);
    EXPECT_EQ(accessibleName(stop), "Dừng");
    EXPECT_EQ(accessibleName(again), "Chạy lại");
    EXPECT_EQ(accessibleName(close), "Đóng");
    EXPECT_EQ(gtk_widget_get_mapped(stop) != FALSE, expected[i].live);
    EXPECT_EQ(gtk_widget_get_mapped(close) != FALSE, !expected[i].live);
    const bool green = !testing::findAll(shown[i], GTK_TYPE_LABEL, [](GtkWidget* label) {
                          return testing::hasClass(label, "run-entry-success");
                        }).empty();
    EXPECT_EQ(green, expected[i].green);
  }
  const std::vector<std::string> labels = testing::shownLabels(shown[0]);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "listening on 8080"), labels.end());

  gtk_button_clicked(GTK_BUTTON(buttonWithTooltip(shown[0], "Dừng")));
  gtk_button_clicked(GTK_BUTTON(buttonWithTooltip(shown[1], "Chạy lại")));
  gtk_button_clicked(GTK_BUTTON(buttonWithTooltip(shown[2], "Đóng")));
  EXPECT_EQ(_actions.asked, (std::vector<std::string>{"stop 1", "again 2", "dismiss 3"}));

  // Updated in place: the row of a run still shown is the same widget, now finished.
  web.live = false;
  web.outcome = RunRecord::Outcome::stopped;
  _frame->renderRuns({test, web});
  testing::drain();
  ASSERT_EQ(rows().size(), 2U);
  EXPECT_EQ(rows()[1], shown[0]);
  EXPECT_EQ(accessibleName(rows()[1]), "Web, đã dừng, Servers");

  _frame->renderRuns({});
  testing::drain();
  EXPECT_FALSE(gtk_widget_get_visible(_frame->runsPanel()->widget())) << "hidden while empty";
}

TEST_F(RunsPanelTest, RowsFollowRunsAddedAndEndedOneByOne) {
  PanelRun serve = run(1, "Serve", "");
  PanelRun test = run(2, "Test", "");
  PanelRun lint = run(3, "Lint", "");
  _frame->renderRuns({serve});
  _frame->renderRuns({serve, test});
  test.live = false;
  _frame->renderRuns({serve, test});
  _frame->renderRuns({serve, test, lint});
  lint.live = false;
  lint.exitCode = 3;
  _frame->renderRuns({serve, test, lint});
  testing::drain();
  std::vector<std::string> names;
  for (GtkWidget* row : rows()) names.push_back(accessibleName(row));
  EXPECT_EQ(names,
            (std::vector<std::string>{"Serve, đang chạy, Servers", "Test, xong, mã 0, Servers",
                                      "Lint, lỗi, mã 3, Servers"}));
}

TEST_F(RunsPanelTest, ThePanelOpensAtAReadableHeight) {
  _frame->renderRuns({run(1, "Serve", "")});
  GtkWidget* panel = _frame->runsPanel()->widget();
  EXPECT_TRUE(testing::runUntil([&] { return gtk_widget_get_allocated_height(panel) >= 150; }))
      << gtk_widget_get_allocated_height(panel);
}

TEST_F(RunsPanelTest, F6MovesTheFocusIntoThePanelAndBack) {
  _frame->renderRuns({run(1, "Web", "")});
  testing::drain();
  _frame->focusNextPane();
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(_window.get()));
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus, rows().front());
  _frame->focusNextPane();
  focus = gtk_window_get_focus(GTK_WINDOW(_window.get()));
  EXPECT_TRUE(focus == nullptr || !gtk_widget_is_ancestor(focus, _frame->runsPanel()->widget()));
}

bool backgroundButton(GtkWidget* button) {
  const char* label = gtk_button_get_label(GTK_BUTTON(button));
  return label != nullptr && std::string(label) == "Chạy nền";
}

TEST_F(RunsPanelTest, TheRunningDialogNamesItsCommandAndSendsItToTheBackground) {
  int stops = 0;
  int backgrounds = 0;
  auto output = std::make_shared<OutputTail>("npm run dev");
  std::unique_ptr<OpenDialog> dialog =
      _frame->showRunningCommand({.output = output,
                                  .onStop = [&] { ++stops; },
                                  .commandName = "Web",
                                  .onBackground = [&] { ++backgrounds; }});
  testing::drain();
  std::vector<GtkWidget*> dialogs = testing::shownDialogs();
  ASSERT_EQ(dialogs.size(), 1U);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialogs[0])), "Lệnh đang chạy");
  const std::vector<std::string> labels = testing::shownLabels(dialogs[0]);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Web"), labels.end());
  GtkWidget* button = testing::findOne(dialogs[0], GTK_TYPE_BUTTON, backgroundButton, "Chạy nền");
  ASSERT_NE(button, nullptr);
  gtk_button_clicked(GTK_BUTTON(button));
  EXPECT_EQ(backgrounds, 1);
  EXPECT_EQ(stops, 0);
  dialog.reset();

  // Without a way to the background (Git), the dialog is as it was.
  dialog = _frame->showRunningCommand({.output = output, .onStop = [&] { ++stops; }});
  testing::drain();
  dialogs = testing::shownDialogs();
  ASSERT_EQ(dialogs.size(), 1U);
  EXPECT_TRUE(testing::findAll(dialogs[0], GTK_TYPE_BUTTON, backgroundButton).empty());
}

}  // namespace
}  // namespace kicklet
