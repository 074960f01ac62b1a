#include "screens/running_dialog.h"

#include <algorithm>

#include "screens/dialogs.h"
#include "support/utf8.h"

namespace kicklet {
namespace {

// After a frame that took new text and lasted `cost`, new text waits kPauseFactor * cost, so
// taking it fills at most about a quarter of the time; never longer than kLongestPause, so
// even a very slow machine shows new output every second.
constexpr gint64 kPauseFactor = 3;
constexpr gint64 kLongestPause = 1000000;
// A frame this short costs nothing worth saving.
constexpr gint64 kCheapFrame = 8000;

bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Characters (as the text buffer counts them) in a run of UTF-16 units.
int charCount(std::u16string_view units) {
  int n = 0;
  for (char16_t c : units) n += isLowSurrogate(c) ? 0 : 1;
  if (!units.empty() && isLowSurrogate(units.front())) ++n;  // a lone half shows as U+FFFD
  return n;
}

}  // namespace

RunningDialog::RunningDialog(Gtk::Window& parent, std::shared_ptr<const OutputTail> output,
                             std::function<void()> onStop)
    : Gtk::Dialog("Lệnh đang chạy", parent, true),
      output_(std::move(output)),
      onStop_(std::move(onStop)) {
  set_transient_for(parent);
  set_deletable(false);
  view_.set_editable(false);
  view_.set_cursor_visible(false);
  view_.set_monospace(true);
  view_.set_wrap_mode(Gtk::WRAP_CHAR);
  view_.get_style_context()->add_class("run-output");
  setAccessibleName(view_, "Output");
  scroller_.set_size_request(720, 420);
  scroller_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
  scroller_.add(view_);
  get_content_area()->pack_start(scroller_, true, true);
  add_button("Dừng", Gtk::RESPONSE_REJECT);

  // Neither Escape nor the window manager closes it; only the end of the run does.
  signal_delete_event().connect([](GdkEventAny*) { return true; }, false);
  signal_response().connect([this](int response) {
    if (response == Gtk::RESPONSE_REJECT && onStop_) onStop_();
  });
  signal_key_press_event().connect(
      [](GdkEventKey* event) { return event->keyval == GDK_KEY_Escape; }, false);
  view_.add_tick_callback(sigc::mem_fun(*this, &RunningDialog::onFrame));
  show_all();
  refresh();
}

RunningDialog::~RunningDialog() {
  if (clock_ != nullptr) {
    g_signal_handler_disconnect(clock_, afterPaint_);
    g_object_unref(clock_);
  }
}

bool RunningDialog::atEnd() const {
  auto adjustment = scroller_.get_vadjustment();
  return adjustment->get_value() + adjustment->get_page_size() >= adjustment->get_upper() - 4;
}

void RunningDialog::refresh() {
  if (!output_->changedSince(shownTotal_)) return;
  const OutputTail::Snapshot next = output_->snapshot();
  const bool first = shownTotal_ == UINT64_MAX;
  const bool followEnd = first || atEnd();
  auto buffer = view_.get_buffer();
  const std::uint64_t added = first ? 0 : next.total - shownTotal_;
  const std::uint64_t shownStart = first ? 0 : shownTotal_ - shown_.size();
  const std::uint64_t nextStart = next.total - next.text.size();
  // A cut through a pair that was shown whole changes a character: redraw all of it then.
  const bool splitsPair = nextStart > shownStart && isLowSurrogate(next.text.front());
  if (!first && added <= next.text.size() && !splitsPair) {
    // Usually the new text is the shown text less some of its start plus new output:
    // change just those two ends, so the view re-lays out little.
    const std::size_t dropUnits = std::min<std::uint64_t>(nextStart - shownStart, shown_.size());
    if (dropUnits > 0) {
      const int dropChars = charCount(std::u16string_view(shown_).substr(0, dropUnits));
      buffer->erase(buffer->begin(), buffer->get_iter_at_offset(dropChars));
    }
    buffer->insert(buffer->end(), toUtf8(std::u16string_view(next.text).substr(next.text.size() - added)));
  } else {
    buffer->set_text(toUtf8(next.text));
  }
  shown_ = next.text;
  shownTotal_ = next.total;
  if (followEnd) {
    buffer->place_cursor(buffer->end());
    view_.scroll_to(buffer->get_insert());
  }
}

bool RunningDialog::onFrame(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  if (clock_ == nullptr) {
    clock_ = GDK_FRAME_CLOCK(g_object_ref(clock->gobj()));
    afterPaint_ = g_signal_connect(clock_, "after-paint", G_CALLBACK(onAfterPaint), this);
  }
  const gint64 now = g_get_monotonic_time();
  // A frame that never finished painting (the clock was held back) stops counting after a while.
  if (updateBegan_ >= 0 && now - updateBegan_ > 4 * kLongestPause) updateBegan_ = -1;
  if (updateBegan_ >= 0 || now < nextUpdate_ || !output_->changedSince(shownTotal_)) return true;
  updateBegan_ = now;
  refresh();
  return true;
}

void RunningDialog::onAfterPaint(GdkFrameClock*, gpointer data) {
  auto* self = static_cast<RunningDialog*>(data);
  if (self->updateBegan_ < 0) return;
  // The frame that took new text has been laid out and painted: its length is the cost.
  const gint64 now = g_get_monotonic_time();
  const gint64 cost = now - self->updateBegan_;
  self->updateBegan_ = -1;
  self->nextUpdate_ = cost < kCheapFrame ? 0 : now + std::min(kPauseFactor * cost, kLongestPause);
}

std::string RunningDialog::shownText() const { return view_.get_buffer()->get_text(); }

}  // namespace kicklet
