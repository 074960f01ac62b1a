#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>

#include "support/output_tail.h"

namespace kicklet {

// "Lệnh đang chạy": shows a run's output while it runs. The user cannot close it; it closes
// when the run has ended. "Dừng" asks the run to stop. The text view is touched at most once
// per frame, from the kept output tail.
class RunningDialog : public Gtk::Dialog {
 public:
  RunningDialog(Gtk::Window& parent, std::shared_ptr<const OutputTail> output,
                std::function<void()> onStop);

  // The text as shown (for tests).
  std::string shownText() const;
  // Takes the latest output now instead of at the next frame.
  void refresh();

 private:
  bool onFrame(const Glib::RefPtr<Gdk::FrameClock>&);
  bool atEnd() const;

  std::shared_ptr<const OutputTail> output_;
  std::function<void()> onStop_;
  Gtk::ScrolledWindow scroller_;
  Gtk::TextView view_;
  std::u16string shown_;
  std::uint64_t shownTotal_ = UINT64_MAX;
};

}  // namespace kicklet
