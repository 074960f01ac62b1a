#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "screens/gtk_layer.h"
#include "screens/run_output_view.h"
#include "screens/terminal_buffer.h"
#include "support/output_tail.h"

namespace kicklet {

// What a running dialog shows besides the output, and what it is for.
struct RunningDialogOptions {
  std::string commandName;  // on its own line under the title; empty: none
  // "Chạy nền" beside "Dừng": the page closes the dialog and the run goes on in the panel.
  std::function<void()> onBackground;
  // The runs panel's live viewer instead: not modal, titled with the command's name, with
  // "Sao chép"; closing it closes only the view (`onClose`), the run goes on.
  bool viewer = false;
  std::function<void()> onClose;
};

// "Lệnh đang chạy": shows a run's output while it runs. It closes when the run has ended;
// "Dừng" and the window's close button ask the run to stop, and the button then says so. The
// text view is touched at most once per frame, from the kept output tail; when taking new text
// makes frames slow (a flood of output re-lays out the whole tail each time) it is taken less
// often, so the dialog keeps painting and reading the output keeps the processor. The view
// follows the end of the output until the user scrolls back, and again once they return to it.
// The command line stands on its own line above the output, which is shown as a terminal shows
// it (colours, lines redrawn after a carriage return, links that open on Ctrl+click); what is
// shown is the kept tail, so the oldest lines go with it.
class RunningDialog {
 public:
  using Options = RunningDialogOptions;

  // File references are links when they name an existing file under `linkFolder`. An empty
  // `opener` opens links with the desktop.
  RunningDialog(GtkWindow* parent, std::shared_ptr<const OutputTail> output,
                std::function<void()> onStop, std::string linkFolder = {}, LinkOpener opener = {},
                Options options = {});
  ~RunningDialog();
  RunningDialog(const RunningDialog&) = delete;
  RunningDialog& operator=(const RunningDialog&) = delete;

  GtkWidget* dialog() const { return _dialog; }

  // The output as shown below the command line (for tests).
  std::string shownText() const;
  // The command line's own line above the output.
  GtkLabel* commandLine() const { return GTK_LABEL(_commandLine); }
  // Takes the latest output now instead of at the next frame.
  void refresh();
  GtkTextView* textView() const { return GTK_TEXT_VIEW(_view); }
  // The run has ended: a viewer says so and keeps what it shows.
  void showEnded(const std::string& result);

 private:
  GtkWidget* makeCommandLine();
  static gboolean onTick(GtkWidget* widget, GdkFrameClock* clock, gpointer self);
  void onFrame(GdkFrameClock* clock);
  void onAfterPaint();
  bool atEnd() const;
  GtkAdjustment* vertical() const;
  GtkTextBuffer* buffer() const;
  // Moves the view to the end when following and the user is not holding it.
  void keepAtEnd();
  void requestStop();
  // Shows `tail` afresh in an emptied buffer.
  void showAfresh(std::string_view tail, std::size_t lines);

  std::shared_ptr<const OutputTail> _output;
  std::function<void()> _onStop;
  Options _options;
  std::string _linkFolder;
  LinkOpener _opener;
  gtk::Owned<> _dialog;
  GtkWidget* _commandLine = nullptr;
  GtkWidget* _scroller = nullptr;
  GtkWidget* _view = nullptr;
  GtkWidget* _stopButton = nullptr;
  GtkTextMark* _end = nullptr;  // the buffer's, kept at its end
  bool _stopping = false;
  // Whether the view stays at the end; the user's scrolling back turns it off, reaching the
  // end again turns it on. `_holding`: a button is down on the text or the scrollbar.
  bool _following = true;
  bool _holding = false;
  bool _moving = false;  // inside our own move to the end
  // While holding: where the view was, and whether the user moved it back towards the start.
  gint64 _heldValue = 0;
  bool _movedBack = false;
  std::unique_ptr<TerminalBuffer> _terminal;
  std::optional<TerminalLinks> _links;
  // The output's total and kept units when it was last taken.
  std::uint64_t _shownTotal = UINT64_MAX;
  std::size_t _shownUnits = 0;
  // Monotonic microseconds: when the frame that took new text began (-1: none in flight) and
  // the earliest moment the next new text may be taken.
  gint64 _updateBegan = -1;
  gint64 _nextUpdate = 0;
  guint _tick = 0;  // the view's tick callback; 0 once removed
  gtk::Ref<GdkFrameClock> _clock;
  gtk::Connections _signals;
};

}  // namespace kicklet
