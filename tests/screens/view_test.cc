#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "screens/information_page.h"
#include "screens/kicklet_view_private.h"
#include "screens/recent_runs_page.h"
#include "screens/settings_page.h"
#include "screens/view_fixture.h"
#include "screens/view_rules.h"

namespace kicklet {
namespace {

using testing::buttonWithTooltip;
using testing::findAll;
using testing::findOne;
using testing::hasClass;
using testing::labelText;
using testing::tooltipOf;

int selectedIndex(GtkListBox* list) {
  GtkListBoxRow* row = gtk_list_box_get_selected_row(list);
  return row != nullptr ? gtk_list_box_row_get_index(row) : -1;
}
GtkWidget* rowAt(GtkListBox* list, int index) {
  return GTK_WIDGET(gtk_list_box_get_row_at_index(list, index));
}
bool sensitive(GtkWidget* widget) { return gtk_widget_is_sensitive(widget) != FALSE; }
bool mapped(GtkWidget* widget) { return gtk_widget_get_mapped(widget) != FALSE; }

const std::vector<HistoryEntry> kHistory = {
    {std::nullopt, "Alpha", "/projects/alpha/a.kxl"},
    {std::nullopt, "Beta", "/projects/beta/b.kxl"},
};
const std::vector<LaunchEntry> kCommands = {
    {"Build", "make all"},
    {"Lines", "echo one\necho two"},
};

KickletViewInputs idle() {
  KickletViewInputs in;
  in.loading = false;
  return in;
}
KickletViewInputs withGit(KickletViewInputs in) {
  in.enabledSettings.insert(AppSetting::gitSupport);
  return in;
}
KickletViewInputs openFile(KickletViewInputs in) {
  in.title = "Demo";
  in.history = kHistory;
  in.configPath = kHistory[1].path;
  in.commands = kCommands;
  return in;
}

enum class Pane { spinner, text, list };

struct ViewCase {
  const char* what;
  KickletViewInputs inputs;
  std::string title;
  bool gitShown;
  bool checkAll, openFolder, pullPush, add;  // enabled
  Pane pane;
  std::string paneText;
  int highlighted;  // history row shown selected, -1 for none
};

std::vector<ViewCase> viewCases() {
  KickletViewInputs opening = withGit(idle());
  opening.loading = true;
  opening.history = kHistory;
  opening.configPath = kHistory[1].path;

  KickletViewInputs failed = withGit(idle());
  failed.history = kHistory;
  failed.configPath = kHistory[0].path;
  failed.errorText = "Invalid .kxl file.";

  KickletViewInputs empty = withGit(openFile(idle()));
  empty.commands.clear();

  KickletViewInputs checking = withGit(openFile(idle()));
  checking.checkingAllGit = true;

  KickletViewInputs unknownPath = openFile(idle());
  unknownPath.configPath = "/elsewhere/c.kxl";

  return {
      {"start-up", KickletViewInputs{}, "Kicklet", false, false, false, false, false, Pane::spinner,
       "", -1},
      {"nothing to open", withGit(idle()), "Kicklet", true, false, false, false, false, Pane::text,
       "No recently opened .kxl files.", -1},
      {"opening", opening, "Kicklet", true, false, false, false, false, Pane::spinner, "", 1},
      {"opening failed", failed, "Kicklet", true, true, true, true, false, Pane::text,
       "Invalid .kxl file.", 0},
      {"no commands", empty, "Demo", true, true, true, true, true, Pane::text, "No commands.", 1},
      {"commands, Git off", openFile(idle()), "Demo", false, false, true, false, true, Pane::list,
       "", 1},
      {"Git Check All running", checking, "Demo", true, false, true, true, true, Pane::list, "", 1},
      {"open file not in the history", unknownPath, "Demo", false, false, true, false, true,
       Pane::list, "", -1},
  };
}

class ViewStates : public testing::ViewTest {};

TEST_F(ViewStates, ToolbarTitleAndCommandPaneFollowTheInputs) {
  for (const ViewCase& c : viewCases()) {
    SCOPED_TRACE(c.what);
    render(c.inputs);
    GtkWidget* title = findOne(
        root(), GTK_TYPE_LABEL, [](GtkWidget* l) { return hasClass(l, "page-title"); }, "title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(labelText(title), c.title);

    struct Control {
      const char* tooltip;
      bool shown;
      bool enabled;
    };
    const Control controls[] = {
        {"Git Check All", c.gitShown, c.checkAll},
        {"Mở thư mục chứa tệp .kxl", true, c.openFolder},
        {"Git Pull", c.gitShown, c.pullPush},
        {"Git Push", c.gitShown, c.pullPush},
        {"Add command", true, c.add},
        {"Mở menu", true, true},
    };
    for (const Control& control : controls) {
      SCOPED_TRACE(control.tooltip);
      GtkWidget* button = buttonWithTooltip(root(), control.tooltip);
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(mapped(button), control.shown);
      if (control.shown) {
        EXPECT_EQ(sensitive(button), control.enabled);
      }
    }

    GtkWidget* pane = findOne(
        root(), GTK_TYPE_STACK, [](GtkWidget* s) { return hasClass(s, "command-pane"); },
        "command pane");
    ASSERT_NE(pane, nullptr);
    GtkWidget* shown = gtk_stack_get_visible_child(GTK_STACK(pane));
    ASSERT_NE(shown, nullptr);
    switch (c.pane) {
      case Pane::spinner: {
        ASSERT_TRUE(GTK_IS_SPINNER(shown));
        gboolean active = FALSE;
        g_object_get(shown, "active", &active, nullptr);
        EXPECT_TRUE(active);
        break;
      }
      case Pane::text: {
        // The pane's text comes first, before its reason and buttons.
        const auto labels = findAll(shown, GTK_TYPE_LABEL);
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labelText(labels.front()), c.paneText);
        break;
      }
      case Pane::list: {
        ASSERT_TRUE(findAll(shown, GTK_TYPE_LIST_BOX).size() == 1u);
        std::vector<std::string> titles;
        for (GtkWidget* l : findAll(shown, GTK_TYPE_LABEL)) {
          if (hasClass(l, "command-title")) titles.push_back(labelText(l));
        }
        EXPECT_EQ(titles, (std::vector<std::string>{"Build", "Lines"}));
        break;
      }
    }

    EXPECT_EQ(selectedIndex(_view->historyList()), c.highlighted);
  }
}

TEST_F(ViewStates, CommandRowsShowNameAndTheWholeCommandLine) {
  render(openFile(idle()));
  std::vector<std::string> lines;
  for (GtkWidget* l : findAll(GTK_WIDGET(_view->commandList()), GTK_TYPE_LABEL)) {
    if (hasClass(l, "command-line")) lines.push_back(labelText(l));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"make all", "echo one\necho two"}));
  EXPECT_EQ(findAll(GTK_WIDGET(_view->commandList()), GTK_TYPE_BUTTON,
                    [](GtkWidget* b) { return tooltipOf(b) == "Delete command"; })
                .size(),
            2u);
}

TEST_F(ViewStates, UpdateStripShowsTheOfferAndIsDisabledWhileUpdating) {
  struct Case {
    const char* what;
    std::optional<UpdateOffer> offer;
    bool inProgress;
    bool shown;
    std::string text;
    bool enabled;
  };
  const UpdateOffer offer{.filename = "kicklet-2.0.1.zip", .kind = "update", .label = "2.0.1"};
  const Case cases[] = {
      {"no offer", std::nullopt, false, false, "", false},
      {"offer", offer, false, true, "Có bản cập nhật 2.0.1", true},
      {"updating", offer, true, true, "Đang tải bản cập nhật…", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KickletViewInputs in = openFile(idle());
    in.updateOffer = c.offer;
    in.updateInProgress = c.inProgress;
    std::vector<UpdateOffer>& installs = _host.recorded.installs;
    installs.clear();
    render(in);
    GtkWidget* button = findOne(
        root(), GTK_TYPE_BUTTON, [](GtkWidget* b) { return hasClass(b, "update-button"); },
        "update button");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(mapped(button), c.shown);
    if (!c.shown) continue;
    const char* label = gtk_button_get_label(GTK_BUTTON(button));
    EXPECT_EQ(std::string(label != nullptr ? label : ""), c.text);
    EXPECT_EQ(sensitive(button), c.enabled);
    if (c.enabled) {
      gtk_button_clicked(GTK_BUTTON(button));
      ASSERT_EQ(installs.size(), 1u);
      EXPECT_EQ(installs[0].label, "2.0.1");
      EXPECT_EQ(installs[0].filename, "kicklet-2.0.1.zip");
    }
  }
}

TEST_F(ViewStates, ControlsCallTheirCallbacksWithTheirValues) {
  std::vector<std::string>& calls = _host.recorded.calls;
  auto inputs = [](bool loading) {
    KickletViewInputs in = withGit(openFile(idle()));
    in.loading = loading;
    return in;
  };
  render(inputs(false));
  for (const char* tooltip :
       {"Mở thư mục chứa tệp .kxl", "Git Pull", "Git Push", "Git Check All"}) {
    gtk_button_clicked(GTK_BUTTON(buttonWithTooltip(root(), tooltip)));
  }
  gtk_widget_activate(rowAt(_view->historyList(), 0));
  gtk_widget_activate(rowAt(_view->commandList(), 1));
  testing::drain();
  EXPECT_EQ(calls, (std::vector<std::string>{"folder /projects/beta/b.kxl", "pull", "push",
                                             "check all", "open /projects/alpha/a.kxl",
                                             "run Lines: echo one\necho two"}));
  // The click does not move the highlight: it stays on the open file.
  EXPECT_EQ(selectedIndex(_view->historyList()), 1);

  calls.clear();
  render(inputs(true));
  gtk_widget_activate(rowAt(_view->historyList(), 0));
  testing::drain();
  EXPECT_TRUE(calls.empty()) << "history rows ignore clicks while loading";
}

TEST_F(ViewStates, LongListsBuildRowsAsTheyScrollIntoView) {
  KickletViewInputs in = idle();
  for (int i = 0; i < 150; ++i) {
    const std::string n = std::to_string(i);
    in.history.push_back({std::nullopt, "Project " + n, "/p/" + n + ".kxl"});
    in.commands.push_back({"Command " + n, "echo " + n});
  }
  in.title = "Many";
  in.configPath = "/p/120.kxl";
  render(in);
  for (GtkListBox* list : {_view->historyList(), _view->commandList()}) {
    auto rows = [list] { return static_cast<int>(gtk::children(GTK_WIDGET(list)).size()); };
    EXPECT_LT(rows(), 150) << "rows are built only when they come into view";
    GtkWidget* scroller = gtk_widget_get_parent(gtk_widget_get_parent(GTK_WIDGET(list)));
    ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(scroller));
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
    ASSERT_TRUE(testing::runUntil([&] {
      gtk_adjustment_set_value(adjustment, gtk_adjustment_get_upper(adjustment) -
                                               gtk_adjustment_get_page_size(adjustment));
      return rows() == 150;
    })) << "scrolling to the end builds the rest, built "
        << rows();
    GtkWidget* last = gtk::children(GTK_WIDGET(list)).back();
    ASSERT_TRUE(GTK_IS_LIST_BOX_ROW(last));
    EXPECT_EQ(gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(last)), 149);
  }
  // The open file's row is highlighted although it was built late.
  ASSERT_NE(gtk_list_box_get_selected_row(_view->historyList()), nullptr);
  EXPECT_EQ(selectedIndex(_view->historyList()), 120);
  std::vector<std::string> lastTitles;
  for (GtkWidget* l : findAll(rowAt(_view->commandList(), 149), GTK_TYPE_LABEL)) {
    lastTitles.push_back(labelText(l));
  }
  EXPECT_EQ(lastTitles, (std::vector<std::string>{"Command 149", "echo 149"}));
}

TEST_F(ViewStates, WarningLineShowsAboveTheHistory) {
  KickletViewInputs in = openFile(idle());
  in.warningText = "Could not remember this .kxl file.";
  render(in);
  GtkWidget* warning = findOne(
      root(), GTK_TYPE_LABEL, [](GtkWidget* l) { return hasClass(l, "warning-line"); },
      "warning line");
  ASSERT_NE(warning, nullptr);
  EXPECT_TRUE(mapped(warning));
  EXPECT_EQ(labelText(warning), "Could not remember this .kxl file.");
  in.warningText.reset();
  render(in);
  EXPECT_FALSE(mapped(warning));
}

}  // namespace
}  // namespace kicklet

namespace kicklet {
namespace {

using testing::ViewTest;

class ViewFiles : public ViewTest {
 protected:
  std::vector<std::string>& calls = _host.recorded.calls;
  // A key press as the window receives it.
  bool press(guint keyval, guint state) {
    GdkEventKey event{};
    event.type = GDK_KEY_PRESS;
    event.keyval = keyval;
    event.state = state;
    return KickletViewPrivate::_handleKey(*_view, &event);
  }
  // The shown toplevel of `type`, or none.
  static GtkWidget* shownToplevel(GType type) {
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr && found == nullptr; l = l->next) {
      auto* w = GTK_WIDGET(l->data);
      if (G_TYPE_CHECK_INSTANCE_TYPE(w, type) && gtk_widget_get_visible(w)) found = w;
    }
    g_list_free(toplevels);
    return found;
  }
  static GtkWidget* chooser() { return shownToplevel(GTK_TYPE_FILE_CHOOSER_DIALOG); }
  static std::string titleOf(GtkWidget* window) {
    const char* title = gtk_window_get_title(GTK_WINDOW(window));
    return title != nullptr ? title : "";
  }
  static std::string folderOf(GtkWidget* chooser) {
    g_autofree char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
    return folder != nullptr ? folder : "";
  }
  static std::string fileOf(GtkWidget* chooser) {
    g_autofree char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    return file != nullptr ? file : "";
  }
};

TEST_F(ViewFiles, ChoosersStartInTheOpenFilesFolderAndHandOnTheChoice) {
  g_autofree char* folder = g_dir_make_tmp("kicklet-view-XXXXXX", nullptr);
  ASSERT_NE(folder, nullptr);
  const std::string dir = folder;
  KickletViewInputs in = openFile(idle());
  in.configPath = dir + "/a.kxl";
  render(in);

  EXPECT_TRUE(press(GDK_KEY_o, GDK_CONTROL_MASK));
  testing::drain();
  GtkWidget* open = chooser();
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(titleOf(open), "Mở tệp .kxl");
  EXPECT_EQ(folderOf(open), dir);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(open));
  ASSERT_NE(filter, nullptr);
  const char* filterName = gtk_file_filter_get_name(filter);
  EXPECT_EQ(std::string(filterName != nullptr ? filterName : ""), "Tệp .kxl");
  const std::string chosen = dir + "/b.kxl";
  g_file_set_contents(chosen.c_str(), "{}", -1, nullptr);
  // The chooser loads its folder in the background before it can select the file.
  for (int i = 0; i < 200 && fileOf(open) != chosen; ++i) {
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(open), chosen.c_str());
    testing::drain();
    g_usleep(10000);
  }
  gtk_dialog_response(GTK_DIALOG(open), GTK_RESPONSE_ACCEPT);
  testing::drain();

  EXPECT_TRUE(press(GDK_KEY_n, GDK_CONTROL_MASK));
  testing::drain();
  GtkWidget* create = chooser();
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(titleOf(create), "Tạo tệp .kxl");
  EXPECT_EQ(folderOf(create), dir);
  // Writing and opening the new file is the end-to-end test's: the save chooser checks its
  // name field before it answers.
  gtk_dialog_response(GTK_DIALOG(create), GTK_RESPONSE_CANCEL);
  testing::drain();
  EXPECT_EQ(calls, (std::vector<std::string>{"open " + dir + "/b.kxl remember"}));
  unlink(chosen.c_str());
  rmdir(folder);
}

TEST_F(ViewFiles, ADropOpensTheFirstLaunchFile) {
  render(openFile(idle()));
  EXPECT_FALSE(KickletViewPrivate::_openDropped(*_view, {"file:///x/readme.txt"}));
  EXPECT_TRUE(
      KickletViewPrivate::_openDropped(*_view, {"file:///x/readme.txt", "file:///x/My%20App.KXL"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"open /x/My App.KXL remember"}));
  KickletViewInputs busy = openFile(idle());
  busy.loading = true;
  render(busy);
  EXPECT_FALSE(KickletViewPrivate::_openDropped(*_view, {"file:///x/a.kxl"}))
      << "no opening while busy";
}

TEST_F(ViewFiles, CommandRowsRunByNameHoweverTheyAreStarted) {
  KickletViewInputs in = openFile(idle());
  render(in);
  gtk_widget_activate(rowAt(_view->commandList(), 1));  // a click or Enter
  EXPECT_TRUE(press(GDK_KEY_1, GDK_CONTROL_MASK));
  in.enabledSettings.insert(AppSetting::confirmRun);
  render(in);
  gtk_widget_activate(rowAt(_view->commandList(), 0));
  testing::drain();
  const std::vector<GtkWidget*> dialogs = testing::shownDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  gtk_button_clicked(GTK_BUTTON(findOne(
      dialogs[0], GTK_TYPE_BUTTON,
      [](GtkWidget* b) {
        const char* label = gtk_button_get_label(GTK_BUTTON(b));
        return label != nullptr && std::string(label) == "Chạy";
      },
      "Chạy")));
  testing::drain();
  EXPECT_EQ(calls, (std::vector<std::string>{"run Lines: echo one\necho two", "run Build: make all",
                                             "run Build: make all"}));
}

TEST_F(ViewFiles, RecentRunsOpenFromTheMenuForTheOpenFile) {
  GtkWidget* button = findOne(root(), GTK_TYPE_MENU_BUTTON, {}, "the menu button");
  ASSERT_NE(button, nullptr);
  GtkWidget* menu = GTK_WIDGET(gtk_menu_button_get_popup(GTK_MENU_BUTTON(button)));
  std::vector<std::string> labels;
  GtkWidget* item = nullptr;
  for (GtkWidget* child : gtk::children(menu)) {
    if (GTK_IS_SEPARATOR_MENU_ITEM(child)) continue;
    labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(child)));
    if (labels.back() == "Lần chạy gần đây") item = child;
  }
  // Beside the file entries; the settings and information entries keep their order.
  EXPECT_EQ(labels, (std::vector<std::string>{"Mở tệp .kxl…", "Tạo tệp .kxl…", "Thêm từ dự án…",
                                              "Lần chạy gần đây", "Cài đặt", "Thông tin"}));
  ASSERT_NE(item, nullptr);
  render(idle());
  EXPECT_FALSE(sensitive(item)) << "no launch file open";
  KickletViewInputs opening = openFile(idle());
  render(opening);
  EXPECT_TRUE(sensitive(item));

  RunRecord run;
  run.id = 5;
  run.kickletPath = *opening.configPath;
  run.commandName = "Build";
  run.commandLine = "make all";
  run.exitCode = 2;
  _host.recentRuns = {run};
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
  ASSERT_EQ(_host.pages.size(), 1u);
  auto* page = dynamic_cast<RecentRunsPage*>(_host.pages[0].get());
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(testing::runUntil([&] { return page->runs() == _host.recentRuns; }));
}

// A command's description is its row's tooltip and a key of the wrong type a named mark; the
// focused row moves with Alt+Up and Alt+Down, its menu moves and duplicates it, and the
// project's tasks are offered from the keys, the menu and the pane of a file without commands.
TEST_F(ViewFiles, RicherCommandsShowTheirKeysAndMoveDuplicateOrAddFromTheProject) {
  KickletViewInputs in = openFile(idle());
  in.commands[0].options.description = "Builds everything";
  const std::string reason = "\"cwd\" phải là đường dẫn của một thư mục.";
  in.commands[1].options.problems = {reason};
  render(in);
  EXPECT_EQ(tooltipOf(rowAt(_view->commandList(), 0)), "Builds everything");
  EXPECT_EQ(findAll(rowAt(_view->commandList(), 0), GTK_TYPE_WIDGET,
                    [&](GtkWidget* w) { return tooltipOf(w) == reason; })
                .size(),
            0u);
  const auto marks = findAll(rowAt(_view->commandList(), 1), GTK_TYPE_WIDGET,
                             [&](GtkWidget* w) { return tooltipOf(w) == reason; });
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(atk_object_get_name(gtk_widget_get_accessible(marks[0])), reason);

  EXPECT_FALSE(press(GDK_KEY_Up, GDK_MOD1_MASK)) << "no row focused: Alt+Up is not ours";
  gtk_widget_grab_focus(rowAt(_view->commandList(), 1));
  EXPECT_TRUE(press(GDK_KEY_Up, GDK_MOD1_MASK));
  gtk_widget_grab_focus(rowAt(_view->commandList(), 0));
  EXPECT_TRUE(press(GDK_KEY_Down, GDK_MOD1_MASK));
  EXPECT_TRUE(press(GDK_KEY_N, GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  testing::drain();
  EXPECT_EQ(calls, (std::vector<std::string>{"up Lines: echo one\necho two", "down Build: make all",
                                             "add from project"}));

  // The moved row keeps the focus in its new place once the page shows the change.
  calls.clear();
  gtk_widget_grab_focus(rowAt(_view->commandList(), 1));
  EXPECT_TRUE(press(GDK_KEY_Up, GDK_MOD1_MASK));
  std::swap(in.commands[0], in.commands[1]);
  render(in);
  testing::drain();
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(_window.get())), rowAt(_view->commandList(), 0));

  KickletViewInputs empty = openFile(idle());
  empty.commands.clear();
  render(empty);
  GtkWidget* fromProject = findOne(
      root(), GTK_TYPE_BUTTON,
      [](GtkWidget* b) { return gtk_widget_get_mapped(b) && tooltipOf(b) == "Ctrl+Shift+N"; },
      "the pane's Thêm từ dự án…");
  ASSERT_NE(fromProject, nullptr);
  calls.clear();
  gtk_button_clicked(GTK_BUTTON(fromProject));
  EXPECT_EQ(calls, (std::vector<std::string>{"add from project"}));
  render(idle());
  EXPECT_FALSE(gtk_widget_get_mapped(fromProject)) << "no file open: nothing to add to";
}

TEST_F(ViewFiles, FilterKeysAndTitle) {
  render(openFile(idle()));
  EXPECT_EQ(windowTitle(), "Demo - Kicklet");
  gtk_entry_set_text(GTK_ENTRY(_view->filterEntry()), "ECHO two");
  testing::drain();
  EXPECT_EQ(_view->shownCommands(), (std::vector<std::size_t>{1}));
  EXPECT_EQ(gtk::children(GTK_WIDGET(_view->commandList())).size(), 1u);
  // Ctrl+1 is the first row shown.
  EXPECT_TRUE(press(GDK_KEY_1, GDK_CONTROL_MASK));
  EXPECT_TRUE(press(GDK_KEY_2, GDK_CONTROL_MASK));  // no second row: nothing runs
  EXPECT_EQ(calls, (std::vector<std::string>{"run Lines: echo one\necho two"}));
  gtk_entry_set_text(GTK_ENTRY(_view->filterEntry()), "");
  testing::drain();
  EXPECT_EQ(_view->shownCommands(), (std::vector<std::size_t>{0, 1}));
  EXPECT_FALSE(press(GDK_KEY_Delete, 0)) << "Delete outside a command row is not ours";
  EXPECT_FALSE(press(GDK_KEY_x, GDK_CONTROL_MASK));

  KickletViewInputs none = idle();
  render(none);
  EXPECT_EQ(windowTitle(), "Kicklet");

  EXPECT_TRUE(press(GDK_KEY_question, GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  testing::drain();
  EXPECT_NE(shownToplevel(GTK_TYPE_SHORTCUTS_WINDOW), nullptr);
}

// The shortcuts window lists the window's keys with their words, and every key it lists but
// Return (a row's own activation) is bound on the view's window.
TEST_F(ViewFiles, TheShortcutsWindowListsTheKeysTheWindowTakes) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"<Ctrl>o", "Mở tệp .kxl…"},
      {"<Ctrl>n", "Tạo tệp .kxl…"},
      {"<Ctrl>1 <Ctrl>9", "Chạy lệnh thứ 1 đến 9"},
      {"Return", "Chạy lệnh đang chọn"},
      {"<Ctrl>r", "Chạy lại lệnh vừa chạy"},
      {"F6", "Chuyển giữa danh sách lệnh và bảng lệnh đang chạy"},
      {"<Ctrl>f", "Lọc lệnh theo tên hoặc dòng lệnh"},
      {"<Ctrl>e", "Sửa lệnh đang chọn"},
      {"Delete", "Xóa lệnh đang chọn"},
      {"<Alt>Up", "Đưa lệnh đang chọn lên"},
      {"<Alt>Down", "Đưa lệnh đang chọn xuống"},
      {"<Ctrl><Shift>n", "Thêm từ dự án…"},
      {"F5", "Git Check All"},
      {"<Ctrl>comma", "Cài đặt"},
      {"<Ctrl>question", "Phím tắt"},
      {"<Ctrl>q", "Đóng cửa sổ"},
  };
  render(openFile(idle()));
  EXPECT_TRUE(press(GDK_KEY_question, GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  testing::drain();
  GtkWidget* shortcuts = shownToplevel(GTK_TYPE_SHORTCUTS_WINDOW);
  ASSERT_NE(shortcuts, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(shortcuts)), GTK_WINDOW(_window.get()));
  std::vector<std::pair<std::string, std::string>> shown;
  // The window's search page holds copies; the section holds the list as shown.
  const auto inSection = [](GtkWidget* w) {
    return gtk_widget_get_ancestor(w, GTK_TYPE_SHORTCUTS_SECTION) != nullptr;
  };
  for (GtkWidget* shortcut : findAll(shortcuts, GTK_TYPE_SHORTCUTS_SHORTCUT, inSection)) {
    g_autofree char* accelerator = nullptr;
    g_autofree char* title = nullptr;
    g_object_get(shortcut, "accelerator", &accelerator, "title", &title, nullptr);
    shown.emplace_back(accelerator != nullptr ? accelerator : "", title != nullptr ? title : "");
  }
  EXPECT_EQ(shown, expected);

  GSList* groups = gtk_accel_groups_from_object(G_OBJECT(_window.get()));
  for (const auto& [accelerators, title] : shown) {
    if (accelerators == "Return") continue;
    g_auto(GStrv) keys = g_strsplit(accelerators.c_str(), " ", -1);
    for (char** key = keys; *key != nullptr; ++key) {
      SCOPED_TRACE(*key);
      guint keyval = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(*key, &keyval, &mods);
      ASSERT_NE(keyval, 0u);
      guint bound = 0;
      for (GSList* g = groups; g != nullptr; g = g->next) {
        guint entries = 0;
        gtk_accel_group_query(GTK_ACCEL_GROUP(g->data), keyval, mods, &entries);
        bound += entries;
      }
      EXPECT_EQ(bound, 1u);
    }
  }
  gtk_widget_destroy(shortcuts);
}

TEST_F(ViewFiles, UnderAHeaderBarTheTitleStaysKickletWithTheProjectBelow) {
  // The host's window where it has a header bar: the view moves into one.
  gtk::Owned<> framed(testing::newWindow(1000, 700));
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), "Kicklet");
  gtk_window_set_titlebar(GTK_WINDOW(framed.get()), bar);
  const auto moveView = [&](GtkWidget* to) {
    GtkWidget* view = root();
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(view)), view);
    gtk_container_add(GTK_CONTAINER(to), view);
    g_object_unref(view);
  };
  moveView(framed);
  gtk_widget_show_all(framed);
  const struct {
    const char* what;
    KickletViewInputs inputs;
    const char* subtitle;  // none without a project
  } cases[] = {
      {"a project open", openFile(idle()), "Demo"},
      {"nothing open", idle(), nullptr},
      {"another project",
       [] {
         KickletViewInputs in = openFile(idle());
         in.title = "Web";
         return in;
       }(),
       "Web"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    render(c.inputs);
    EXPECT_STREQ(gtk_header_bar_get_title(GTK_HEADER_BAR(bar)), "Kicklet");
    EXPECT_STREQ(gtk_header_bar_get_subtitle(GTK_HEADER_BAR(bar)), c.subtitle);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(framed.get())), "Kicklet");
  }
  // Back in a window without a header bar, the window's own title names the project.
  moveView(_window);
  render(openFile(idle()));
  EXPECT_EQ(windowTitle(), "Demo - Kicklet");
}

class ViewLayout : public testing::ViewTest {
 protected:
  static GtkAdjustment* scrollOf(GtkListBox* list) {
    GtkWidget* scroller = gtk_widget_get_parent(gtk_widget_get_parent(GTK_WIDGET(list)));
    return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
  }
  // The index of the row at the top of the visible part of `list`.
  static int topRow(GtkListBox* list) {
    GtkListBoxRow* row = gtk_list_box_get_row_at_y(
        list, static_cast<int>(gtk_adjustment_get_value(scrollOf(list))) + 1);
    return row != nullptr ? gtk_list_box_row_get_index(row) : -1;
  }
};

// Every text a person or a file can make long, long and unbroken.
KickletViewInputs longTexts(std::size_t length, bool failed) {
  const std::string word(length, 'W');
  KickletViewInputs in = withGit(idle());
  in.title = word;
  in.history = {{std::nullopt, word, "/" + word + ".kxl"}, kHistory[0]};
  in.configPath = in.history[0].path;
  in.commands = {{word, "echo " + word}, {"Build", word}};
  in.warningText = "Could not remember " + word;
  if (failed) in.errorText = "Could not read " + word;
  in.updateOffer = UpdateOffer{.filename = "k.zip", .kind = "update", .label = word};
  return in;
}

int naturalWidth(GtkWidget* widget) {
  int minimum = 0;
  int natural = 0;
  gtk_widget_get_preferred_width(widget, &minimum, &natural);
  return natural;
}

TEST_F(ViewLayout, GitCheckAllStandsThirtyPixelsAfterTheTitle) {
  for (const char* title : {"Demo", "A somewhat longer project name"}) {
    SCOPED_TRACE(title);
    KickletViewInputs in = withGit(openFile(idle()));
    in.title = title;
    render(in);
    GtkWidget* titleLabel = testing::findOne(
        root(), GTK_TYPE_LABEL, [](GtkWidget* l) { return hasClass(l, "page-title"); }, "title");
    GtkWidget* checkAll = buttonWithTooltip(root(), "Git Check All");
    ASSERT_TRUE(titleLabel != nullptr && mapped(titleLabel) && mapped(checkAll));
    int titleX = 0;
    int buttonX = 0;
    int y = 0;
    gtk_widget_translate_coordinates(titleLabel, _window, 0, 0, &titleX, &y);
    gtk_widget_translate_coordinates(checkAll, _window, 0, 0, &buttonX, &y);
    // The title label is as wide as its text: its allocation ends where the text does.
    int textWidth = 0;
    pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(titleLabel)), &textWidth, nullptr);
    EXPECT_EQ(gtk_widget_get_allocated_width(titleLabel), textWidth);
    EXPECT_EQ(buttonX - (titleX + gtk_widget_get_allocated_width(titleLabel)), 30);
  }
}

TEST_F(ViewLayout, LongTextsNeverWidenTheWindow) {
  for (const bool failed : {false, true}) {
    SCOPED_TRACE(failed ? "error pane" : "command list");
    render(longTexts(3, failed));
    const int shortNatural = naturalWidth(root());
    const int shortWindow = naturalWidth(_window);
    render(longTexts(300, failed));
    EXPECT_EQ(naturalWidth(root()), shortNatural);
    EXPECT_EQ(naturalWidth(_window), shortWindow);
  }
}

TEST_F(ViewLayout, ToolbarStaysInTheWindowAtItsSmallestSize) {
  render(longTexts(300, false));
  gtk_window_resize(GTK_WINDOW(_window.get()), 200, 200);
  int minimum = 0;
  gtk_widget_get_preferred_width(_window, &minimum, nullptr);
  ASSERT_TRUE(testing::runUntil([&] {
    return gtk_widget_get_allocated_width(_window) <= std::max(minimum, 200);
  })) << "the window is "
      << gtk_widget_get_allocated_width(_window) << " wide";
  EXPECT_LT(minimum, 600) << "no text sets the window's smallest width";
  const int width = gtk_widget_get_allocated_width(_window);
  for (const char* tooltip : {"Git Check All", "Mở thư mục chứa tệp .kxl", "Git Pull", "Git Push",
                              "Add command", "Mở menu"}) {
    SCOPED_TRACE(tooltip);
    GtkWidget* button = buttonWithTooltip(root(), tooltip);
    ASSERT_TRUE(mapped(button));
    int x = 0;
    int y = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(button, _window, 0, 0, &x, &y));
    EXPECT_GE(x, 0);
    EXPECT_LE(x + gtk_widget_get_allocated_width(button), width);
    EXPECT_GT(gtk_widget_get_allocated_width(button), 0);
  }
}

// The first frame does not wait for the icon theme: the toolbar's icons come in the next
// frame, into images that already had the icons' size.
TEST_F(ViewLayout, ToolbarIconsArriveAfterTheFirstFrameWithoutMovingAnything) {
  struct Icon {
    const char* tooltip;
    const char* name;
    GtkWidget* image = nullptr;
    GtkAllocation atFirstFrame{};
    GtkImageType typeAtFirstFrame = GTK_IMAGE_EMPTY;
  };
  std::vector<Icon> icons = {{"Mở thư mục chứa tệp .kxl", "folder-open-symbolic"},
                             {"Add command", "list-add-symbolic"},
                             {"Mở menu", "view-more-symbolic"}};
  for (Icon& icon : icons) {
    icon.image = gtk_button_get_image(GTK_BUTTON(buttonWithTooltip(root(), icon.tooltip)));
    ASSERT_NE(icon.image, nullptr) << icon.tooltip;
  }
  bool drawn = false;
  auto firstFrame = gtk::connect(
      _window, "draw",
      [&](cairo_t*) -> gboolean {
        if (drawn) return FALSE;
        drawn = true;
        for (Icon& icon : icons) {
          gtk_widget_get_allocation(gtk_widget_get_parent(icon.image), &icon.atFirstFrame);
          icon.typeAtFirstFrame = gtk_image_get_storage_type(GTK_IMAGE(icon.image));
        }
        return FALSE;
      },
      true);
  ASSERT_TRUE(testing::runUntil([&] {
    for (const Icon& icon : icons) {
      if (gtk_image_get_storage_type(GTK_IMAGE(icon.image)) != GTK_IMAGE_ICON_NAME) return false;
    }
    return drawn;
  })) << "the toolbar icons never arrived";
  gtk_container_check_resize(GTK_CONTAINER(_window.get()));
  for (const Icon& icon : icons) {
    SCOPED_TRACE(icon.tooltip);
    EXPECT_EQ(icon.typeAtFirstFrame, GTK_IMAGE_EMPTY);
    const gchar* name = nullptr;
    gtk_image_get_icon_name(GTK_IMAGE(icon.image), &name, nullptr);
    EXPECT_STREQ(name, icon.name);
    GtkAllocation now;
    gtk_widget_get_allocation(gtk_widget_get_parent(icon.image), &now);
    EXPECT_EQ(now.x, icon.atFirstFrame.x);
    EXPECT_EQ(now.y, icon.atFirstFrame.y);
    EXPECT_EQ(now.width, icon.atFirstFrame.width);
    EXPECT_EQ(now.height, icon.atFirstFrame.height);
  }
}

TEST_F(ViewLayout, HistoryKeepsItsWidthWithAWarning) {
  GtkWidget* side = findOne(
      root(), GTK_TYPE_BOX, [](GtkWidget* b) { return hasClass(b, "history-side"); },
      "history side");
  ASSERT_NE(side, nullptr);
  const std::optional<std::string> warnings[] = {
      std::nullopt, "Could not remember this .kxl file.",
      "Could not remember /a/very/long/path/" + std::string(200, 'x') + ".kxl"};
  for (const auto& warning : warnings) {
    SCOPED_TRACE(warning.value_or("no warning"));
    KickletViewInputs in = openFile(idle());
    in.warningText = warning;
    render(in);
    EXPECT_EQ(gtk_widget_get_allocated_width(side), 200);
  }
}

TEST_F(ViewLayout, WrappedCommandTextGainsNoHyphen) {
  KickletViewInputs in = openFile(idle());
  in.commands = {{std::string(120, 'z'), "echo " + std::string(400, 'z')}};
  render(in);
  std::vector<GtkWidget*> labels;
  for (GtkWidget* l : findAll(GTK_WIDGET(_view->commandList()), GTK_TYPE_LABEL)) {
    if (hasClass(l, "command-title") || hasClass(l, "command-line")) labels.push_back(l);
  }
  ASSERT_EQ(labels.size(), 2u);
  for (GtkWidget* label : labels) {
    SCOPED_TRACE(labelText(label).substr(0, 8));
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
    ASSERT_GT(pango_layout_get_line_count(layout), 1) << "the text wraps";
    const char* text = pango_layout_get_text(layout);
    for (GSList* l = pango_layout_get_lines_readonly(layout); l != nullptr; l = l->next) {
      const auto* line = static_cast<PangoLayoutLine*>(l->data);
      int glyphs = 0;
      for (GSList* r = line->runs; r != nullptr; r = r->next) {
        glyphs += static_cast<PangoGlyphItem*>(r->data)->glyphs->num_glyphs;
      }
      // One glyph a character: a hyphen at the break would be one more.
      EXPECT_EQ(glyphs, g_utf8_strlen(text + line->start_index, line->length));
    }
  }
}

TEST_F(ViewLayout, DeletingAFarRowKeepsTheScrollPosition) {
  KickletViewInputs in = openFile(idle());
  in.commands.clear();
  for (int i = 0; i < 500; ++i) {
    in.commands.push_back({"Command " + std::to_string(i), "echo " + std::to_string(i)});
  }
  render(in);
  GtkListBox* list = _view->commandList();
  GtkAdjustment* adjustment = scrollOf(list);
  // Laying out 500 rows under the sanitizers on a busy machine takes a while.
  ASSERT_TRUE(testing::runUntil(
      [&] {
        GtkListBoxRow* target = gtk_list_box_get_row_at_index(list, 470);
        if (target == nullptr) {
          gtk_adjustment_set_value(adjustment, gtk_adjustment_get_upper(adjustment));
          return false;
        }
        GtkAllocation box;
        gtk_widget_get_allocation(GTK_WIDGET(target), &box);
        if (box.y <= 0) return false;
        gtk_adjustment_set_value(adjustment, box.y);
        return topRow(list) == 470;
      },
      std::chrono::seconds(60)))
      << "scrolled to row 470, top row " << topRow(list);

  // The page's save: busy with the old list, then the new list and idle again at once.
  KickletViewInputs saving = in;
  saving.loading = true;
  render(saving);
  in.commands.erase(in.commands.begin() + 470);
  saving.commands = in.commands;
  _view->render(saving);
  _view->render(in);
  testing::runUntil([&] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(topRow(list), 470) << "the row after the deleted one is at the top";
}

// Keyboard use: every control on a screen takes the focus somewhere in its Tab cycle, and
// everything that takes the focus has a name for a screen reader to say.
std::string accessibleName(GtkWidget* widget) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(widget));
  return name != nullptr ? name : "";
}
std::string describe(GtkWidget* widget) {
  return std::string(G_OBJECT_TYPE_NAME(widget)) + " \"" + accessibleName(widget) +
         "\" tooltip \"" + tooltipOf(widget) + "\"";
}
bool isUsableControl(GtkWidget* widget) {
  if (!gtk_widget_is_drawable(widget) || !gtk_widget_is_sensitive(widget)) return false;
  if (GTK_IS_LIST_BOX_ROW(widget))
    return gtk_list_box_row_get_activatable(GTK_LIST_BOX_ROW(widget));
  return GTK_IS_BUTTON(widget) || GTK_IS_ENTRY(widget) || GTK_IS_SWITCH(widget) ||
         (GTK_IS_TEXT_VIEW(widget) && gtk_text_view_get_editable(GTK_TEXT_VIEW(widget)));
}
// The widgets that take the focus as Tab (or Shift+Tab) is pressed again and again, once
// round the cycle.
std::vector<GtkWidget*> tabCycle(GtkWidget* window, GtkDirectionType direction) {
  std::vector<GtkWidget*> cycle;
  for (int presses = 0; presses < 300; ++presses) {
    gtk_widget_child_focus(window, direction);
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    if (focus == nullptr) continue;  // past the last one, before wrapping round
    if (std::find(cycle.begin(), cycle.end(), focus) != cycle.end()) break;
    cycle.push_back(focus);
  }
  return cycle;
}
void expectReachableAndNamed(GtkWidget* window, GtkWidget* root) {
  const std::vector<GtkWidget*> controls = findAll(root, GTK_TYPE_WIDGET, isUsableControl);
  ASSERT_FALSE(controls.empty());
  // Tab goes in the order of the laid-out places, so a window just shown is laid out first;
  // and it moves on from a focused button only in the active window, as a person's key would.
  gtk_window_present(GTK_WINDOW(window));
  ASSERT_TRUE(testing::runUntil([&] {
    return gtk_window_has_toplevel_focus(GTK_WINDOW(window)) &&
           std::all_of(controls.begin(), controls.end(),
                       [](GtkWidget* c) { return gtk_widget_get_allocated_width(c) > 1; });
  }));
  for (const GtkDirectionType direction : {GTK_DIR_TAB_FORWARD, GTK_DIR_TAB_BACKWARD}) {
    SCOPED_TRACE(direction == GTK_DIR_TAB_FORWARD ? "Tab" : "Shift+Tab");
    const std::vector<GtkWidget*> cycle = tabCycle(window, direction);
    ASSERT_FALSE(cycle.empty()) << "Tab focuses nothing";
    for (GtkWidget* focused : cycle) {
      EXPECT_NE(accessibleName(focused), "") << describe(focused) << " takes the focus unnamed";
    }
    for (GtkWidget* control : controls) {
      EXPECT_NE(std::find(cycle.begin(), cycle.end(), control), cycle.end())
          << describe(control) << " cannot be reached";
      EXPECT_NE(accessibleName(control), "") << describe(control) << " has no accessible name";
    }
  }
}

// The information page for each kind of copy: a packaged one names its package manager in
// place of the update line; only the copy installed in the home folder offers to uninstall.
TEST(InformationPageTest, ShowsWhatThisCopyCanDo) {
  testing::startGtk();
  const struct {
    const char* what;
    Information information;
    const char* status;
    bool uninstall;
  } cases[] = {
      {"unpacked bundle", {.version = "1.0"}, "Chưa xác nhận có bản cập nhật.", false},
      {"installed copy",
       {.version = "1.0", .uninstallable = true},
       "Chưa xác nhận có bản cập nhật.",
       true},
      {"packaged copy", {.version = "1.0", .packaged = true}, "Cài từ gói hệ thống", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    struct Host : testing::RecordingHost {
      Information information;
      Task<Information> loadInformation() override { co_return information; }
    } host;
    host.information = c.information;
    InformationPage page(host, [](UpdateOffer) -> Task<> { co_return; });
    gtk::Owned<> window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_container_add(GTK_CONTAINER(window.get()), page.widget());
    gtk_widget_show_all(window);
    const auto shownLabels = [&] {
      std::vector<std::string> out;
      for (GtkWidget* l : findAll(page.widget(), GTK_TYPE_LABEL)) {
        if (gtk_widget_get_mapped(l) && !GTK_IS_BUTTON(gtk_widget_get_parent(l))) {
          out.push_back(labelText(l));
        }
      }
      return out;
    };
    ASSERT_TRUE(testing::runUntil([&] {
      const auto labels = shownLabels();
      return std::find(labels.begin(), labels.end(), c.status) != labels.end();
    }));
    EXPECT_EQ(shownLabels(),
              (std::vector<std::string>{"Thông tin", "Kicklet", "Phiên bản 1.0", c.status}));
    const auto uninstall = findAll(page.widget(), GTK_TYPE_BUTTON, [](GtkWidget* b) {
      return gtk_widget_get_mapped(b) && tooltipOf(b) == "Gỡ cài đặt Kicklet…";
    });
    ASSERT_EQ(uninstall.size(), c.uninstall ? 1u : 0u);
    if (c.uninstall) {
      gtk_button_clicked(GTK_BUTTON(uninstall.front()));
      EXPECT_EQ(host.recorded.calls, (std::vector<std::string>{"uninstall"}));
    }
  }
}

class KeyboardAudit : public testing::ViewTest {};

TEST_F(KeyboardAudit, EveryControlOfTheMainViewIsReachedWithTabAndNamed) {
  KickletViewInputs full = withGit(openFile(idle()));
  full.warningText = "Không đọc được lịch sử.";
  full.gitStatuses[kHistory[0].path] = GitStatus{.changes = 3, .incomingFiles = 2};
  full.gitStatuses[kHistory[1].path] = GitStatus{.error = "git fetch failed"};
  full.updateOffer =
      UpdateOffer{.filename = "kicklet-2.0.1.zip", .kind = "update", .label = "2.0.1"};
  KickletViewInputs nothingOpen = withGit(idle());
  nothingOpen.history = kHistory;
  KickletViewInputs failed = withGit(idle());
  failed.history = kHistory;
  failed.configPath = kHistory[0].path;
  failed.errorText = "Invalid .kxl file.";
  failed.errorReason = "Dòng 3, cột 14: thiếu dấu phẩy";
  const std::pair<const char*, KickletViewInputs> cases[] = {
      {"commands, Git indicators and an update offer", full},
      {"nothing open", nothingOpen},
      {"opening failed", failed},
  };
  for (const auto& [what, inputs] : cases) {
    SCOPED_TRACE(what);
    render(inputs);
    expectReachableAndNamed(_window, root());
  }
}

TEST_F(KeyboardAudit, PagesAndTheCommandDialogAreReachedWithTabAndNamed) {
  {
    SCOPED_TRACE("settings");
    SettingsPage page(_host, [](AppSetting, bool) {});
    gtk::Owned<> window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(GTK_WINDOW(window.get()), 600, 400);
    gtk_container_add(GTK_CONTAINER(window.get()), page.widget());
    gtk_widget_show_all(window);
    ASSERT_TRUE(testing::runUntil([&] {
      return gtk_widget_is_sensitive(GTK_WIDGET(page.switchFor(AppSetting::gitSupport)));
    }));
    expectReachableAndNamed(window, page.widget());
  }
  {
    SCOPED_TRACE("information with an update offer");
    struct OfferingHost : testing::RecordingHost {
      Task<Information> loadInformation() override {
        co_return Information{
            .version = "1.0.0",
            .offer = UpdateOffer{.filename = "k.zip", .kind = "update", .label = "2.0"}};
      }
    } host;
    InformationPage page(host, [](UpdateOffer) -> Task<> { co_return; });
    gtk::Owned<> window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(GTK_WINDOW(window.get()), 600, 400);
    gtk_container_add(GTK_CONTAINER(window.get()), page.widget());
    gtk_widget_show_all(window);
    GtkWidget* install = nullptr;
    ASSERT_TRUE(testing::runUntil([&] {
      const auto found = findAll(page.widget(), GTK_TYPE_BUTTON, [](GtkWidget* b) {
        return gtk_widget_get_mapped(b) && tooltipOf(b) == "Có bản cập nhật 2.0";
      });
      install = found.empty() ? nullptr : found.front();
      return install != nullptr;
    }));
    expectReachableAndNamed(window, page.widget());
  }
  {
    SCOPED_TRACE("command dialog, after the file changed on disk");
    KickletViewInputs in = openFile(idle());
    _host.recorded.saves = [](const PageActions::CommandSave&,
                              const std::function<void(PageActions::SaveReply)>&) {};
    render(in);
    gtk_button_clicked(GTK_BUTTON(buttonWithTooltip(root(), "Add command")));
    testing::drain();
    // The reload button shows only once the file changed under the dialog.
    in.changedOnDisk = true;
    render(in);
    const auto dialogs = testing::shownDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    expectReachableAndNamed(dialogs.front(), dialogs.front());
    EXPECT_EQ(findAll(dialogs.front(), GTK_TYPE_BUTTON,
                      [](GtkWidget* b) {
                        return gtk_widget_get_mapped(b) &&
                               gtk_button_get_label(GTK_BUTTON(b)) != nullptr &&
                               std::string(gtk_button_get_label(GTK_BUTTON(b))) == "Nạp lại và lưu";
                      })
                  .size(),
              1u);
  }
}

}  // namespace
}  // namespace kicklet
