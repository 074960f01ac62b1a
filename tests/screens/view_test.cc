#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "screens/kicklet_view_private.h"
#include "screens/view_fixture.h"
#include "screens/view_rules.h"

namespace kicklet {
namespace {

using testing::buttonWithTooltip;
using testing::findAll;
using testing::findOne;
using testing::hasClass;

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
    auto* title = findOne<Gtk::Label>(
        *view_, [](Gtk::Label& l) { return hasClass(l, "page-title"); }, "title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->get_text(), c.title);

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
      Gtk::Button* button = buttonWithTooltip(*view_, control.tooltip);
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->get_mapped(), control.shown);
      if (control.shown) {
        EXPECT_EQ(button->is_sensitive(), control.enabled);
      }
    }

    auto* pane = findOne<Gtk::Stack>(
        *view_, [](Gtk::Stack& s) { return hasClass(s, "command-pane"); }, "command pane");
    ASSERT_NE(pane, nullptr);
    Gtk::Widget* shown = pane->get_visible_child();
    ASSERT_NE(shown, nullptr);
    switch (c.pane) {
      case Pane::spinner: {
        auto* spinner = dynamic_cast<Gtk::Spinner*>(shown);
        ASSERT_NE(spinner, nullptr);
        EXPECT_TRUE(spinner->property_active().get_value());
        break;
      }
      case Pane::text: {
        // The pane's text comes first, before its reason and buttons.
        const auto labels = findAll<Gtk::Label>(*shown);
        ASSERT_FALSE(labels.empty());
        Gtk::Label* label = labels.front();
        EXPECT_EQ(label->get_text(), c.paneText);
        break;
      }
      case Pane::list: {
        ASSERT_TRUE(findAll<Gtk::ListBox>(*shown).size() == 1u);
        std::vector<std::string> titles;
        for (Gtk::Label* l : findAll<Gtk::Label>(*shown)) {
          if (hasClass(*l, "command-title")) titles.push_back(l->get_text());
        }
        EXPECT_EQ(titles, (std::vector<std::string>{"Build", "Lines"}));
        break;
      }
    }

    Gtk::ListBoxRow* selected = view_->historyList().get_selected_row();
    EXPECT_EQ(selected ? selected->get_index() : -1, c.highlighted);
  }
}

TEST_F(ViewStates, CommandRowsShowNameAndTheWholeCommandLine) {
  render(openFile(idle()));
  std::vector<std::string> lines;
  for (Gtk::Label* l : findAll<Gtk::Label>(view_->commandList())) {
    if (hasClass(*l, "command-line")) lines.push_back(l->get_text());
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"make all", "echo one\necho two"}));
  EXPECT_EQ(
      findAll<Gtk::Button>(view_->commandList(),
                           [](Gtk::Button& b) { return b.get_tooltip_text() == "Delete command"; })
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
    std::vector<UpdateOffer> installs;
    in.onInstallUpdate = [&installs](UpdateOffer o) -> Task<> {
      installs.push_back(o);
      co_return;
    };
    render(in);
    auto* button = findOne<Gtk::Button>(
        *view_, [](Gtk::Button& b) { return hasClass(b, "update-button"); }, "update button");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->get_mapped(), c.shown);
    if (!c.shown) continue;
    EXPECT_EQ(button->get_label(), c.text);
    EXPECT_EQ(button->is_sensitive(), c.enabled);
    if (c.enabled) {
      button->clicked();
      ASSERT_EQ(installs.size(), 1u);
      EXPECT_EQ(installs[0].label, "2.0.1");
      EXPECT_EQ(installs[0].filename, "kicklet-2.0.1.zip");
    }
  }
}

TEST_F(ViewStates, ControlsCallTheirCallbacksWithTheirValues) {
  std::vector<std::string> calls;
  auto inputs = [&calls](bool loading) {
    KickletViewInputs in = withGit(openFile(idle()));
    in.loading = loading;
    in.onOpenConfigFolder = [&calls](const std::string& p) { calls.push_back("folder " + p); };
    in.onGitPull = [&calls] { calls.push_back("pull"); };
    in.onGitPush = [&calls] { calls.push_back("push"); };
    in.onCheckAllGit = [&calls] { calls.push_back("check all"); };
    in.onOpenConfig = [&calls](const std::string& p, bool remember) {
      calls.push_back("open " + p + (remember ? " remember" : ""));
    };
    in.onRunCommand = [&calls](const std::string& c) { calls.push_back("run " + c); };
    return in;
  };
  render(inputs(false));
  for (const char* tooltip :
       {"Mở thư mục chứa tệp .kxl", "Git Pull", "Git Push", "Git Check All"}) {
    buttonWithTooltip(*view_, tooltip)->clicked();
  }
  view_->historyList().get_row_at_index(0)->activate();
  view_->commandList().get_row_at_index(1)->activate();
  testing::drain();
  EXPECT_EQ(calls,
            (std::vector<std::string>{"folder /projects/beta/b.kxl", "pull", "push", "check all",
                                      "open /projects/alpha/a.kxl", "run echo one\necho two"}));
  // The click does not move the highlight: it stays on the open file.
  EXPECT_EQ(view_->historyList().get_selected_row()->get_index(), 1);

  calls.clear();
  render(inputs(true));
  view_->historyList().get_row_at_index(0)->activate();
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
  for (Gtk::ListBox* list : {&view_->historyList(), &view_->commandList()}) {
    auto rows = [list] { return static_cast<int>(list->get_children().size()); };
    EXPECT_LT(rows(), 150) << "rows are built only when they come into view";
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(list->get_parent()->get_parent());
    ASSERT_NE(scroller, nullptr);
    auto adjustment = scroller->get_vadjustment();
    ASSERT_TRUE(testing::runUntil([&] {
      adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
      return rows() == 150;
    })) << "scrolling to the end builds the rest, built "
        << rows();
    auto* last = dynamic_cast<Gtk::ListBoxRow*>(list->get_children().back());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->get_index(), 149);
  }
  // The open file's row is highlighted although it was built late.
  ASSERT_NE(view_->historyList().get_selected_row(), nullptr);
  EXPECT_EQ(view_->historyList().get_selected_row()->get_index(), 120);
  std::vector<std::string> lastTitles;
  for (Gtk::Label* l : findAll<Gtk::Label>(*view_->commandList().get_row_at_index(149))) {
    lastTitles.push_back(l->get_text());
  }
  EXPECT_EQ(lastTitles, (std::vector<std::string>{"Command 149", "echo 149"}));
}

TEST_F(ViewStates, WarningLineShowsAboveTheHistory) {
  KickletViewInputs in = openFile(idle());
  in.warningText = "Could not remember this .kxl file.";
  render(in);
  auto* warning = findOne<Gtk::Label>(
      *view_, [](Gtk::Label& l) { return hasClass(l, "warning-line"); }, "warning line");
  ASSERT_NE(warning, nullptr);
  EXPECT_TRUE(warning->get_mapped());
  EXPECT_EQ(warning->get_text(), "Could not remember this .kxl file.");
  in.warningText.reset();
  render(in);
  EXPECT_FALSE(warning->get_mapped());
}

}  // namespace
}  // namespace kicklet

namespace kicklet {
namespace {

using testing::ViewTest;

class ViewFiles : public ViewTest {
 protected:
  std::vector<std::string> calls;
  KickletViewInputs recording(KickletViewInputs in) {
    in.onOpenConfig = [this](const std::string& p, bool remember) {
      calls.push_back("open " + p + (remember ? " remember" : ""));
    };
    in.onCreateConfig = [this](const std::string& p) { calls.push_back("create " + p); };
    in.onRunCommand = [this](const std::string& c) { calls.push_back("run " + c); };
    return in;
  }
  // A key press as the window receives it.
  bool press(guint keyval, guint state) {
    GdkEventKey event{};
    event.type = GDK_KEY_PRESS;
    event.keyval = keyval;
    event.state = state;
    return KickletViewPrivate::_handleKey(*view_, &event);
  }
  Gtk::FileChooserDialog* chooser() {
    for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
      if (auto* c = dynamic_cast<Gtk::FileChooserDialog*>(w); c && c->get_visible()) return c;
    }
    return nullptr;
  }
};

TEST_F(ViewFiles, ChoosersStartInTheOpenFilesFolderAndHandOnTheChoice) {
  g_autofree char* folder = g_dir_make_tmp("kicklet-view-XXXXXX", nullptr);
  ASSERT_NE(folder, nullptr);
  const std::string dir = folder;
  KickletViewInputs in = recording(openFile(idle()));
  in.configPath = dir + "/a.kxl";
  render(in);

  EXPECT_TRUE(press(GDK_KEY_o, GDK_CONTROL_MASK));
  testing::drain();
  Gtk::FileChooserDialog* open = chooser();
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->get_title(), "Mở tệp .kxl");
  EXPECT_EQ(open->get_current_folder(), dir);
  ASSERT_TRUE(open->get_filter());
  EXPECT_EQ(open->get_filter()->get_name(), "Tệp .kxl");
  const std::string chosen = dir + "/b.kxl";
  g_file_set_contents(chosen.c_str(), "{}", -1, nullptr);
  // The chooser loads its folder in the background before it can select the file.
  for (int i = 0; i < 200 && open->get_filename() != chosen; ++i) {
    open->set_filename(chosen);
    testing::drain();
    g_usleep(10000);
  }
  open->response(Gtk::RESPONSE_ACCEPT);
  testing::drain();

  EXPECT_TRUE(press(GDK_KEY_n, GDK_CONTROL_MASK));
  testing::drain();
  Gtk::FileChooserDialog* create = chooser();
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->get_title(), "Tạo tệp .kxl");
  EXPECT_EQ(create->get_current_folder(), dir);
  // Writing and opening the new file is the end-to-end test's: the save chooser checks its
  // name field before it answers.
  create->response(Gtk::RESPONSE_CANCEL);
  testing::drain();
  EXPECT_EQ(calls, (std::vector<std::string>{"open " + dir + "/b.kxl remember"}));
  unlink(chosen.c_str());
  rmdir(folder);
}

TEST_F(ViewFiles, ADropOpensTheFirstLaunchFile) {
  render(recording(openFile(idle())));
  EXPECT_FALSE(KickletViewPrivate::_openDropped(*view_, {"file:///x/readme.txt"}));
  EXPECT_TRUE(
      KickletViewPrivate::_openDropped(*view_, {"file:///x/readme.txt", "file:///x/My%20App.KXL"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"open /x/My App.KXL remember"}));
  KickletViewInputs busy = recording(openFile(idle()));
  busy.loading = true;
  render(busy);
  EXPECT_FALSE(KickletViewPrivate::_openDropped(*view_, {"file:///x/a.kxl"}))
      << "no opening while busy";
}

TEST_F(ViewFiles, FilterKeysAndTitle) {
  render(recording(openFile(idle())));
  EXPECT_EQ(window_->get_title(), "Demo");
  view_->filterEntry().set_text("ECHO two");
  testing::drain();
  EXPECT_EQ(view_->shownCommands(), (std::vector<std::size_t>{1}));
  EXPECT_EQ(view_->commandList().get_children().size(), 1u);
  // Ctrl+1 is the first row shown.
  EXPECT_TRUE(press(GDK_KEY_1, GDK_CONTROL_MASK));
  EXPECT_TRUE(press(GDK_KEY_2, GDK_CONTROL_MASK));  // no second row: nothing runs
  EXPECT_EQ(calls, (std::vector<std::string>{"run echo one\necho two"}));
  view_->filterEntry().set_text("");
  testing::drain();
  EXPECT_EQ(view_->shownCommands(), (std::vector<std::size_t>{0, 1}));
  EXPECT_FALSE(press(GDK_KEY_Delete, 0)) << "Delete outside a command row is not ours";
  EXPECT_FALSE(press(GDK_KEY_x, GDK_CONTROL_MASK));

  KickletViewInputs none = idle();
  render(none);
  EXPECT_EQ(window_->get_title(), "Kicklet");

  EXPECT_TRUE(press(GDK_KEY_question, GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  testing::drain();
  bool shortcutsShown = false;
  for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
    if (GTK_IS_SHORTCUTS_WINDOW(w->gobj()) && w->get_visible()) shortcutsShown = true;
  }
  EXPECT_TRUE(shortcutsShown);
}

}  // namespace
}  // namespace kicklet
