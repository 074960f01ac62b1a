#include "screens/dialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/kicklet_view_private.h"
#include "screens/view_fixture.h"

namespace kicklet {
namespace {

using testing::buttonWithTooltip;
using testing::findAll;
using testing::findOne;
using testing::hasClass;
using testing::shownDialogs;

class Dialogs : public testing::ViewTest {
 public:
  void SetUp() override {
    ViewTest::SetUp();
    inputs_.loading = false;
    inputs_.title = "Demo";
    inputs_.configPath = "/p/demo.kxl";
    inputs_.history = {{std::nullopt, "Demo", "/p/demo.kxl"}};
    inputs_.commands = {{"Build", "make all"}, {"Lines", "echo one\necho two"}};
    inputs_.onAddCommand = [this](const std::string& n, const std::string& c) {
      calls_.push_back("add " + n + "|" + c);
    };
    inputs_.onEditCommand = [this](std::size_t i, const std::string& n, const std::string& c) {
      calls_.push_back("edit " + std::to_string(i) + " " + n + "|" + c);
    };
    inputs_.onDeleteCommand = [this](std::size_t i) {
      calls_.push_back("delete " + std::to_string(i));
    };
    inputs_.onRunCommand = [this](const std::string& c) { calls_.push_back("run " + c); };
    inputs_.onRemoveHistory = [this](const std::string& p) { calls_.push_back("forget " + p); };
    render(inputs_);
  }

  // The one dialog on screen.
  Gtk::Dialog* dialog() {
    const auto dialogs = shownDialogs();
    EXPECT_EQ(dialogs.size(), 1u);
    return dialogs.size() == 1 ? dialogs.front() : nullptr;
  }
  void fill(Gtk::Dialog& d, const std::string& name, const std::string& command) {
    findOne<Gtk::Entry>(
        d, [](Gtk::Entry&) { return true; }, "name field")
        ->set_text(name);
    findOne<Gtk::TextView>(
        d, [](Gtk::TextView&) { return true; }, "command field")
        ->get_buffer()
        ->set_text(command);
  }
  // The messages shown under the two fields ("" when hidden).
  std::vector<std::string> fieldErrors(Gtk::Dialog& d) {
    std::vector<std::string> shown;
    for (Gtk::Label* l :
         findAll<Gtk::Label>(d, [](Gtk::Label& l) { return hasClass(l, "field-error"); })) {
      shown.push_back(l->get_mapped() ? l->get_text() : "");
    }
    return shown;
  }
  void press(Gtk::Dialog& d, int response) {
    d.response(response);
    testing::drain();
  }

  KickletViewInputs inputs_;
  std::vector<std::string> calls_;
};

TEST_F(Dialogs, CommandDialogChecksBothFieldsOnlyOnSave) {
  struct Case {
    const char* name;
    const char* command;
    std::vector<std::string> errors;  // under Name, under Command
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"", "ls", {"Enter a name.", ""}, {}},
      {" \t\u3000 ", "ls", {"Enter a name.", ""}, {}},
      {"Build", " \n\t ", {"", "Enter a command."}, {}},
      {"", "", {"Enter a name.", "Enter a command."}, {}},
      {"  Deploy app \n",
       "  make \\\n  deploy  \n",
       {"", ""},
       {"add Deploy app|  make \\\n  deploy  \n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string("|") + c.command);
    calls_.clear();
    buttonWithTooltip(*view_, "Add command")->clicked();
    testing::drain();
    Gtk::Dialog* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->get_title(), "Add command");
    EXPECT_TRUE(d->get_modal());
    EXPECT_EQ(fieldErrors(*d), (std::vector<std::string>{"", ""})) << "no check before Save";
    fill(*d, c.name, c.command);
    EXPECT_EQ(fieldErrors(*d), (std::vector<std::string>{"", ""})) << "no check while typing";
    press(*d, Gtk::RESPONSE_OK);
    EXPECT_EQ(calls_, c.calls);
    if (c.calls.empty()) {
      EXPECT_TRUE(d->get_visible()) << "a failed check keeps the dialog open";
      EXPECT_EQ(fieldErrors(*d), c.errors);
      press(*d, Gtk::RESPONSE_CANCEL);
      EXPECT_TRUE(calls_.empty());
    }
    EXPECT_TRUE(shownDialogs().empty());
  }
}

TEST_F(Dialogs, EditStartsFromTheRowAndReportsItsIndex) {
  KickletViewPrivate::_showCommandDialog(*view_, 1);
  testing::drain();
  Gtk::Dialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->get_title(), "Edit command");
  auto* name = findOne<Gtk::Entry>(
      *d, [](Gtk::Entry&) { return true; }, "name field");
  auto* command = findOne<Gtk::TextView>(
      *d, [](Gtk::TextView&) { return true; }, "command field");
  EXPECT_EQ(name->get_text(), "Lines");
  EXPECT_EQ(command->get_buffer()->get_text(), "echo one\necho two");
  EXPECT_EQ(d->get_focus(), name) << "the name field takes the focus";

  name->set_text("   ");
  press(*d, Gtk::RESPONSE_OK);
  EXPECT_EQ(fieldErrors(*d), (std::vector<std::string>{"Enter a name.", ""}));
  name->set_text(" Two lines ");
  press(*d, Gtk::RESPONSE_OK);
  EXPECT_EQ(calls_, (std::vector<std::string>{"edit 1 Two lines|echo one\necho two"}));
  EXPECT_TRUE(shownDialogs().empty());
}

// A right-button release at the middle of a row, as the view receives it.
GdkEvent* rightReleaseOn(Gtk::Widget& row) {
  GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
  event->button.window = GDK_WINDOW(g_object_ref(row.get_window()->gobj()));
  event->button.button = GDK_BUTTON_SECONDARY;
  event->button.x = row.get_allocation().get_x() + 10;
  event->button.y = row.get_allocation().get_y() + row.get_allocation().get_height() / 2.0;
  gdk_event_set_device(
      event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  return event;
}

// Picks the menu entry with this label from the context menu attached to `surface`.
bool chooseMenuEntry(Gtk::Widget& surface, const std::string& label,
                     std::vector<std::string>& labelsSeen) {
  for (GList* l = gtk_menu_get_for_attach_widget(surface.gobj()); l != nullptr; l = l->next) {
    Gtk::Menu* menu = Glib::wrap(GTK_MENU(l->data));
    if (!menu->get_visible()) continue;
    Gtk::MenuItem* chosen = nullptr;
    for (Gtk::Widget* child : menu->get_children()) {
      auto* item = dynamic_cast<Gtk::MenuItem*>(child);
      if (item == nullptr) continue;
      labelsSeen.push_back(item->get_label());
      if (item->get_label() == label) chosen = item;
    }
    if (chosen == nullptr) return false;
    chosen->activate();
    menu->popdown();
    testing::drain();
    return true;
  }
  return false;
}

TEST_F(Dialogs, ConfirmationsAskBeforeTheirCallback) {
  struct Case {
    const char* what;
    std::function<void(Dialogs&)> open;
    std::string title;
    std::string content;
    std::vector<std::string> buttons;
    std::string call;  // on the confirming button
  };
  const std::vector<Case> cases = {
      {"run with confirmation",
       [](Dialogs& t) { t.view_->commandList().get_row_at_index(1)->activate(); },
       "Bạn muốn chạy lệnh “Lines”?",
       "echo one\necho two",
       {"Hủy", "Chạy"},
       "run echo one\necho two"},
      {"delete a command",
       [](Dialogs& t) {
         findAll<Gtk::Button>(
             t.view_->commandList(),
             [](Gtk::Button& b) { return b.get_tooltip_text() == "Delete command"; })[1]
             ->clicked();
       },
       "Delete command?",
       "Lines",
       {"Cancel", "Delete"},
       "delete 1"},
      {"forget a history entry",
       [](Dialogs& t) {
         Gtk::ListBoxRow* row = t.view_->historyList().get_row_at_index(0);
         GdkEvent* event = rightReleaseOn(*row);
         KickletViewPrivate::_showHistoryMenu(*t.view_, event, t.inputs_.history[0]);
         gdk_event_free(event);
         testing::drain();
         std::vector<std::string> labels;
         ASSERT_TRUE(chooseMenuEntry(t.view_->historyList(), "Xóa", labels));
         EXPECT_EQ(labels, (std::vector<std::string>{"Xóa", "Mở Explorer"}));
       },
       "Xóa khỏi lịch sử?",
       "Mục “Demo” chỉ bị xóa khỏi lịch sử. Tệp .kxl vẫn được giữ nguyên.",
       {"Hủy", "OK"},
       "forget /p/demo.kxl"},
  };
  inputs_.enabledSettings.insert(AppSetting::confirmRun);
  render(inputs_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const int answer : {Gtk::RESPONSE_CANCEL, Gtk::RESPONSE_DELETE_EVENT, Gtk::RESPONSE_OK}) {
      calls_.clear();
      c.open(*this);
      testing::drain();
      Gtk::Dialog* d = dialog();
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->get_title(), c.title);
      EXPECT_TRUE(d->get_modal());
      EXPECT_NE(
          findAll<Gtk::Label>(*d, [&](Gtk::Label& l) { return l.get_text() == c.content; }).size(),
          0u);
      std::vector<std::string> buttons;
      for (Gtk::Button* b : findAll<Gtk::Button>(*d)) buttons.push_back(b->get_label());
      EXPECT_EQ(buttons, c.buttons);
      press(*d, answer);
      EXPECT_TRUE(shownDialogs().empty());
      EXPECT_EQ(calls_, answer == Gtk::RESPONSE_OK ? std::vector<std::string>{c.call}
                                                   : std::vector<std::string>{});
    }
  }
}

TEST_F(Dialogs, WithoutConfirmationAClickRunsAtOnce) {
  view_->commandList().get_row_at_index(0)->activate();
  testing::drain();
  EXPECT_TRUE(shownDialogs().empty());
  EXPECT_EQ(calls_, (std::vector<std::string>{"run make all"}));
}

// The texts of the buttons in a dialog's action area, and which one has the focus.
std::vector<std::string> buttonLabels(Gtk::Dialog& d) {
  std::vector<std::string> labels;
  for (Gtk::Button* b : findAll<Gtk::Button>(d)) labels.push_back(b->get_label());
  return labels;
}
Gtk::Button* button(Gtk::Dialog& d, const std::string& label) {
  return findOne<Gtk::Button>(
      d, [&](Gtk::Button& b) { return b.get_label() == label; }, label);
}
bool showsText(Gtk::Dialog& d, const std::string& text) {
  return !findAll<Gtk::Label>(d, [&](Gtk::Label& l) { return l.get_text() == text; }).empty();
}

PushPreview aPreview() {
  using State = PushEntry::State;
  PushPreview preview;
  preview.branch.ahead = 2;
  preview.entries = {
      {State::modified, "src/main.cc", std::nullopt, false, false, false},
      {State::added, ".env", std::nullopt, true, true, false},
      {State::deleted, "old.txt", std::nullopt, false, false, false},
      {State::renamed, "docs/new.md", "docs/old.md", false, false, false},
      {State::added, "build/app.bin", std::nullopt, true, false, true},
  };
  return preview;
}

TEST_F(Dialogs, PushAsksWithTheListingAndTheMessage) {
  for (const int answer : {Gtk::RESPONSE_CANCEL, Gtk::RESPONSE_DELETE_EVENT, Gtk::RESPONSE_OK}) {
    SCOPED_TRACE(answer);
    Completion<std::optional<std::string>> asked = askPush(*window_, aPreview());
    testing::drain();
    Gtk::Dialog* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->get_modal());
    EXPECT_TRUE(showsText(*d, "Push lên origin?"));
    EXPECT_TRUE(showsText(*d, "Sẽ commit 5 mục:"));
    EXPECT_TRUE(showsText(*d, "2 commit chưa push."));
    EXPECT_TRUE(
        showsText(*d, "Có tệp có thể chứa bí mật hoặc rất lớn. Hãy kiểm tra trước khi Push."));
    std::vector<std::string> rows;
    for (Gtk::ListBoxRow* row : findAll<Gtk::ListBoxRow>(*d)) {
      rows.push_back(row->get_accessible()->get_name());
    }
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "đã sửa src/main.cc",
                        "mới .env (chưa theo dõi, có thể chứa bí mật)",
                        "đã xóa old.txt",
                        "đổi tên docs/old.md → docs/new.md",
                        "mới build/app.bin (chưa theo dõi, trên 10 MB)",
                    }));
    EXPECT_EQ(buttonLabels(*d), (std::vector<std::string>{"Hủy", "Push"}));
    EXPECT_EQ(d->get_focus(), button(*d, "Hủy")) << "the safe button has the focus";
    Gtk::TextView* message = findOne<Gtk::TextView>(
        *d, [](Gtk::TextView&) { return true; }, "message field");
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(std::string(message->get_buffer()->get_text()), ".");
    message->get_buffer()->set_text("  \n ");
    EXPECT_FALSE(button(*d, "Push")->is_sensitive()) << "a blank message cannot be pushed";
    const std::string typed = "Fix \"quotes\" $(rm -rf ~) `id`\nsecond line";
    message->get_buffer()->set_text(typed);
    EXPECT_TRUE(button(*d, "Push")->is_sensitive());
    press(*d, answer);
    EXPECT_TRUE(shownDialogs().empty());
    ASSERT_TRUE(testing::runUntil([&] { return asked.wait({}).await_ready(); }));
    EXPECT_EQ(asked.wait({}).await_resume(),
              answer == Gtk::RESPONSE_OK ? std::optional<std::string>(typed) : std::nullopt);
  }
}

TEST_F(Dialogs, PushWithNothingToCommitOffersTheExistingCommits) {
  Completion<std::optional<std::string>> asked = askPush(*window_, PushPreview{});
  testing::drain();
  Gtk::Dialog* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(
      showsText(*d, "Không có thay đổi nào để commit. Push sẽ chỉ gửi các commit hiện có."));
  EXPECT_TRUE(findAll<Gtk::TextView>(*d).empty()) << "no message without a commit";
  EXPECT_TRUE(findAll<Gtk::ListBox>(*d).empty());
  EXPECT_EQ(d->get_focus(), button(*d, "Hủy")) << "the safe button has the focus";
  press(*d, Gtk::RESPONSE_OK);
  ASSERT_TRUE(testing::runUntil([&] { return asked.wait({}).await_ready(); }));
  EXPECT_EQ(asked.wait({}).await_resume(), std::optional<std::string>(""));
}

TEST_F(Dialogs, DivergedPullAsksFirst) {
  for (const int answer : {Gtk::RESPONSE_CANCEL, Gtk::RESPONSE_DELETE_EVENT, Gtk::RESPONSE_OK}) {
    SCOPED_TRACE(answer);
    Completion<bool> asked = askDivergedPull(*window_);
    testing::drain();
    Gtk::Dialog* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(showsText(*d, "Nhánh đã tách: Pull sẽ tạo một commit merge."));
    EXPECT_EQ(buttonLabels(*d), (std::vector<std::string>{"Hủy", "Pull"}));
    EXPECT_EQ(d->get_focus(), button(*d, "Hủy")) << "the safe button has the focus";
    press(*d, answer);
    ASSERT_TRUE(testing::runUntil([&] { return asked.wait({}).await_ready(); }));
    EXPECT_EQ(asked.wait({}).await_resume(), answer == Gtk::RESPONSE_OK);
  }
}

}  // namespace
}  // namespace kicklet
