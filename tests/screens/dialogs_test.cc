/*
 * Drives the view's modal surfaces through a GTK test fixture and checks what each one shows and
 * answers. The surfaces covered are the command add/edit dialog, the run, delete and history
 * confirmations, the push checklist, the git yes/no questions, the install and uninstall
 * questions, the project task checklist and the questions asked before a run. Each test opens a
 * surface through the view, a `KickletViewPrivate` hook or a free ask/show function, then drains
 * the main loop so exactly one dialog is on screen. It drives that dialog with
 * `gtk_dialog_response` or widget toggles and checks either the strings the host recorded in
 * `_calls` or the value a `Completion` resolves to. The `Dialogs` fixture keeps the inputs it last
 * rendered, so `where` can turn a callback's `CommandRef` into the index those strings carry.
 * `DialogSizes` adds a long command and owns any progress dialogs so that layout checks can run on
 * them.
 */
#include "screens/dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "git_check/git_check.h"
#include "screens/install_dialogs.h"
#include "screens/kicklet_view_private.h"
#include "screens/project_dialogs.h"
#include "screens/push_rules.h"
#include "screens/view_fixture.h"

namespace kicklet {
namespace {

using testing::buttonWithTooltip;
using testing::findAll;
using testing::findOne;
using testing::hasClass;
using testing::labelText;
using testing::shownDialogs;
using testing::tooltipOf;

// Maps a window without a title to "" so the result can be compared as a std::string without
// building one from a null pointer.
std::string titleOf(GtkWidget* window) {
  const char* title = gtk_window_get_title(GTK_WINDOW(window));
  return title != nullptr ? title : "";
}
// Copies the whole buffer from its first to its last iterator; TRUE keeps any invisible text, and
// g_autofree releases the GTK copy once it has been copied into the returned string.
std::string textOf(GtkWidget* textView) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(textView));
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  g_autofree char* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  return text;
}
// Passes the byte length explicitly, so text with embedded newlines or multibyte characters goes
// in whole without relying on a terminator.
void setText(GtkWidget* textView, const std::string& text) {
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(textView)), text.data(),
                           static_cast<int>(text.size()));
}
// An icon-only button has no label; it is reported as "" so comparisons still work.
std::string buttonLabel(GtkWidget* button) {
  const char* label = gtk_button_get_label(GTK_BUTTON(button));
  return label != nullptr ? label : "";
}
void click(GtkWidget* button) { gtk_button_clicked(GTK_BUTTON(button)); }
// GTK returns null for an index past the last row, so callers passing a bad index get a null
// widget.
GtkWidget* rowAt(GtkListBox* list, int index) {
  return GTK_WIDGET(gtk_list_box_get_row_at_index(list, index));
}

// Fixture for every dialog test: it renders a small view in `SetUp` and offers helpers that find
// the single shown dialog, fill its fields, read its error labels and answer it.
class Dialogs : public testing::ViewTest {
 public:
  // Renders a loaded view for "/p/demo.kxl" with one history entry for that same file and two
  // commands, the second spanning two lines, so both single-line and multi-line commands are
  // covered.
  void SetUp() override {
    ViewTest::SetUp();
    _inputs.loading = false;
    _inputs.title = "Demo";
    _inputs.configPath = "/p/demo.kxl";
    _inputs.history = {{std::nullopt, "Demo", "/p/demo.kxl"}};
    _inputs.commands = {{"Build", "make all"}, {"Lines", "echo one\necho two"}};
    // The lambda reads `_inputs` when it is called rather than when it is set up, so a later
    // `render` with changed commands changes the index the recorded calls report.
    _host.recorded.describe = [this](const CommandRef& ref) { return where(ref); };
    render(_inputs);
  }

  // Where the entry a callback names is in the commands shown now.
  std::string where(const CommandRef& ref) {
    // A reference to another file is named by that file instead of an index; for example, a ref to
    // "/q/x.kxl" gives "in /q/x.kxl".
    if (_inputs.configPath != ref.file) return "in " + ref.file;
    // Looks the entry up among the commands rendered now. An entry that moved from row 1 to row 2
    // reads "2", and one that no longer matches any row reads "gone".
    const std::optional<std::size_t> at = locateCommand(_inputs.commands, ref);
    return at ? std::to_string(*at) : "gone";
  }

  // The window the view is in, which the dialogs sit over.
  GtkWindow* parent() { return gtk::windowOf(_view->widget()); }
  // The one dialog on screen.
  GtkWidget* dialog() {
    // Uses EXPECT rather than ASSERT because this function returns a value; it hands back nullptr
    // on a wrong count so each caller can ASSERT_NE and stop cleanly.
    const auto dialogs = shownDialogs();
    EXPECT_EQ(dialogs.size(), 1u);
    return dialogs.size() == 1 ? dialogs.front() : nullptr;
  }
  // Relies on the dialog holding a single GtkEntry for the name and a single GtkTextView for the
  // command; findOne with an empty predicate takes the only match.
  void fill(GtkWidget* d, const std::string& name, const std::string& command) {
    gtk_entry_set_text(GTK_ENTRY(findOne(d, GTK_TYPE_ENTRY, {}, "name field")), name.c_str());
    setText(findOne(d, GTK_TYPE_TEXT_VIEW, {}, "command field"), command);
  }
  // The messages shown under the two fields ("" when hidden).
  std::vector<std::string> fieldErrors(GtkWidget* d) {
    std::vector<std::string> shown;
    for (GtkWidget* l :
         findAll(d, GTK_TYPE_LABEL, [](GtkWidget* l) { return hasClass(l, "field-error"); })) {
      shown.push_back(gtk_widget_get_mapped(l) ? labelText(l) : "");
    }
    return shown;
  }
  // Draining after the response lets the handlers and any closing that were queued on the main
  // loop run before the caller checks the result.
  void press(GtkWidget* d, int response) {
    gtk_dialog_response(GTK_DIALOG(d), response);
    testing::drain();
  }

  KickletViewInputs _inputs;
  // A reference into the host's recorded list, so clearing it clears what the host will report
  // next.
  std::vector<std::string>& _calls = _host.recorded.calls;
};

// The add dialog checks its two fields only when Save is pressed. A blank field, including one
// made only of tabs or the ideographic space U+3000, keeps the dialog open with its message. Valid
// input records "add name|command" with the name trimmed and the command kept byte for byte.
TEST_F(Dialogs, CommandDialogChecksBothFieldsOnlyOnSave) {
  struct Case {
    const char* name;
    const char* command;
    std::vector<std::string> errors;  // under Name, under Command
    std::vector<std::string> calls;
  };
  // The last case shows the trimming split: "  Deploy app \n" becomes "Deploy app", while the
  // command keeps its leading spaces, its backslash-newline and its trailing newline.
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
    _calls.clear();
    // Each case opens a fresh dialog through the button the view shows with this tooltip.
    click(buttonWithTooltip(_view->widget(), "Add command"));
    testing::drain();
    GtkWidget* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(titleOf(d), "Add command");
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(d)));
    EXPECT_EQ(fieldErrors(d), (std::vector<std::string>{"", ""})) << "no check before Save";
    fill(d, c.name, c.command);
    EXPECT_EQ(fieldErrors(d), (std::vector<std::string>{"", ""})) << "no check while typing";
    press(d, GTK_RESPONSE_OK);
    EXPECT_EQ(_calls, c.calls);
    // An empty expected call list marks a case whose check must fail; cancelling afterwards must
    // still record nothing.
    if (c.calls.empty()) {
      EXPECT_TRUE(gtk_widget_get_visible(d)) << "a failed check keeps the dialog open";
      EXPECT_EQ(fieldErrors(d), c.errors);
      press(d, GTK_RESPONSE_CANCEL);
      EXPECT_TRUE(_calls.empty());
    }
    // Whether saved or cancelled, the dialog must be gone, so the next case's `dialog()` sees
    // exactly one window.
    EXPECT_TRUE(shownDialogs().empty());
  }
}

// Editing row 1 fills both fields from that row and reports its index. A name of only spaces is
// refused, and " Two lines " is saved trimmed while the untouched command goes through as it was.
TEST_F(Dialogs, EditStartsFromTheRowAndReportsItsIndex) {
  KickletViewPrivate::_showCommandDialog(*_view, 1);
  testing::drain();
  GtkWidget* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(titleOf(d), "Edit command");
  GtkWidget* name = findOne(d, GTK_TYPE_ENTRY, {}, "name field");
  GtkWidget* command = findOne(d, GTK_TYPE_TEXT_VIEW, {}, "command field");
  ASSERT_NE(name, nullptr);
  ASSERT_NE(command, nullptr);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(name)), "Lines");
  EXPECT_EQ(textOf(command), "echo one\necho two");
  // The name field is expected to hold the keyboard focus as soon as the dialog opens.
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(d)), name) << "the name field takes the focus";

  gtk_entry_set_text(GTK_ENTRY(name), "   ");
  press(d, GTK_RESPONSE_OK);
  EXPECT_EQ(fieldErrors(d), (std::vector<std::string>{"Enter a name.", ""}));
  gtk_entry_set_text(GTK_ENTRY(name), " Two lines ");
  press(d, GTK_RESPONSE_OK);
  EXPECT_EQ(_calls, (std::vector<std::string>{"edit 1 Two lines|echo one\necho two"}));
  EXPECT_TRUE(shownDialogs().empty());
}

// Row 1 has no background setting, so its switch starts off. Whatever the switch holds at Save
// time adds " (background)" to the recorded call or leaves it out.
TEST_F(Dialogs, TheBackgroundSwitchIsSavedWithTheCommand) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    _calls.clear();
    KickletViewPrivate::_showCommandDialog(*_view, 1);
    testing::drain();
    GtkWidget* d = dialog();
    ASSERT_NE(d, nullptr);
    // The switch is found by the label "Chạy nền" and must carry that same text as its accessible
    // name.
    GtkWidget* toggle = findOne(d, GTK_TYPE_SWITCH, {}, "Chạy nền");
    ASSERT_NE(toggle, nullptr);
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(toggle)), "Chạy nền");
    EXPECT_FALSE(gtk_switch_get_active(GTK_SWITCH(toggle))) << "off for an entry without it";
    gtk_switch_set_active(GTK_SWITCH(toggle), on);
    press(d, GTK_RESPONSE_OK);
    EXPECT_EQ(_calls, (std::vector<std::string>{std::string("edit 1 Lines|echo one\necho two") +
                                                (on ? " (background)" : "")}));
    EXPECT_TRUE(shownDialogs().empty());
  }
}

// A right-button release at the middle of a row, as the view receives it.
GdkEvent* rightReleaseOn(GtkWidget* row) {
  GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
  // The window gets its own reference because gdk_event_free releases the event's window when the
  // caller frees the event.
  event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(row)));
  event->button.button = GDK_BUTTON_SECONDARY;
  GtkAllocation allocation;
  gtk_widget_get_allocation(row, &allocation);
  // 10 px in from the row's left edge and halfway down, so the point falls inside the row in the
  // list's window coordinates.
  event->button.x = allocation.x + 10;
  event->button.y = allocation.y + allocation.height / 2.0;
  // The default seat's pointer is attached as the event's device, so code that pops up a menu from
  // this event has a device to use.
  gdk_event_set_device(
      event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  return event;
}

// Picks the menu entry with this label from the context menu attached to `surface`.
bool chooseMenuEntry(GtkWidget* surface, const std::string& label,
                     std::vector<std::string>& labelsSeen) {
  // Menus from earlier calls can stay attached while hidden, so only a visible one counts. The
  // first visible menu decides the result: every item label goes into `labelsSeen`, and the
  // matching item is activated and popped down.
  for (GList* l = gtk_menu_get_for_attach_widget(surface); l != nullptr; l = l->next) {
    GtkWidget* menu = GTK_WIDGET(l->data);
    if (!gtk_widget_get_visible(menu)) continue;
    GtkWidget* chosen = nullptr;
    for (GtkWidget* child : gtk::children(menu)) {
      if (!GTK_IS_MENU_ITEM(child)) continue;
      const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(child));
      labelsSeen.push_back(text != nullptr ? text : "");
      // On duplicate labels the last matching item wins.
      if (labelsSeen.back() == label) chosen = child;
    }
    // A visible menu without the label fails at once; later attached menus are not searched.
    if (chosen == nullptr) return false;
    gtk_menu_item_activate(GTK_MENU_ITEM(chosen));
    gtk_menu_popdown(GTK_MENU(menu));
    // Draining lets the activation's callbacks and any dialog they open reach the screen before
    // the caller looks.
    testing::drain();
    return true;
  }
  return false;
}

// Right-clicks the first history row and chooses "Xóa" in its menu; the labels the menu
// offered are returned.
std::vector<std::string> removeFirstHistoryEntry(KickletView& view, const HistoryEntry& entry) {
  // The event is built on row 0 and freed right after the hook returns, before the loop is
  // drained.
  GdkEvent* event = rightReleaseOn(rowAt(view.historyList(), 0));
  KickletViewPrivate::_showHistoryMenu(view, event, entry);
  gdk_event_free(event);
  testing::drain();
  std::vector<std::string> labels;
  // An EXPECT inside the helper reports a missing "Xóa" but still returns the labels, so the
  // caller can compare what was offered.
  EXPECT_TRUE(chooseMenuEntry(GTK_WIDGET(view.historyList()), "Xóa", labels));
  return labels;
}

// Each confirmation is opened three times and answered with Cancel, a window close
// (GTK_RESPONSE_DELETE_EVENT) and OK. Its title, text, modality and button labels are checked each
// time, and only the OK answer may record the case's call.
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
       [](Dialogs& t) { gtk_widget_activate(rowAt(t._view->commandList(), 1)); },
       "Bạn muốn chạy lệnh “Lines”?",
       "echo one\necho two",
       {"Hủy", "Chạy"},
       "run 1"},
      {"delete a command",
       [](Dialogs& t) {
         // Index 1 picks the second "Delete command" button, which belongs to the "Lines" row
         // because findAll returns buttons in row order; the content shown is therefore "Lines".
         click(findAll(GTK_WIDGET(t._view->commandList()), GTK_TYPE_BUTTON,
                       [](GtkWidget* b) { return tooltipOf(b) == "Delete command"; })[1]);
       },
       "Delete command?",
       "Lines",
       {"Cancel", "Delete"},
       "delete 1"},
      {"forget a history entry",
       [](Dialogs& t) {
         // The history menu is expected to offer exactly two entries, in this order.
         EXPECT_EQ(removeFirstHistoryEntry(*t._view, t._inputs.history[0]),
                   (std::vector<std::string>{"Xóa", "Mở Explorer"}));
       },
       "Xóa khỏi lịch sử?",
       "Mục “Demo” chỉ bị xóa khỏi lịch sử. Tệp .kxl vẫn được giữ nguyên.",
       {"Hủy", "OK"},
       "forget /p/demo.kxl"},
  };
  // `SetUp` rendered without the run confirmation, so the setting is added and the view rendered
  // again before any case activates a row.
  _inputs.enabledSettings.insert(AppSetting::confirmRun);
  render(_inputs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const int answer : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT, GTK_RESPONSE_OK}) {
      _calls.clear();
      c.open(*this);
      testing::drain();
      GtkWidget* d = dialog();
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(titleOf(d), c.title);
      EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(d)));
      // The body text may sit in any label of the dialog; it only has to appear as one label's
      // full text.
      EXPECT_NE(findAll(d, GTK_TYPE_LABEL, [&](GtkWidget* l) { return labelText(l) == c.content; })
                    .size(),
                0u);
      std::vector<std::string> buttons;
      for (GtkWidget* b : findAll(d, GTK_TYPE_BUTTON)) buttons.push_back(buttonLabel(b));
      EXPECT_EQ(buttons, c.buttons);
      press(d, answer);
      EXPECT_TRUE(shownDialogs().empty());
      // Both Cancel and closing the window count as declining, so neither may reach the host.
      EXPECT_EQ(_calls, answer == GTK_RESPONSE_OK ? std::vector<std::string>{c.call}
                                                  : std::vector<std::string>{});
    }
  }
}

// A click on the parent window dismisses the command dialog and the confirmations as a cancel, but
// not a command dialog whose save is still running nor the install question. A click inside a
// dialog never dismisses it.
TEST_F(Dialogs, AClickOutsideDismissesTheCommandDialogAndTheConfirmationsOnly) {
  // A saver that never replies, so the dialog stays in its waiting state for the whole case.
  const auto saveLater = [](const std::string&, const std::string&, bool,
                            const std::function<void(CommandSaveReply)>&) {};
  // Holds the Completion a question returns, so it outlives the lambda that opened the dialog.
  std::optional<Completion<bool>> answer;
  const struct {
    const char* what;
    std::function<void(Dialogs&)> open;
    bool dismissed;
  } cases[] = {
      {"add command", [](Dialogs& t) { click(buttonWithTooltip(t.root(), "Add command")); }, true},
      {"edit command", [](Dialogs& t) { KickletViewPrivate::_showCommandDialog(*t._view, 1); },
       true},
      {"run with confirmation",
       [](Dialogs& t) { gtk_widget_activate(rowAt(t._view->commandList(), 0)); }, true},
      {"delete a command",
       [](Dialogs& t) {
         click(findAll(GTK_WIDGET(t._view->commandList()), GTK_TYPE_BUTTON,
                       [](GtkWidget* b) { return tooltipOf(b) == "Delete command"; })[0]);
       },
       true},
      {"forget a history entry",
       [](Dialogs& t) { removeFirstHistoryEntry(*t._view, t._inputs.history[0]); }, true},
      {"install error", [&](Dialogs& t) { answer = showInstallError(t.parent(), "Bước", "Lỗi"); },
       true},
      {"a command dialog waiting for its save",
       [&](Dialogs& t) {
         // The empty onSave is replaced by the saver; filled with "a" and "b", the form passes its
         // checks.
         showCommandDialog(t.parent(), false, "a", "b", {}, saveLater);
         testing::drain();
         // OK starts the save, which never answers, so the dialog is mid-save when the outside
         // click arrives.
         gtk_dialog_response(GTK_DIALOG(t.dialog()), GTK_RESPONSE_OK);
       },
       false},
      {"install question",
       [&](Dialogs& t) { answer = askInstallQuestion(t.parent(), "Cài?", "Cài đặt"); }, false},
  };
  _inputs.enabledSettings.insert(AppSetting::confirmRun);
  render(_inputs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    _calls.clear();
    c.open(*this);
    testing::drain();
    GtkWidget* d = dialog();
    ASSERT_NE(d, nullptr);
    testing::clickOn(d);
    EXPECT_TRUE(gtk_widget_get_visible(d)) << "a click inside the dialog dismissed it";
    testing::clickOn(GTK_WIDGET(parent()));
    EXPECT_EQ(shownDialogs().empty(), c.dismissed);
    // Even a dismissed dialog records nothing; dismissal counts as cancelling.
    EXPECT_TRUE(_calls.empty()) << "a dismissal counts as cancelling";
    // Dialogs that stayed open are destroyed directly, so the next case again finds a single
    // dialog.
    for (GtkWidget* left : shownDialogs()) gtk_widget_destroy(left);
    testing::drain();
  }
}

// Without the run-confirmation setting, which `SetUp` leaves off, activating row 0 records "run 0"
// with no dialog in between.
TEST_F(Dialogs, WithoutConfirmationAClickRunsAtOnce) {
  gtk_widget_activate(rowAt(_view->commandList(), 0));
  testing::drain();
  EXPECT_TRUE(shownDialogs().empty());
  EXPECT_EQ(_calls, (std::vector<std::string>{"run 0"}));
}

// The texts of the buttons in a dialog's action area, and which one has the focus.
std::vector<std::string> buttonLabels(GtkWidget* d) {
  // Only labels come back; callers check focus separately with `gtk_window_get_focus`.
  std::vector<std::string> labels;
  // The check boxes of a list are buttons too, but not the dialog's.
  for (GtkWidget* b : findAll(d, GTK_TYPE_BUTTON)) {
    // GtkCheckButton derives from GtkToggleButton, so this filter drops list check boxes and keeps
    // the action buttons.
    if (!GTK_IS_TOGGLE_BUTTON(b)) labels.push_back(buttonLabel(b));
  }
  return labels;
}
// Matches a button's whole label; the label also names the search for findOne's report.
GtkWidget* button(GtkWidget* d, const std::string& label) {
  return findOne(
      d, GTK_TYPE_BUTTON, [&](GtkWidget* b) { return buttonLabel(b) == label; }, label);
}
// True when any label's full text equals `text`; a substring match does not count.
bool showsText(GtkWidget* d, const std::string& text) {
  return !findAll(d, GTK_TYPE_LABEL, [&](GtkWidget* l) { return labelText(l) == text; }).empty();
}
// An accessible object without a name reads as "", so comparisons with std::string stay well
// defined.
std::string accessibleName(GtkWidget* widget) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(widget));
  return name != nullptr ? name : "";
}

// Builds a change with the state and path given, no value in the optional field, the three flags
// in parameter order and an empty last string.
PushEntry pushEntry(PushEntry::State state, const std::string& path, bool untracked = false,
                    bool secret = false, bool large = false) {
  return {state, path, std::nullopt, untracked, secret, large, ""};
}

// Six changes and two already-committed files, with the branch two commits ahead, so both groups
// and every mark appear. ".env" is new and secret, "build/app.bin" new and large, one entry is a
// rename, and one name holds a newline and the byte 0xff. The push test expects these shown as
// "\n" and U+FFFD yet returned raw.
PushQuestion aQuestion() {
  using State = PushEntry::State;
  PushQuestion question;
  question.preview.branch.ahead = 2;
  question.preview.entries = {
      pushEntry(State::modified, "src/main.cc"),
      pushEntry(State::added, ".env", true, true),
      pushEntry(State::deleted, "old.txt"),
      pushEntry(State::renamed, "docs/new.md"),
      pushEntry(State::added, "build/app.bin", true, false, true),
      pushEntry(State::added, "odd\nname \xff", true),
  };
  // Entry 3 is "docs/new.md", whose row is expected to read "đổi tên từ docs/old.md".
  question.preview.entries[3].renamedFrom = "docs/old.md";
  question.preview.committed = {
      pushEntry(State::added, ".ssh/id_ed25519", false, true),
      pushEntry(State::modified, "README.md"),
  };
  // The starting ticks come from the same function the application uses; the push test shows it
  // leaves the secret unticked and the large file ticked.
  question.chosen = defaultPushChoice(question.preview);
  return question;
}

// The check box of the row with this accessible name.
GtkWidget* checkFor(GtkWidget* d, const std::string& name) {
  // Finds the check box whose accessible name matches the full row text, marks included.
  return findOne(
      d, GTK_TYPE_CHECK_BUTTON, [&](GtkWidget* c) { return accessibleName(c) == name; }, name);
}

std::optional<PushAnswer> answerOf(Completion<std::optional<PushAnswer>>& asked) {
  // Spins the main loop until the Completion is ready, then reads its value.
  EXPECT_TRUE(testing::runUntil([&] { return asked.wait({}).await_ready(); }));
  return asked.wait({}).await_resume();
}

// Every case opens a fresh push dialog and answers it with Cancel, a close or OK. Only OK yields
// an answer: the ticked paths after the edits below, together with the message exactly as typed.
TEST_F(Dialogs, PushListsBothGroupsWithTheirMarksAndCommitsOnlyTheTickedFiles) {
  for (const int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT, GTK_RESPONSE_OK}) {
    SCOPED_TRACE(response);
    Completion<std::optional<PushAnswer>> asked = askPush(parent(), aQuestion());
    testing::drain();
    GtkWidget* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(d)));
    EXPECT_TRUE(showsText(d, "Push lên origin?"));
    // The headers count files per group: six changes, and two files in the two commits waiting.
    EXPECT_TRUE(showsText(d, "Thay đổi sẽ commit (6 tệp)"));
    EXPECT_TRUE(showsText(d, "Trong 2 commit chưa push (2 tệp)"));
    std::vector<std::string> rows;
    for (GtkWidget* row : findAll(d, GTK_TYPE_LIST_BOX_ROW)) rows.push_back(accessibleName(row));
    // Changes come first and committed files after. Marks are added to the accessible name, and an
    // unreadable name is shown with "\n" and U+FFFD in place of the newline and the invalid byte.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "src/main.cc",
                        ".env (mới, có thể là bí mật)",
                        "old.txt (đã xóa)",
                        "docs/new.md (đổi tên từ docs/old.md)",
                        "build/app.bin (mới, trên 10 MB)",
                        "odd\\nname \uFFFD (mới)",
                        ".ssh/id_ed25519 (mới, có thể là bí mật, trong commit chưa push)",
                        "README.md (trong commit chưa push)",
                    }));
    // A check box for each change, none for what is already committed; the secret unticked.
    const std::vector<GtkWidget*> checks = findAll(d, GTK_TYPE_CHECK_BUTTON);
    // Six boxes, one per change; the two committed files have none.
    EXPECT_EQ(checks.size(), 6u);
    GtkWidget* env = checkFor(d, ".env (mới, có thể là bí mật)");
    ASSERT_NE(env, nullptr);
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(env)));
    EXPECT_TRUE(gtk_toggle_button_get_active(
        GTK_TOGGLE_BUTTON(checkFor(d, "build/app.bin (mới, trên 10 MB)"))));
    EXPECT_EQ(buttonLabels(d), (std::vector<std::string>{"Hủy", "Push"}));
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(d)), button(d, "Hủy"))
        << "the safe button has the focus";

    // Untick two, one of them through its row; tick the secret.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(checkFor(d, "old.txt (đã xóa)")), FALSE);
    GtkWidget* mainRow = findOne(
        d, GTK_TYPE_LIST_BOX_ROW, [](GtkWidget* r) { return accessibleName(r) == "src/main.cc"; },
        "main.cc row");
    // Activating a row toggles its box, so "src/main.cc" leaves the chosen set this way.
    gtk_widget_activate(mainRow);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(env), TRUE);
    GtkWidget* message = findOne(d, GTK_TYPE_TEXT_VIEW, {}, "message field");
    ASSERT_NE(message, nullptr);
    // The message starts as "."; replacing it with whitespace only must grey Push.
    EXPECT_EQ(textOf(message), ".");
    setText(message, "  \n ");
    EXPECT_FALSE(gtk_widget_is_sensitive(button(d, "Push"))) << "a blank message cannot commit";
    // Quotes, `$( )` and backticks are expected to come back unaltered in the answer, not
    // interpreted.
    const std::string typed = "Fix \"quotes\" $(rm -rf ~) `id`\nsecond line";
    setText(message, typed);
    EXPECT_TRUE(gtk_widget_is_sensitive(button(d, "Push")));
    press(d, response);
    EXPECT_TRUE(shownDialogs().empty());
    const std::optional<PushAnswer> given = answerOf(asked);
    if (response != GTK_RESPONSE_OK) {
      EXPECT_EQ(given, std::nullopt);
      continue;
    }
    // The chosen paths compare as a set, sorted by byte value: ".env" (ticked by hand),
    // "build/app.bin", "docs/new.md" and the odd name in its raw bytes. "old.txt" and
    // "src/main.cc" were unticked.
    EXPECT_EQ(given,
              (PushAnswer{{".env", "build/app.bin", "docs/new.md", "odd\nname \xff"}, typed}));
  }
}

// Push is enabled only when something would reach origin: a ticked change or a waiting commit, and
// only when HEAD is on a branch. A message field appears only when there are changes to commit.
TEST_F(Dialogs, PushCanGoOnlyWhenSomethingWouldLeave) {
  const struct {
    const char* what;
    std::vector<PushEntry> entries;
    // Copied into `branch.ahead`: how many commits are waiting.
    int waiting;
    bool tickAll;
    bool pushable;
    const char* text;
    // Marks HEAD as detached; the last case expects Push greyed even with a change ticked and a
    // commit waiting.
    bool detached = false;
  } cases[] = {
      {"nothing at all",
       {},
       0,
       false,
       false,
       "Không có thay đổi nào để commit và không có commit nào chờ push."},
      {"waiting commits only", {}, 1, false, true, "Không có thay đổi nào để commit."},
      {"only a secret, unticked",
       {pushEntry(PushEntry::State::added, "id_rsa", true, true)},
       0,
       false,
       false,
       "Thay đổi sẽ commit (1 tệp)"},
      {"the secret ticked",
       {pushEntry(PushEntry::State::added, "id_rsa", true, true)},
       0,
       true,
       true,
       "Thay đổi sẽ commit (1 tệp)"},
      {"no branch to push",
       {pushEntry(PushEntry::State::modified, "a.txt")},
       1,
       true,
       false,
       "HEAD không ở trên nhánh nào: Push sẽ bị từ chối. Hãy checkout một nhánh trước.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PushQuestion question;
    question.preview.entries = c.entries;
    question.preview.branch.ahead = c.waiting;
    question.preview.branch.detached = c.detached;
    question.chosen = defaultPushChoice(question.preview);
    Completion<std::optional<PushAnswer>> asked = askPush(parent(), question);
    testing::drain();
    GtkWidget* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(showsText(d, c.text));
    EXPECT_EQ(findAll(d, GTK_TYPE_TEXT_VIEW).size(), c.entries.empty() ? 0u : 1u)
        << "a message only with something to commit";
    // Ticks every box, including a secret the default choice left unticked.
    if (c.tickAll) {
      for (GtkWidget* check : findAll(d, GTK_TYPE_CHECK_BUTTON)) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), TRUE);
      }
    }
    EXPECT_EQ(gtk_widget_is_sensitive(button(d, "Push")), c.pushable);
    // Each case is cancelled and must answer nothing.
    press(d, GTK_RESPONSE_CANCEL);
    EXPECT_EQ(answerOf(asked), std::nullopt);
  }
}

// A repeated question shows why it came back: the files changed since it was last asked, new
// commits, and a failed fetch. It starts from the earlier choice and message rather than from the
// defaults.
TEST_F(Dialogs, PushAskedAgainSaysWhyAndKeepsWhatWasChosen) {
  PushQuestion question = aQuestion();
  // Only ".env" is ticked this time, although the defaults would tick the others and leave the
  // secret out.
  question.chosen = {".env"};
  question.message = "kept message";
  question.changed = {"src/main.cc", "odd\nname \xff"};
  question.newCommits = true;
  question.preview.fetchError = "git fetch origin lỗi (mã 128).";
  Completion<std::optional<PushAnswer>> asked = askPush(parent(), question);
  testing::drain();
  GtkWidget* d = dialog();
  ASSERT_NE(d, nullptr);
  // Changed names are escaped the same way as the rows: newline as "\n", the invalid byte as
  // U+FFFD.
  EXPECT_TRUE(showsText(
      d, "Đã thay đổi từ khi hỏi: src/main.cc, odd\\nname \uFFFD. Hãy xem lại và chọn lại."));
  EXPECT_TRUE(showsText(d, "Có commit mới từ khi hỏi. Hãy xem lại."));
  EXPECT_TRUE(showsText(
      d, "Không cập nhật được từ origin: git fetch origin lỗi (mã 128). Push có thể bị từ chối."));
  EXPECT_EQ(textOf(findOne(d, GTK_TYPE_TEXT_VIEW, {}, "message field")), "kept message");
  // OK with nothing touched returns exactly the kept choice and message.
  press(d, GTK_RESPONSE_OK);
  EXPECT_EQ(answerOf(asked), (PushAnswer{{".env"}, "kept message"}));
}

// Past the limit the list sums up per folder; marked files stay listed one by one, and a
// folder's box ticks all the files it stands for.
TEST_F(Dialogs, PushSumsUpLongListsPerFolder) {
  using State = PushEntry::State;
  PushQuestion question;
  // 150 new untracked files under app/src.
  for (int i = 0; i < 150; ++i) {
    question.preview.entries.push_back(
        pushEntry(State::added, "app/src/f" + std::to_string(i) + ".cc", true));
  }
  // 148 modified files under app/docs.
  for (int i = 0; i < 148; ++i) {
    question.preview.entries.push_back(
        pushEntry(State::modified, "app/docs/d" + std::to_string(i) + ".md"));
  }
  // One secret under app/src, plus one file directly under app: 150 + 148 + 1 + 1 = 300 changes.
  question.preview.entries.push_back(pushEntry(State::added, "app/src/deploy.key", true, true));
  question.preview.entries.push_back(pushEntry(State::modified, "app/top.txt"));
  question.preview.branch.ahead = 1;
  // 250 committed files spread by i % 5 over five folders, 50 in each.
  for (int i = 0; i < 250; ++i) {
    question.preview.committed.push_back(
        pushEntry(State::added, "vendor/lib" + std::to_string(i % 5) + "/x" + std::to_string(i)));
  }
  question.chosen = defaultPushChoice(question.preview);
  Completion<std::optional<PushAnswer>> asked = askPush(parent(), question);
  testing::drain();
  GtkWidget* d = dialog();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(showsText(d, "Thay đổi sẽ commit (300 tệp)"));
  std::vector<std::string> rows;
  for (GtkWidget* row : findAll(d, GTK_TYPE_LIST_BOX_ROW)) rows.push_back(accessibleName(row));
  // The secret keeps its own row and comes first. The folders follow in sorted order, with "app/"
  // holding only app/top.txt, and app/src/ counts 150 because the secret is not part of its total.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "app/src/deploy.key (mới, có thể là bí mật)",
                      "app/ (1 tệp)",
                      "app/docs/ (148 tệp)",
                      "app/src/ (150 tệp)",
                      "vendor/lib0/ (50 tệp)",
                      "vendor/lib1/ (50 tệp)",
                      "vendor/lib2/ (50 tệp)",
                      "vendor/lib3/ (50 tệp)",
                      "vendor/lib4/ (50 tệp)",
                  }));
  // A folder's box is ticked because all 148 files it stands for start ticked.
  GtkWidget* docs = checkFor(d, "app/docs/ (148 tệp)");
  ASSERT_NE(docs, nullptr);
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(docs)));
  // Unticking the folder unticks all 148 docs at once.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(docs), FALSE);
  press(d, GTK_RESPONSE_OK);
  const std::optional<PushAnswer> given = answerOf(asked);
  ASSERT_TRUE(given);
  // 300 changes minus 148 docs minus the unticked secret leaves 151 paths.
  EXPECT_EQ(given->chosen.size(), 151u) << "the 150 sources and app/top.txt";
  EXPECT_EQ(given->chosen.count("app/src/deploy.key"), 0u);
  EXPECT_EQ(given->chosen.count("app/docs/d7.md"), 0u);
  EXPECT_EQ(given->chosen.count("app/src/f7.cc"), 1u);
}

// Each git question is answered with Cancel, a close and OK, and resolves true only for OK. Its
// text, its button labels and the focus on "Hủy" are checked each time.
TEST_F(Dialogs, YesNoGitQuestionsHaveTheSafeButtonFocused) {
  const struct {
    const char* what;
    std::function<Completion<bool>(GtkWindow*)> ask;
    std::string question;
    std::vector<std::string> buttons;
  } cases[] = {
      {"diverged pull",
       [](GtkWindow* p) { return askDivergedPull(p); },
       "Nhánh đã tách: Pull sẽ tạo một commit merge.",
       {"Hủy", "Pull"}},
      {"push behind",
       [](GtkWindow* p) { return askPushBehind(p, BranchState{.behind = 3}); },
       "Nhánh đang sau origin 3 commit: Push sẽ bị từ chối.",
       {"Hủy", "Pull trước"}},
      {"push with secrets",
       [](GtkWindow* p) {
         // The second path holds a newline, which the question is expected to show escaped as
         // "\n".
         return askPushSecrets(p, {".env", "keys/id\ned25519"});
       },
       "Có thể chứa bí mật: .env, keys/id\\ned25519. Vẫn Push?",
       {"Hủy", "Push"}},
  };
  for (const auto& c : cases) {
    for (const int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT, GTK_RESPONSE_OK}) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(response));
      Completion<bool> asked = c.ask(parent());
      testing::drain();
      GtkWidget* d = dialog();
      ASSERT_NE(d, nullptr);
      EXPECT_TRUE(showsText(d, c.question));
      EXPECT_EQ(buttonLabels(d), c.buttons);
      EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(d)), button(d, "Hủy"))
          << "the safe button has the focus";
      press(d, response);
      // ASSERT here, because reading the value of an unready Completion would follow.
      ASSERT_TRUE(testing::runUntil([&] { return asked.wait({}).await_ready(); }));
      EXPECT_EQ(asked.wait({}).await_resume(), response == GTK_RESPONSE_OK);
    }
  }
}

// The uninstall question resolves to nothing when cancelled or closed, and otherwise to whether
// its box was ticked when OK was pressed.
TEST_F(Dialogs, UninstallQuestionTellsWhetherTheHistoryGoesToo) {
  const struct {
    const char* what;
    bool tick;
    int response;
    std::optional<bool> answer;  // none: cancelled
  } cases[] = {
      {"cancelled", true, GTK_RESPONSE_CANCEL, std::nullopt},
      {"closed", true, GTK_RESPONSE_DELETE_EVENT, std::nullopt},
      {"history kept", false, GTK_RESPONSE_OK, false},
      {"history removed", true, GTK_RESPONSE_OK, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Completion<std::optional<bool>> asked = askUninstallQuestion(parent());
    testing::drain();
    GtkWidget* d = dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(buttonLabels(d), (std::vector<std::string>{"Hủy", "Gỡ cài đặt"}));
    GtkWidget* everything = checkFor(d, "Xóa cả lịch sử và cài đặt");
    ASSERT_NE(everything, nullptr);
    // The box starts unticked, so a plain confirmation keeps history and settings.
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(everything)));
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(d)), button(d, "Hủy"))
        << "nothing goes on a stray Enter";
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(everything), c.tick);
    press(d, c.response);
    // Draining after the answer lets the dialog finish closing before `shownDialogs` is checked.
    EXPECT_TRUE(testing::runUntil([&] { return asked.wait({}).await_ready(); }));
    EXPECT_EQ(asked.wait({}).await_resume(), c.answer);
    testing::drain();
    EXPECT_TRUE(shownDialogs().empty());
  }
}

// A command dialog with a saver keeps its text while a save runs and after one fails. It closes
// only on a successful reply, and it cuts itself off from the view once it closes.
TEST_F(Dialogs, CommandDialogKeepsTheTextUntilTheSaveReplies) {
  std::vector<std::string> saves;
  std::function<void(CommandSaveReply)> reply;
  // Records each save as "name|command", with " (reload)" when the caller asks for a reload first,
  // and keeps the reply callback so the test decides when and how the save answers.
  const auto saver = [&](const std::string& n, const std::string& c, bool reloadFirst,
                         std::function<void(CommandSaveReply)> r) {
    saves.push_back(n + "|" + c + (reloadFirst ? " (reload)" : ""));
    reply = std::move(r);
  };
  // Appends "onSave" if ever called; the final check that `_calls` stays empty shows the saver is
  // used instead.
  const auto noSave = [this](const std::string&, const std::string&) {
    _calls.push_back("onSave");
  };
  std::shared_ptr<CommandDialogLink> link =
      showCommandDialog(parent(), false, "", "", noSave, saver);
  testing::drain();
  GtkWidget* d = dialog();
  ASSERT_NE(d, nullptr);
  GtkWidget* reload = button(d, "Nạp lại và lưu");
  ASSERT_NE(reload, nullptr);
  // The reload button exists from the start but is hidden until the file is reported changed on
  // disk.
  EXPECT_FALSE(gtk_widget_get_visible(reload)) << "reloading is offered only after a change";
  const auto problem = [&] {
    GtkWidget* label = findOne(
        d, GTK_TYPE_LABEL, [](GtkWidget* l) { return hasClass(l, "save-problem"); }, "problem");
    return gtk_widget_get_visible(label) ? labelText(label) : std::string();
  };
  EXPECT_EQ(problem(), "");

  // `changedOnDisk` is the callback the view uses to reach the open dialog; it must be set while
  // the dialog is open.
  ASSERT_TRUE(link->changedOnDisk);
  link->changedOnDisk();
  EXPECT_EQ(problem(), "Tệp .kxl vừa thay đổi trên đĩa. Nội dung đã gõ vẫn được giữ.");
  EXPECT_TRUE(gtk_widget_get_visible(reload));

  // The name is saved as "Deploy", trimmed, and reload is not requested although the file changed.
  fill(d, " Deploy ", "make deploy");
  press(d, GTK_RESPONSE_OK);
  EXPECT_EQ(saves, (std::vector<std::string>{"Deploy|make deploy"}));
  // The whole dialog is insensitive until the saver replies, so Save cannot be pressed twice.
  EXPECT_FALSE(gtk_widget_get_sensitive(d)) << "no second save while one is running";
  // A failed reply shows its message, makes the dialog usable again and hides the reload button,
  // while the typed command stays in place.
  reply({std::string("Không ghi được tệp."), false});
  testing::drain();
  EXPECT_TRUE(gtk_widget_get_sensitive(d));
  EXPECT_EQ(problem(), "Không ghi được tệp.");
  EXPECT_FALSE(gtk_widget_get_visible(reload));
  EXPECT_EQ(textOf(findOne(d, GTK_TYPE_TEXT_VIEW, {}, "command field")), "make deploy");

  link->changedOnDisk();
  // Response id 1 belongs to the reload button; it saves the same text with reload requested.
  press(d, 1);  // "Nạp lại và lưu"
  EXPECT_EQ(saves.back(), "Deploy|make deploy (reload)");
  // A reply with no message closes the dialog and clears `changedOnDisk`, so a later change on
  // disk reaches nothing.
  reply({std::nullopt, false});
  testing::drain();
  EXPECT_TRUE(shownDialogs().empty());
  EXPECT_FALSE(link->changedOnDisk) << "the view must not reach a closed dialog";
  EXPECT_TRUE(_calls.empty()) << "a saver replaces onSave";

  // Dismissed while its save runs: the late reply finds nothing to touch.
  link = showCommandDialog(parent(), true, "a", "b", noSave, saver);
  testing::drain();
  d = dialog();
  ASSERT_NE(d, nullptr);
  // The save starts, then the window is closed before the saver replies.
  press(d, GTK_RESPONSE_OK);
  gtk_window_close(GTK_WINDOW(d));
  testing::drain();
  EXPECT_TRUE(shownDialogs().empty());
  // `reply` still holds the callback of this second save; calling it late must leave the closed
  // dialog's link cleared.
  reply({std::string("late"), true});
  testing::drain();
  EXPECT_FALSE(link->changedOnDisk);
}

// Where a widget lies in `ancestor`'s coordinates.
GdkRectangle boxIn(GtkWidget* widget, GtkWidget* ancestor) {
  // Width and height come from the widget's allocation; the origin is then moved into `ancestor`'s
  // coordinates.
  GdkRectangle box{0, 0, gtk_widget_get_allocated_width(widget),
                   gtk_widget_get_allocated_height(widget)};
  gtk_widget_translate_coordinates(widget, ancestor, 0, 0, &box.x, &box.y);
  return box;
}
// True when the rectangle starts at or after `outer`'s origin and ends within its allocated width
// and height.
bool within(const GdkRectangle& inner, GtkWidget* outer) {
  return inner.x >= 0 && inner.y >= 0 &&
         inner.x + inner.width <= gtk_widget_get_allocated_width(outer) &&
         inner.y + inner.height <= gtk_widget_get_allocated_height(outer);
}

// True once the window has taken the size its content asks for (it comes from the display).
bool settled(GtkWidget* d) {
  int minimum = 0;
  int natural = 0;
  gtk_widget_get_preferred_width(d, &minimum, &natural);
  const int width = gtk_widget_get_allocated_width(d);
  gtk_widget_get_preferred_height_for_width(d, width, &minimum, &natural);
  if (width < natural || gtk_widget_get_allocated_height(d) < natural) return false;
  // A mapped label still allocated 1 px or less has not been laid out yet.
  for (GtkWidget* label : findAll(d, GTK_TYPE_LABEL)) {
    if (gtk_widget_get_mapped(label) && gtk_widget_get_allocated_width(label) <= 1) return false;
  }
  return true;
}

// The dialog is as large as its content and every text in it is whole and in view.
void expectWhollyShown(GtkWidget* d) {
  // Waits up to three seconds for the layout; the checks below run either way and report whatever
  // size was reached.
  testing::runUntil([d] { return settled(d); }, std::chrono::seconds(3));
  GtkAllocation size;
  gtk_widget_get_allocation(d, &size);
  // The dialog must be at least kDialogMinWidth wide and at least as large as its content asks for
  // at that width.
  EXPECT_GE(size.width, kDialogMinWidth);
  int minimum = 0;
  int natural = 0;
  gtk_widget_get_preferred_width(d, &minimum, &natural);
  EXPECT_GE(size.width, natural);
  gtk_widget_get_preferred_height_for_width(d, size.width, &minimum, &natural);
  EXPECT_GE(size.height, natural);
  for (GtkWidget* label : findAll(d, GTK_TYPE_LABEL)) {
    // Hidden and empty labels take no room, so they are skipped.
    if (!gtk_widget_get_mapped(label) || labelText(label).empty()) continue;
    SCOPED_TRACE(labelText(label));
    const int width = gtk_widget_get_allocated_width(label);
    gtk_widget_get_preferred_width(label, &minimum, &natural);
    EXPECT_GE(width, minimum);
    // A wrapping label narrower than 250 px is reported as too narrow.
    if (gtk_label_get_line_wrap(GTK_LABEL(label))) {
      // Wrapped text never ends up a word or two per line.
      EXPECT_GE(width, 250);
    }
    // The label's height must fit its text as wrapped at its allocated width, so no line is cut
    // off.
    gtk_widget_get_preferred_height_for_width(label, width, &minimum, &natural);
    EXPECT_GE(gtk_widget_get_allocated_height(label), natural);
    EXPECT_TRUE(within(boxIn(label, d), d)) << "cut by the dialog's edge";
    // Walks up from the label to the dialog; any scrolled window on the way must show the whole
    // label, not a scrolled-off part.
    for (GtkWidget* up = gtk_widget_get_parent(label); up != d; up = gtk_widget_get_parent(up)) {
      if (GTK_IS_SCROLLED_WINDOW(up)) {
        EXPECT_TRUE(within(boxIn(label, up), up)) << "scrolled away";
      }
    }
  }
}

// A long path without spaces, six long folder names deep, so a label cannot break it at spaces and
// must still fit.
std::string pastePath() {
  std::string path = "/home/someone/.apps/ostrel.kxl/update/ostrel-kxl-1.0.0.1/";
  for (int i = 0; i < 6; ++i)
    path += "a-long-folder-name-without-spaces-" + std::to_string(i) + "/";
  return path + "launch.sh";
}

// Eight lines, more than the command field's five-line cap.
const std::string kEightLines = "echo 1\necho 2\necho 3\necho 4\necho 5\necho 6\necho 7\necho 8";
const std::string kLongName =
    "Triển khai bản phát hành lên máy chủ chính với đầy đủ các bước kiểm tra trước và sau";

// Adds a third command with a long name and eight lines at index 2, and turns the run confirmation
// on.
class DialogSizes : public Dialogs {
 public:
  void SetUp() override {
    Dialogs::SetUp();
    _inputs.commands.push_back({kLongName, kEightLines});
    _inputs.enabledSettings.insert(AppSetting::confirmRun);
    render(_inputs);
  }
  // The progress dialogs live here so that they outlive the lambda that opened them; each case
  // resets both.
  std::optional<gtk::Owned<>> _installProgress;
  std::optional<UpdateProgressDialog> _updateProgress;
};

// Every dialog must show its body text whole and in view, mark the question with the
// "dialog-question" class when it has one, and make its safe button both the focus and the
// default.
TEST_F(DialogSizes, EveryDialogShowsItsWholeTextWithTheSafeButtonFocused) {
  struct Case {
    const char* what;
    std::function<void(DialogSizes&)> open;
    std::string text;  // in the body, whole
    bool question;     // the bold primary text
    std::string safe;  // the default and focused button; none without buttons
  };
  const std::string install =
      "Kicko chưa được cài đặt. Bạn có muốn cài đặt vào ~/.apps/ostrel.kxl không?";
  const std::string step = "Mở bản đã cài qua ~/.apps/ostrel.kxl/launch.sh.";
  const std::string error = "Could not start " + pastePath() + ": exit status 127\n" +
                            "sh: 1: exec: " + pastePath() + ": not found";
  const std::vector<Case> cases = {
      {"run confirmation",
       [](DialogSizes& t) { gtk_widget_activate(rowAt(t._view->commandList(), 2)); },
       "Bạn muốn chạy lệnh “" + kLongName + "”?", true, "Hủy"},
      {"delete confirmation",
       [](DialogSizes& t) {
         click(findAll(GTK_WIDGET(t._view->commandList()), GTK_TYPE_BUTTON,
                       [](GtkWidget* b) { return tooltipOf(b) == "Delete command"; })[2]);
       },
       "Delete command?", true, "Cancel"},
      {"history removal",
       [](DialogSizes& t) { removeFirstHistoryEntry(*t._view, t._inputs.history[0]); },
       "Xóa khỏi lịch sử?", true, "Hủy"},
      {"push", [](DialogSizes& t) { askPush(t.parent(), aQuestion()); }, "Push lên origin?", true,
       "Hủy"},
      {"push behind",
       [](DialogSizes& t) { askPushBehind(t.parent(), BranchState{.ahead = 2, .behind = 1}); },
       "Nhánh đang sau origin 1 commit: Push sẽ bị từ chối.", true, "Hủy"},
      {"push with secrets",
       [](DialogSizes& t) {
         // Twelve copies of the long path; the expected text comes from `namedPaths` with the same
         // cap of 10, so it follows how the list is shortened.
         askPushSecrets(t.parent(), std::vector<std::string>(12, pastePath()));
       },
       "Có thể chứa bí mật: " + namedPaths(std::vector<std::string>(12, pastePath()), 10) +
           ". Vẫn Push?",
       true, "Hủy"},
      {"diverged pull", [](DialogSizes& t) { askDivergedPull(t.parent()); },
       "Nhánh đã tách: Pull sẽ tạo một commit merge.", true, "Hủy"},
      {"install question",
       [&](DialogSizes& t) { askInstallQuestion(t.parent(), install, "Cài đặt"); }, install, true,
       "Để sau"},
      {"install progress",
       [](DialogSizes& t) { t._installProgress.emplace(showInstallProgress(t.parent())); },
       "Đang cài đặt và mở Kicko...", false, ""},
      {"update progress",
       [](DialogSizes& t) {
         // Opened with a null second argument; the message then names the long path, which cannot
         // break at spaces.
         t._updateProgress.emplace(t.parent(), nullptr);
         t._updateProgress->setProgress("Đã giải nén. Đang chạy " + pastePath() + "…", 0.5);
       },
       "Đã giải nén. Đang chạy " + pastePath() + "…", false, "Hủy"},
      {"install error", [&](DialogSizes& t) { showInstallError(t.parent(), step, error); },
       step + "\n\n" + error, false, "Đóng"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.open(*this);
    testing::drain();
    GtkWidget* d = dialog();
    ASSERT_NE(d, nullptr);
    // Waits until the window has a real width, since before that every size check would fail.
    ASSERT_TRUE(testing::runUntil([&] { return gtk_widget_get_allocated_width(d) > 1; }));
    GtkWidget* text = findOne(
        gtk_dialog_get_content_area(GTK_DIALOG(d)), GTK_TYPE_LABEL,
        [&](GtkWidget* l) { return labelText(l) == c.text; }, "the text in the body");
    // findOne has already reported a missing text, so the checks on it are skipped.
    if (text != nullptr) {
      EXPECT_TRUE(gtk_widget_get_mapped(text));
      EXPECT_EQ(hasClass(text, "dialog-question"), c.question);
    }
    expectWhollyShown(d);
    // The install progress dialog has no buttons, so it has no safe button to check.
    if (!c.safe.empty()) {
      GtkWidget* safe = button(d, c.safe);
      EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(d)), safe);
      EXPECT_TRUE(gtk_widget_has_default(safe)) << "Enter takes the safe way";
    }
    // Destroys the dialog, then drops the owners of any progress dialog, and drains before the
    // next case opens one.
    gtk_widget_destroy(d);
    _installProgress.reset();
    _updateProgress.reset();
    testing::drain();
  }
}

// How many lines of text the command field has room for.
double shownLines(GtkWidget* field) {
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(gtk_text_view_get_buffer(GTK_TEXT_VIEW(field)), &start);
  GdkRectangle firstLine;
  gtk_text_view_get_iter_location(GTK_TEXT_VIEW(field), &start, &firstLine);
  return firstLine.height > 0 ? double(gtk_widget_get_allocated_height(field)) / firstLine.height
                              : 0;
}

// The command field is two lines tall when empty or short, grows with its lines and stops at five,
// whether the text has eight lines or one 300-character line that wraps. The layout stays whole
// after a failed save adds an error label.
TEST_F(DialogSizes, CommandFieldShowsTwoToFiveLinesAndTheChecksStayInView) {
  struct Case {
    std::string command;
    double lines;
  };
  const Case cases[] = {
      {"", 2}, {"make", 2}, {"a\nb\nc", 3}, {kEightLines, 5}, {"echo " + std::string(300, 'x'), 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Uses the overload without a saver; the no-op onSave is never reached, because the empty name
    // fails the check.
    showCommandDialog(parent(), false, "", c.command,
                      [](const std::string&, const std::string&) {});
    testing::drain();
    GtkWidget* d = dialog();
    ASSERT_NE(d, nullptr);
    GtkWidget* field = findOne(d, GTK_TYPE_TEXT_VIEW, {}, "command field");
    // Waits up to three seconds for the height to land within 0.3 lines of the target; the message
    // prints the value reached.
    EXPECT_TRUE(testing::runUntil([&] { return std::abs(shownLines(field) - c.lines) < 0.3; },
                                  std::chrono::seconds(3)))
        << shownLines(field);
    expectWhollyShown(d);
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(d)), findOne(d, GTK_TYPE_ENTRY, {}, "name field"));
    press(d, GTK_RESPONSE_OK);
    // Waits for the name error, whose label may appear a loop turn after the response, before the
    // layout is checked again.
    ASSERT_TRUE(testing::runUntil(
        [&] { return !fieldErrors(d).empty() && fieldErrors(d)[0] == "Enter a name."; }));
    testing::drain();
    expectWhollyShown(d);
    gtk_widget_destroy(d);
    testing::drain();
  }
}

}  // namespace
}  // namespace kicklet

namespace kicklet {
namespace {

// The menus and questions of a command row keep the entry the row showed while the list is
// reloaded under them: their callbacks name that entry, and the command menu opens the edit
// dialog only while the entry is still there.
TEST_F(Dialogs, RowSurfacesKeepTheirEntryThroughAReload) {
  // The inputs as first shown; each pass renders these again before opening a surface.
  const KickletViewInputs shown = _inputs;
  const LaunchEntry lines = _inputs.commands[1];
  struct Surface {
    const char* what;
    std::function<void(Dialogs&)> open;
    std::string confirm;  // the confirming button of the question
  };
  // Three surfaces opened for row 1, "Lines": the run question, the delete question and the
  // command menu, which leads to Edit.
  const Surface surfaces[] = {
      {"run question", [](Dialogs& t) { gtk_widget_activate(rowAt(t._view->commandList(), 1)); },
       "Chạy"},
      {"delete question",
       [](Dialogs& t) {
         click(findAll(GTK_WIDGET(t._view->commandList()), GTK_TYPE_BUTTON,
                       [](GtkWidget* b) { return tooltipOf(b) == "Delete command"; })[1]);
       },
       "Delete"},
      {"command menu",
       [](Dialogs& t) {
         GdkEvent* event = rightReleaseOn(rowAt(t._view->commandList(), 1));
         KickletViewPrivate::_showCommandMenu(*t._view, event, 1);
         gdk_event_free(event);
       },
       "Edit"},
  };
  const struct {
    const char* what;
    std::vector<LaunchEntry> reloaded;
    // One expected call per surface, in the order of `surfaces`; "" means no edit dialog may open.
    std::vector<std::string> calls;  // run, delete, edit
  } reloads[] = {
      {"a line inserted above",
       {{"New", "true"}, shown.commands[0], lines},
       {"run 2", "delete 2", "edit 2 Lines|echo one\necho two"}},
      {"the entry gone",
       {shown.commands[0], {"Lines", "echo three"}},
       {"run gone", "delete gone", ""}},
  };
  _inputs.enabledSettings.insert(AppSetting::confirmRun);
  for (const auto& reload : reloads) {
    for (std::size_t s = 0; s < std::size(surfaces); ++s) {
      SCOPED_TRACE(std::string(surfaces[s].what) + " × " + reload.what);
      _calls.clear();
      _host.messages.clear();
      // The previous pass left the reloaded commands, so the original ones are restored before the
      // surface opens.
      _inputs.commands = shown.commands;
      render(_inputs);
      surfaces[s].open(*this);
      testing::drain();
      // Rendering again while the surface is open is the reload the surface has to survive.
      _inputs.commands = reload.reloaded;
      render(_inputs);
      std::vector<std::string> labels;
      // Index 2 is the command menu, which must be answered through its Edit entry rather than a
      // dialog.
      if (s == 2) {
        ASSERT_TRUE(chooseMenuEntry(GTK_WIDGET(_view->commandList()), "Edit", labels));
        if (reload.calls[s].empty()) {
          EXPECT_TRUE(shownDialogs().empty());
          // Instead of the edit dialog, the host gets one kCommandChangedText message.
          EXPECT_EQ(_host.messages, std::vector<std::string>{kCommandChangedText});
          continue;
        }
        GtkWidget* d = dialog();
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(findOne(d, GTK_TYPE_ENTRY, {}, "name"))),
                     "Lines");
        // Saving unchanged records "edit" with the entry's new index.
        press(d, GTK_RESPONSE_OK);
      } else {
        GtkWidget* d = dialog();
        ASSERT_NE(d, nullptr);
        press(d, GTK_RESPONSE_OK);
      }
      EXPECT_EQ(_calls, std::vector<std::string>{reload.calls[s]});
    }
  }
}

// A dialog's answer once it has one; none while it has not.
template <class T>
std::optional<T> answered(Completion<T>& asked) {
  // Checks once, without running the main loop, so a dialog still on screen reads as unanswered.
  if (!asked.wait({}).await_ready()) return std::nullopt;
  return asked.wait({}).await_resume();
}

// The command menu moves and duplicates the entry it was opened for; at the ends of the list
// the way it cannot go is greyed.
TEST_F(Dialogs, CommandMenuMovesAndDuplicatesItsEntry) {
  const struct {
    std::size_t row;
    const char* label;
    const char* call;  // none: the entry is greyed
  } cases[] = {
      {1, "Lên", "up 1"},  {0, "Xuống", "down 0"}, {1, "Nhân bản", "duplicate 1"},
      {0, "Lên", nullptr}, {1, "Xuống", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " on row " + std::to_string(c.row));
    _calls.clear();
    GdkEvent* event = rightReleaseOn(rowAt(_view->commandList(), static_cast<int>(c.row)));
    KickletViewPrivate::_showCommandMenu(*_view, event, c.row);
    gdk_event_free(event);
    testing::drain();
    GtkWidget* item = nullptr;
    std::vector<std::string> labels;
    // Every visible attached menu is searched; each child is cast to a menu item, so the menu is
    // expected to hold only items.
    for (GList* l = gtk_menu_get_for_attach_widget(GTK_WIDGET(_view->commandList())); l;
         l = l->next) {
      if (!gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
      for (GtkWidget* child : gtk::children(GTK_WIDGET(l->data))) {
        labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(child)));
        if (labels.back() == c.label) item = child;
      }
      EXPECT_EQ(labels, (std::vector<std::string>{"Edit", "Lên", "Xuống", "Nhân bản"}));
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(gtk_widget_get_sensitive(item) != FALSE, c.call != nullptr);
      // A greyed entry is not activated, so its case expects no call.
      if (c.call != nullptr) gtk_menu_item_activate(GTK_MENU_ITEM(item));
      gtk_menu_popdown(GTK_MENU(l->data));
    }
    testing::drain();
    EXPECT_EQ(_calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
  }
}

// "Nâng cao" starts closed for a command without its keys and open with them; what is typed
// there reaches the save, and a field that cannot be read keeps the dialog open and says why.
TEST_F(Dialogs, AdvancedPartCarriesTheCommandsKeysToTheSave) {
  std::optional<PageActions::CommandSave> saved;
  // Keeps the save the dialog sends and replies at once that it was saved, so the dialog closes.
  _host.recorded.saves = [&](PageActions::CommandSave save,
                             const std::function<void(PageActions::SaveReply)>& reply) {
    saved = std::move(save);
    reply({.saved = true});
  };
  // Row 1 gets a cwd, an env pair and a problem text; having keys opens the advanced part, and the
  // problem must be named there.
  _inputs.commands[1].options = {.cwd = "web", .env = {{"A", "1"}}, .problems = {"\"shell\" sai."}};
  render(_inputs);
  KickletViewPrivate::_showCommandDialog(*_view, 1);
  testing::drain();
  GtkWidget* d = dialog();
  ASSERT_NE(d, nullptr);
  GtkWidget* expander = findOne(d, GTK_TYPE_EXPANDER, {}, "Nâng cao");
  ASSERT_NE(expander, nullptr);
  EXPECT_TRUE(gtk_expander_get_expanded(GTK_EXPANDER(expander)));
  EXPECT_FALSE(
      findAll(d, GTK_TYPE_LABEL,
              [](GtkWidget* l) { return labelText(l).find("\"shell\" sai.") != std::string::npos; })
          .empty())
      << "the keys it cannot show are named";
  // A combo box's entry is reached through it and as its child: counted once.
  const auto field = [&](const char* name) -> GtkWidget* {
    // The combo box's entry can be reached both through the box and as its child, so duplicates
    // are removed before counting.
    auto found = findAll(d, GTK_TYPE_WIDGET, [name](GtkWidget* w) {
      return std::string(gtk_widget_get_name(w)) == name;
    });
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    EXPECT_EQ(found.size(), 1u) << name;
    return found.size() == 1 ? found[0] : nullptr;
  };
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(field("advanced-cwd"))), "web");
  gtk_entry_set_text(GTK_ENTRY(field("advanced-shell")), "python");
  // Each line is "KEY | label | default"; parts left out become empty, so "NOTE" becomes {"NOTE",
  // "", ""}.
  setText(field("advanced-ask"), "VERSION | Phiên bản | 1.0\nNOTE");
  press(d, GTK_RESPONSE_OK);
  EXPECT_FALSE(saved) << "an unreadable shell keeps the dialog open";
  // Five error labels in order; only the third, under the shell field, shows a message for
  // "python".
  EXPECT_EQ(fieldErrors(d),
            (std::vector<std::string>{
                "", "", "Chọn bash, zsh, fish hoặc nhập một đường dẫn tuyệt đối.", "", ""}));
  gtk_entry_set_text(GTK_ENTRY(field("advanced-shell")), "bash");
  press(d, GTK_RESPONSE_OK);
  ASSERT_TRUE(saved);
  ASSERT_TRUE(saved->options);
  // Env and cwd come through as loaded, the shell as typed, and the ask lines parsed; the problem
  // text is not part of the saved options.
  EXPECT_EQ(*saved->options,
            (CommandOptions{.cwd = "web",
                            .env = {{"A", "1"}},
                            .shell = "bash",
                            .ask = {{"VERSION", "Phiên bản", "1.0"}, {"NOTE", "", ""}}}));

  saved.reset();
  KickletViewPrivate::_showCommandDialog(*_view, 0);
  testing::drain();
  d = dialog();
  ASSERT_NE(d, nullptr);
  // Row 0 has no keys, so the advanced part starts closed and Save writes default CommandOptions.
  EXPECT_FALSE(gtk_expander_get_expanded(GTK_EXPANDER(findOne(d, GTK_TYPE_EXPANDER, {}, "x"))));
  press(d, GTK_RESPONSE_OK);
  ASSERT_TRUE(saved && saved->options);
  EXPECT_EQ(*saved->options, CommandOptions{}) << "nothing set, nothing written";
}

// The checklist of found tasks: new ones ticked, present ones marked and unticked; "Thêm"
// answers the ticked ones and is greyed when none is.
TEST_F(Dialogs, ProjectTasksChecklistAnswersTheTickedTasks) {
  // The second choice is flagged as already present, so it starts unticked and marked "đã có". The
  // third comes from lib/Makefile and shows where it was found.
  const std::vector<ProjectTaskChoice> choices = {
      {{"npm: dev", "npm run dev", std::nullopt, "package.json"}},
      {{"make: build", "make build", std::nullopt, "Makefile"}, true},
      {{"make: test (lib)", "make test", "lib", "lib/Makefile"}}};
  auto asked = chooseProjectTasks(parent(), choices);
  testing::drain();
  GtkWidget* d = dialog();
  ASSERT_NE(d, nullptr);
  const auto checks = findAll(d, GTK_TYPE_CHECK_BUTTON);
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(checks[0])));
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(checks[1])));
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(checks[2])));
  const std::vector<std::string> labels = testing::shownLabels(d);
  for (const char* text : {"npm run dev", "đã có", "Từ lib/Makefile"})
    EXPECT_NE(std::find(labels.begin(), labels.end(), text), labels.end()) << text;
  // "Thêm" is the OK-response button; it greys as soon as no box is ticked.
  GtkWidget* add = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(checks[0]), FALSE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(checks[2]), FALSE);
  EXPECT_FALSE(gtk_widget_get_sensitive(add));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(checks[1]), TRUE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(checks[2]), TRUE);
  EXPECT_FALSE(answered(asked)) << "no answer before a button";
  press(d, GTK_RESPONSE_OK);
  const auto answer = answered(asked);
  ASSERT_TRUE(answer);
  // The answer is the indices of the ticked choices in list order.
  EXPECT_EQ(*answer, (std::vector<std::size_t>{1, 2}));

  auto dismissed = chooseProjectTasks(parent(), choices);
  testing::drain();
  press(dialog(), GTK_RESPONSE_DELETE_EVENT);
  const auto none = answered(dismissed);
  ASSERT_TRUE(none);
  // A dismissal resolves the Completion, but with an empty value.
  EXPECT_FALSE(*none) << "dismissed: nothing is added";
}

// The questions before a run: one field per question with its answer to start from; Enter
// runs with the answers as typed, Escape cancels.
TEST_F(Dialogs, QuestionsBeforeARunAnswerAsTyped) {
  const std::vector<CommandQuestion> questions = {{"VERSION", "Phiên bản", "1.0"},
                                                  {"NOTE", "", ""}};
  // The starting answers given here win over the questions' own defaults: the first field shows
  // "1.2", not "1.0".
  auto asked = askCommandQuestions(parent(), "Tag", questions, {"1.2", ""});
  testing::drain();
  GtkWidget* d = dialog();
  ASSERT_NE(d, nullptr);
  const auto entries = findAll(d, GTK_TYPE_ENTRY);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entries[0])), "1.2");
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(d)), entries[0]);
  // The second question has an empty label, so its field is named by its key, "NOTE".
  EXPECT_EQ(std::string(atk_object_get_name(gtk_widget_get_accessible(entries[1]))), "NOTE");
  gtk_entry_set_text(GTK_ENTRY(entries[1]), "$(touch x) 'q'");
  // Enter in a field runs: "Chạy" is the default the fields activate.
  EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(d)),
            gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_OK));
  for (GtkWidget* entry : entries) EXPECT_TRUE(gtk_entry_get_activates_default(GTK_ENTRY(entry)));
  press(d, GTK_RESPONSE_OK);
  const auto answer = answered(asked);
  ASSERT_TRUE(answer);
  // Answers come back as typed, shell characters included, one per question in question order.
  EXPECT_EQ(*answer, (std::vector<std::string>{"1.2", "$(touch x) 'q'"}));
  EXPECT_TRUE(shownDialogs().empty());

  auto cancelled = askCommandQuestions(parent(), "Tag", questions, {"1.0", ""});
  testing::drain();
  press(dialog(), GTK_RESPONSE_DELETE_EVENT);  // Escape
  const auto none = answered(cancelled);
  ASSERT_TRUE(none);
  // Closing resolves the Completion, but with an empty value.
  EXPECT_FALSE(*none);
}

// While a dialog or a menu is open, nothing switches the open file under it: not a drop, not
// a history row, not the file choosers.
TEST_F(Dialogs, NoFileSwitchesUnderAnOpenSurface) {
  // A second history entry, so activating history row 1 would switch to another file.
  _inputs.history.push_back({std::nullopt, "Other", "/q/other.kxl"});
  render(_inputs);
  // Scans every toplevel for a visible file chooser, then frees the list the scan used.
  const auto anyChooser = [] {
    bool found = false;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l != nullptr; l = l->next) {
      found = found ||
              (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)));
    }
    g_list_free(toplevels);
    return found;
  };
  const struct {
    const char* what;
    std::function<void(Dialogs&)> open;
    std::function<void(Dialogs&)> close;
  } surfaces[] = {
      {"edit dialog", [](Dialogs& t) { KickletViewPrivate::_showCommandDialog(*t._view, 0); },
       [](Dialogs& t) { t.press(t.dialog(), GTK_RESPONSE_CANCEL); }},
      {"delete question",
       [](Dialogs& t) {
         click(findAll(GTK_WIDGET(t._view->commandList()), GTK_TYPE_BUTTON,
                       [](GtkWidget* b) { return tooltipOf(b) == "Delete command"; })[0]);
       },
       [](Dialogs& t) { t.press(t.dialog(), GTK_RESPONSE_CANCEL); }},
      {"a dialog of the page", [](Dialogs& t) { askDivergedPull(t.parent()); },
       [](Dialogs& t) { t.press(t.dialog(), GTK_RESPONSE_CANCEL); }},
      {"command menu",
       [](Dialogs& t) {
         GdkEvent* event = rightReleaseOn(rowAt(t._view->commandList(), 0));
         KickletViewPrivate::_showCommandMenu(*t._view, event, 0);
         gdk_event_free(event);
       },
       [](Dialogs& t) {
         // Pops down every menu attached to the command list, visible or not.
         for (GList* l = gtk_menu_get_for_attach_widget(GTK_WIDGET(t._view->commandList()));
              l != nullptr; l = l->next) {
           gtk_menu_popdown(GTK_MENU(l->data));
         }
         testing::drain();
       }},
  };
  for (const auto& s : surfaces) {
    SCOPED_TRACE(s.what);
    _calls.clear();
    _host.messages.clear();
    s.open(*this);
    testing::drain();
    // A drop is refused while the surface is open.
    EXPECT_FALSE(KickletViewPrivate::_openDropped(*_view, {"file:///q/dropped.kxl"}));
    // Activating history row 1, then Ctrl+O and Ctrl+N, must each be refused too.
    gtk_widget_activate(rowAt(_view->historyList(), 1));
    for (const guint key : {GDK_KEY_o, GDK_KEY_n}) {
      // A zeroed key event with only type, key and Control set, as the view's key handler reads
      // it.
      GdkEventKey event{};
      event.type = GDK_KEY_PRESS;
      event.keyval = key;
      event.state = GDK_CONTROL_MASK;
      KickletViewPrivate::_handleKey(*_view, &event);
    }
    testing::drain();
    EXPECT_FALSE(anyChooser());
    EXPECT_TRUE(_calls.empty());
    // Four refusals: the drop, the history row and the two shortcuts, each posting
    // kCloseDialogFirstText.
    EXPECT_EQ(_host.messages, std::vector<std::string>(4, kCloseDialogFirstText));
    s.close(*this);
    EXPECT_TRUE(shownDialogs().empty());
    // Once the surface is closed the same drop is accepted and opens the file with "remember".
    EXPECT_TRUE(KickletViewPrivate::_openDropped(*_view, {"file:///q/dropped.kxl"}));
    EXPECT_EQ(_calls, std::vector<std::string>{"open /q/dropped.kxl remember"});
  }
}

}  // namespace
}  // namespace kicklet
