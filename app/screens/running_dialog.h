#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "screens/gtk_layer.h"
#include "support/output_tail.h"

namespace kicklet {

// "Lệnh đang chạy": shows a run's output while it runs. It closes when the run has ended;
// "Dừng" and the window's close button ask the run to stop, and the button then says so. The
// text view is touched at most once per frame, from the kept output tail; when taking new text
// makes frames slow (a flood of output re-lays out the whole tail each time) it is taken less
// often, so the dialog keeps painting and reading the output keeps the processor. The view
// follows the end of the output until the user scrolls back, and again once they return to it.
class RunningDialog {
 public:
  RunningDialog(GtkWindow* parent, std::shared_ptr<const OutputTail> output,
                std::function<void()> onStop);
  ~RunningDialog();
  RunningDialog(const RunningDialog&) = delete;
  RunningDialog& operator=(const RunningDialog&) = delete;

  GtkWidget* dialog() const { return dialog_; }

  // The text as shown (for tests).
  std::string shownText() const;
  // Takes the latest output now instead of at the next frame.
  void refresh();

 private:
  static gboolean onTick(GtkWidget* widget, GdkFrameClock* clock, gpointer self);
  void onFrame(GdkFrameClock* clock);
  void onAfterPaint();
  bool atEnd() const;
  GtkAdjustment* vertical() const;
  GtkTextBuffer* buffer() const;
  // Moves the view to the end when following and the user is not holding it.
  void keepAtEnd();
  void requestStop();

  std::shared_ptr<const OutputTail> output_;
  std::function<void()> onStop_;
  gtk::Owned<> dialog_;
  GtkWidget* scroller_ = nullptr;
  GtkWidget* view_ = nullptr;
  GtkWidget* stopButton_ = nullptr;
  GtkTextMark* end_ = nullptr;  // the buffer's, kept at its end
  bool stopping_ = false;
  // Whether the view stays at the end; the user's scrolling back turns it off, reaching the
  // end again turns it on. `holding_`: a button is down on the text or the scrollbar.
  bool following_ = true;
  bool holding_ = false;
  bool moving_ = false;  // inside our own move to the end
  // While holding: where the view was, and whether the user moved it back towards the start.
  gint64 heldValue_ = 0;
  bool movedBack_ = false;
  // A copy of the shown text (UTF-8) and the output's total when it was taken.
  std::string shown_;
  std::uint64_t shownTotal_ = UINT64_MAX;
  // Monotonic microseconds: when the frame that took new text began (-1: none in flight) and
  // the earliest moment the next new text may be taken.
  gint64 updateBegan_ = -1;
  gint64 nextUpdate_ = 0;
  guint tick_ = 0;  // the view's tick callback; 0 once removed
  gtk::Ref<GdkFrameClock> clock_;
  gtk::Connections signals_;
};

}  // namespace kicklet
