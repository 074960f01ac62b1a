#include "screens/running_dialog.h"

#include <algorithm>

#include "screens/dialogs.h"
#include "support/output_tail.h"
#include "support/utf8.h"

namespace kicklet {
namespace {

// After a frame that took new text and lasted `cost`, new text waits kPauseFactor * cost, so
// taking it fills at most about a seventh of the time (the output is read on the same
// thread); never longer than kLongestPause, so
// even a very slow machine shows new output every second.
constexpr gint64 kPauseFactor = 6;
constexpr gint64 kLongestPause = 1000000;
// A frame this short costs nothing worth saving.
constexpr gint64 kCheapFrame = 8000;

// Where the text left after dropping `units` UTF-16 units from the front of `text` begins,
// and how many characters (as the text buffer counts them) go; npos when the cut falls
// inside a character.
std::pair<std::size_t, int> dropUnits(std::string_view text, std::size_t units) {
  std::size_t at = 0;
  int chars = 0;
  while (units > 0 && at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    const std::size_t charUnits = c >= 0xF0 ? 2 : 1;
    if (charUnits > units) return {std::string_view::npos, 0};
    units -= charUnits;
    at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++chars;
  }
  return {at, chars};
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
  if (output_->total() == shownTotal_) return;
  const std::string_view next = output_->text();
  const bool first = shownTotal_ == UINT64_MAX;
  const bool followEnd = first || atEnd();
  auto buffer = view_.get_buffer();
  bool updated = false;
  if (!first) {
    const std::uint64_t added = output_->total() - shownTotal_;
    const std::uint64_t shownUnits = utf16Length(shown_);
    // Units that left the front: what was shown plus what came, less what is kept.
    const std::uint64_t dropped = shownUnits + added - output_->units();
    const std::size_t insertAt = added <= output_->units()
                                     ? utf16SuffixStart(next, static_cast<std::size_t>(added))
                                     : std::string_view::npos;
    if (dropped <= shownUnits && insertAt != std::string_view::npos) {
      // Usually the new text is the shown text less some of its start plus new output:
      // change just those two ends, so the view re-lays out little. A cut through a pair
      // that was shown whole changes a character, and takes a full redraw.
      const auto [keptFrom, dropChars] = dropUnits(shown_, static_cast<std::size_t>(dropped));
      if (keptFrom != std::string_view::npos) {
        if (dropChars > 0) buffer->erase(buffer->begin(), buffer->get_iter_at_offset(dropChars));
        const std::string_view tail = next.substr(insertAt);
        buffer->insert(buffer->end(), tail.data(), tail.data() + tail.size());
        updated = true;
      }
    }
  }
  if (!updated)
    gtk_text_buffer_set_text(buffer->gobj(), next.data(), static_cast<int>(next.size()));
  shown_.assign(next);
  shownTotal_ = output_->total();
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
  if (updateBegan_ >= 0 || now < nextUpdate_ || output_->total() == shownTotal_) return true;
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
