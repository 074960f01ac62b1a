#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "git_check/git_status.h"
#include "kicklet_file/command_options.h"
#include "screens/push_question.h"
#include "support/main_loop.h"

namespace kicklet {

// Gives a widget an accessible name, so screen readers and the UI tests find it.
void setAccessibleName(GtkWidget* widget, const std::string& name);

// An icon button (floating) with its tooltip as its accessible name.
GtkWidget* makeIconButton(const std::string& iconName, const std::string& tooltip);
// The same with any image: a drawn icon, or one whose icon comes later.
GtkWidget* makeImageButton(GtkWidget* image, const std::string& tooltip);

// Hides a dialog that deletes itself and deletes it from an idle, once GTK has finished
// delivering its response.
void disposeLater(GtkWidget* dialog);

// The narrowest a dialog gets: a short question still reads as a line, not a sliver.
inline constexpr int kDialogMinWidth = 380;

// A fixed-size modal dialog over `parent` without a header bar, as large as its content and
// at least kDialogMinWidth wide.
GtkWidget* newModalDialog(GtkWindow* parent, const std::string& title);
// The padded box in a dialog's content area that its texts and fields go in.
GtkWidget* dialogBody(GtkWidget* dialog);
// A text that wraps at a readable width (never one word per line), left-aligned.
GtkWidget* wrappingText(const std::string& text, const char* styleClass = nullptr);
// Adds a wrapping text to `box`.
GtkWidget* addText(GtkWidget* box, const std::string& text, const char* styleClass = nullptr);
// Adds the dialog's question, in bold above its details.
GtkWidget* addQuestion(GtkWidget* box, const std::string& text);
// A message under a form field, hidden until a check fails.
GtkWidget* fieldError();
// Shows `problem` under its field, or hides the message when there is none.
void showFieldError(GtkWidget* error, const std::optional<std::string>& problem);
// The check box of a checklist row, which activating the row (Enter, or a click beside the
// box) toggles once the list has toggleRowChecksOnActivate.
void setRowCheck(GtkWidget* row, GtkWidget* check);
void toggleRowChecksOnActivate(GtkWidget* list);
// All the text of a multi-line field.
std::string bufferText(GtkTextView* view);
// A vertical scroller around `content`, as tall as the content up to `maxHeight`, then
// scrolling. A fixed-size dialog gives a scroller only its minimum height, so the minimum
// follows the content.
GtkWidget* fittedScroller(GtkWidget* content, int maxHeight);
// Sets a fitted scroller's height again after its content changed.
void fitScroller(GtkWidget* scroller);
// A click on the program's window behind a modal dialog dismisses the dialog as Escape does
// (GTK_RESPONSE_DELETE_EVENT), unless the dialog is insensitive (waiting for its work).
void dismissOnClickOutside(GtkWidget* dialog);
// Makes the button with this response the dialog's default and gives it the focus.
void focusResponse(GtkWidget* dialog, int response);
// Shows a built yes/no dialog with its cancelling button focused, so a stray Enter never
// confirms; completes with true only for GTK_RESPONSE_OK, and the dialog goes once answered.
Completion<bool> answerYesNo(GtkWidget* dialog);

struct Confirmation {
  std::string title;
  std::string content;
  bool selectableContent = false;  // the text can be selected and copied
  bool scrollable = false;
  std::string cancelLabel;
  std::string confirmLabel;
};

// A modal confirmation; `onYes` runs only for the confirming button. Dismissing it (Escape,
// the close control, a click outside it) counts as cancelling. The dialog deletes itself when
// it closes.
void askConfirmation(GtkWindow* parent, const Confirmation& confirmation,
                     std::function<void()> onYes);

// How a save started by the command dialog ended: none when saved, else what to show in it.
struct CommandSaveReply {
  std::optional<std::string> failure;
  bool changedOnDisk = false;  // the dialog then offers to reload the file and save again
};
// Saves the trimmed name and the command line as typed; `reloadFirst` asks for the file to be
// read again before the change is applied. `reply` may be called once, later.
using CommandSaver = std::function<void(std::string name, std::string command, bool reloadFirst,
                                        std::function<void(CommandSaveReply)> reply)>;

// Lets the view tell an open command dialog that its file changed on disk. Empty once the
// dialog has gone.
struct CommandDialogLink {
  std::function<void()> changedOnDisk;
};

// The add/edit command dialog; a click outside it cancels it, as Escape does. `onSave` gets
// the trimmed name and the command line as typed.
// With a `saver` the dialog stays open until the save replies, so a failed save never loses
// the typed text. With `advanced` it has a "Nâng cao" part filled from it, and a valid save
// writes the typed options back into it before `onSave` or `saver` is called.
std::shared_ptr<CommandDialogLink> showCommandDialog(
    GtkWindow* parent, bool editing, const std::string& name, const std::string& command,
    std::function<void(std::string, std::string)> onSave, CommandSaver saver = {},
    const std::shared_ptr<CommandOptions>& advanced = nullptr);

// "Push lên origin?": the changes `git add .` would commit, each with a check box (the marked
// secrets unticked unless the question says otherwise), and the files of the commits waiting
// to be pushed, each group under its heading with the same marks; past kPushListLimit files a
// group is summed up per folder. Completes with the ticked paths and the commit message for
// "Push", none for "Hủy" or a dismissal. "Hủy" has the focus.
Completion<std::optional<PushAnswer>> askPush(GtkWindow* parent, const PushQuestion& question);

// Git Push on a branch behind origin's: the push would be refused. True for "Pull trước".
Completion<bool> askPushBehind(GtkWindow* parent, const BranchState& branch);

// "Có thể chứa bí mật: … Vẫn Push?" naming the files; true only for "Push".
Completion<bool> askPushSecrets(GtkWindow* parent, const std::vector<std::string>& paths);

// Git Pull on a branch that is both ahead and behind; true only for "Pull". "Hủy" has the focus.
Completion<bool> askDivergedPull(GtkWindow* parent);

// The checks the command dialog runs on "Save": the message for a field, or none.
std::optional<std::string> checkCommandName(const std::string& name);
std::optional<std::string> checkCommandLine(const std::string& command);

}  // namespace kicklet
