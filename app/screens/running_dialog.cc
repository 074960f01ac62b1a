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
// Longer than any line of the kept output (30000 units): a line of it is never broken.
constexpr std::size_t kLongestLine = 60000;
// The command line above the output: as wide as the output less the margins and room for a
// scroll bar, at most about three rows high.
constexpr int kCommandLineWidth = 680;
constexpr int kCommandLineHeight = 60;

// What to draw of a line whose start was cut away. Where it was redrawn after a carriage
// return, the part before that return belongs to columns no longer known: it goes.
std::string_view cutLine(std::string_view line) {
  const std::size_t ret = line.find('\r');
  if (ret == std::string_view::npos || ret + 1 >= line.size() || line[ret + 1] == '\n') return line;
  return line.substr(ret + 1);
}

}  // namespace

RunningDialog::RunningDialog(GtkWindow* parent, std::shared_ptr<const OutputTail> output,
                             std::function<void()> onStop, std::string linkFolder,
                             LinkOpener opener, Options options)
    : _output(std::move(output)),
      _onStop(std::move(onStop)),
      _options(std::move(options)),
      _linkFolder(std::move(linkFolder)),
      _opener(opener ? std::move(opener) : LinkOpener(&openLinkWithDesktop)) {
  const char* title = _options.viewer ? _options.commandName.c_str() : "Lệnh đang chạy";
  _dialog.reset(
      GTK_WIDGET(g_object_new(GTK_TYPE_DIALOG, "title", title, "use-header-bar", FALSE, nullptr)));
  gtk_window_set_modal(GTK_WINDOW(_dialog.get()), _options.viewer ? FALSE : TRUE);
  gtk_window_set_transient_for(GTK_WINDOW(_dialog.get()), parent);
  _view = newOutputTextView(12);
  // Above and below, strips that do not scroll: the end of the text is then the end of the
  // scrolled area, where scrolling to the end mark puts it in one move.
  gtk_text_view_set_border_window_size(GTK_TEXT_VIEW(_view), GTK_TEXT_WINDOW_TOP, 8);
  gtk_text_view_set_border_window_size(GTK_TEXT_VIEW(_view), GTK_TEXT_WINDOW_BOTTOM, 8);
  GtkTextIter start;
  gtk_text_buffer_get_start_iter(buffer(), &start);
  _end = gtk_text_buffer_create_mark(buffer(), nullptr, &start, FALSE);
  gtk::addClass(_view, "run-output");
  _scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_size_request(_scroller, 720, 420);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(_scroller), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(_scroller), _view);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(_dialog.get()));
  if (!_options.commandName.empty() && !_options.viewer) {
    // Two runs' dialogs share the title: the command's name tells them apart.
    GtkWidget* name = gtk::label(_options.commandName, "run-command-name");
    gtk_label_set_xalign(GTK_LABEL(name), 0);
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
    gtk::setMargins(name, 12, 12, 8, 0);
    gtk_box_pack_start(GTK_BOX(content), name, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(content), makeCommandLine(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), _scroller, TRUE, TRUE, 0);
  constexpr gint kBackgroundResponse = 1;
  constexpr gint kCopyResponse = 2;
  if (_options.onBackground) {
    gtk_dialog_add_button(GTK_DIALOG(_dialog.get()), "Chạy nền", kBackgroundResponse);
  }
  if (_options.viewer) gtk_dialog_add_button(GTK_DIALOG(_dialog.get()), "Sao chép", kCopyResponse);
  _stopButton = gtk_dialog_add_button(GTK_DIALOG(_dialog.get()), "Dừng", GTK_RESPONSE_REJECT);

  if (_options.viewer) {
    // A view of a run in the panel: closing it leaves the run going.
    gtk::connectForever(_dialog, "delete-event", [](GdkEvent*) -> gboolean { return TRUE; });
    _signals.add(
        _dialog, "response",
        [this](gint response) {
          if (response == GTK_RESPONSE_REJECT) {
            requestStop();
          } else if (response == kCopyResponse) {
            const std::string text = _output->initial() + "\n" + shownText();
            gtk_clipboard_set_text(gtk_widget_get_clipboard(_dialog, GDK_SELECTION_CLIPBOARD),
                                   text.c_str(), static_cast<gint>(text.size()));
          } else if (response == GTK_RESPONSE_DELETE_EVENT && _options.onClose) {
            _options.onClose();
          }
        },
        true);
  } else {
    // The dialog goes only when the run has ended: the window manager's close button asks the
    // run to stop like "Dừng" (GtkDialog turns it into a response first), Escape does nothing.
    gtk::connectForever(_dialog, "delete-event", [](GdkEvent*) -> gboolean { return TRUE; });
    _signals.add(
        _dialog, "response",
        [this](gint response) {
          if (response == GTK_RESPONSE_REJECT || response == GTK_RESPONSE_DELETE_EVENT) {
            requestStop();
          } else if (response == kBackgroundResponse && _options.onBackground) {
            _options.onBackground();  // closes this dialog
          }
        },
        true);
    gtk::connectForever(_dialog, "key-press-event", [](GdkEventKey* event) -> gboolean {
      return event->keyval == GDK_KEY_Escape;
    });
  }

  // Following the end: the text view moves its adjustment itself while it lays lines out, so
  // only the user's own input turns following off; any arrival at the end turns it on again.
  _signals.add(vertical(), "value-changed", [this] {
    if (_moving) return;
    if (atEnd()) {
      _following = true;
      return;
    }
    // Dragging the scrollbar or a selection upwards.
    const gint64 value = static_cast<gint64>(gtk_adjustment_get_value(vertical()));
    if (_holding && value < _heldValue && gtk_get_current_event_time() != GDK_CURRENT_TIME) {
      _movedBack = true;
    }
    _heldValue = value;
  });
  _signals.add(_scroller, "scroll-event", [this](GdkEventScroll* event) -> gboolean {
    double dx = 0;
    double dy = 0;
    const bool smooth = gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy);
    if (event->direction == GDK_SCROLL_UP || (smooth && dy < 0)) _following = false;
    return FALSE;
  });
  _signals.add(_view, "key-press-event", [this](GdkEventKey* event) -> gboolean {
    switch (event->keyval) {
      case GDK_KEY_Up:
      case GDK_KEY_KP_Up:
      case GDK_KEY_Page_Up:
      case GDK_KEY_KP_Page_Up:
      case GDK_KEY_Home:
      case GDK_KEY_KP_Home:
        _following = false;
        break;
      default:
        break;
    }
    return FALSE;
  });
  GtkWidget* scrollbar = gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(_scroller));
  for (GtkWidget* held : {_view, scrollbar}) {
    _signals.add(held, "button-press-event", [this](GdkEventButton* event) -> gboolean {
      if (event->button == GDK_BUTTON_PRIMARY) {
        _holding = true;
        _movedBack = false;
        _heldValue = static_cast<gint64>(gtk_adjustment_get_value(vertical()));
      }
      return FALSE;
    });
    _signals.add(held, "button-release-event", [this](GdkEventButton* event) -> gboolean {
      if (event->button == GDK_BUTTON_PRIMARY && _holding) {
        _holding = false;
        if (_movedBack && !atEnd()) _following = false;
        keepAtEnd();
      }
      return FALSE;
    });
  }

  // Colours follow the theme; a Ctrl+click on a link opens it, a plain click selects.
  _signals.add(_view, "style-updated", [this] {
    if (_terminal) _terminal->setDarkBackground(themeIsDark(_view));
  });
  _links.emplace(
      textView(), [this] { return _terminal.get(); }, _opener);

  // Removed in the destructor; GTK zeroes the id if the view goes first.
  _tick = gtk_widget_add_tick_callback(_view, &RunningDialog::onTick, this, [](gpointer self) {
    static_cast<RunningDialog*>(self)->_tick = 0;
  });
  gtk_widget_show_all(_dialog);
  refresh();
}

GtkWidget* RunningDialog::makeCommandLine() {
  // The output text starts with the command line; it is drawn here, on a line of its own, so
  // the first output never runs on from it and a carriage return cannot write over it.
  const std::string& line = _output->initial();
  _commandLine = gtk::label(line, "command-line");
  auto* label = GTK_LABEL(_commandLine);
  gtk_label_set_xalign(label, 0);
  gtk_label_set_yalign(label, 0);
  gtk_label_set_selectable(label, TRUE);
  gtk_widget_set_can_focus(_commandLine, FALSE);
  gtk_label_set_line_wrap(label, TRUE);
  gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
  // Wrapped at the output's width, so its height is known before the dialog is laid out.
  gtk_widget_set_size_request(_commandLine, kCommandLineWidth, -1);
  // A script of many lines scrolls in a few rows and leaves the room to the output. A scrolled
  // window asks for no more than one row of a wrapped label, and a scroll bar for more than
  // one row: the height is measured here, at the width the line gets.
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  auto* scrolled = GTK_SCROLLED_WINDOW(scroller);
  gtk_container_add(GTK_CONTAINER(scroller), _commandLine);
  gtk_widget_show(_commandLine);  // hidden, it would measure nothing
  int height = 0;
  gtk_widget_get_preferred_height_for_width(_commandLine, kCommandLineWidth, nullptr, &height);
  const bool fits = height <= kCommandLineHeight;
  gtk_scrolled_window_set_policy(scrolled, GTK_POLICY_NEVER,
                                 fits ? GTK_POLICY_EXTERNAL : GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_min_content_height(scrolled, fits ? height : kCommandLineHeight);
  gtk::setMargins(scroller, 12, 12, 8, 4);
  gtk_widget_set_no_show_all(scroller, line.empty());
  return scroller;
}

RunningDialog::~RunningDialog() {
  // Before anything it reads goes; the after-paint handler goes with _signals.
  if (_tick != 0) gtk_widget_remove_tick_callback(_view, _tick);
}

void RunningDialog::requestStop() {
  if (_stopping) return;
  _stopping = true;
  gtk_button_set_label(GTK_BUTTON(_stopButton), "Đang dừng…");
  gtk_widget_set_sensitive(_stopButton, FALSE);
  if (_onStop) _onStop();
}

GtkAdjustment* RunningDialog::vertical() const {
  return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(_scroller));
}

void RunningDialog::keepAtEnd() {
  if (!_following || _holding || _moving) return;
  GtkAdjustment* adjustment = vertical();
  const double end =
      gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_page_size(adjustment);
  if (gtk_adjustment_get_value(adjustment) >= end) return;
  _moving = true;
  gtk_adjustment_set_value(adjustment, end);
  _moving = false;
}

GtkTextBuffer* RunningDialog::buffer() const {
  return gtk_text_view_get_buffer(GTK_TEXT_VIEW(_view));
}

bool RunningDialog::atEnd() const {
  GtkAdjustment* adjustment = vertical();
  return gtk_adjustment_get_value(adjustment) + gtk_adjustment_get_page_size(adjustment) >=
         gtk_adjustment_get_upper(adjustment) - 4;
}

void RunningDialog::showAfresh(std::string_view tail, std::size_t lines) {
  _terminal.reset();
  gtk_text_buffer_set_text(buffer(), "", 0);
  _terminal = std::make_unique<TerminalBuffer>(buffer(), _linkFolder, kLongestLine);
  _terminal->setDarkBackground(themeIsDark(_view));
  _terminal->setMaxLines(lines);
  _terminal->append(tail);
}

void RunningDialog::refresh() {
  // The command line has its own line above: the text shows what came after it.
  if (_output->appendedTotal() == _shownTotal) return;
  const std::string_view tail = _output->appended();
  const std::size_t units = _output->appendedUnits();
  const bool first = _shownTotal == UINT64_MAX;
  const std::uint64_t added = first ? 0 : _output->appendedTotal() - _shownTotal;
  const bool dropped = !first && _shownUnits + added > units;
  // The display holds as many lines as the kept text, so it drops its oldest lines with it.
  const std::size_t lines =
      static_cast<std::size_t>(std::count(tail.begin(), tail.end(), '\n')) + 1;
  const std::size_t firstLineEnd = tail.find('\n');
  const std::size_t newFrom = added <= units
                                  ? utf16SuffixStart(tail, static_cast<std::size_t>(added))
                                  : std::string_view::npos;
  GtkTextBuffer* buffer = this->buffer();
  if (first || newFrom == std::string_view::npos ||
      (dropped && firstLineEnd == std::string_view::npos)) {
    // The kept text is one line that lost its start, or all of it is new.
    showAfresh(first ? tail : cutLine(tail), lines);
  } else {
    // Usually: new output at the end, and the first line lost some of its start.
    _terminal->setMaxLines(lines);
    _terminal->append(tail.substr(newFrom));
    if (dropped) _terminal->replaceFirstLine(cutLine(tail.substr(0, firstLineEnd)));
  }
  _shownTotal = _output->appendedTotal();
  _shownUnits = units;
  // The hidden cursor goes with the end (a cursor left at the start of one long line makes each
  // new frame of it several times slower), unless the user is selecting. Scrolling to it lays
  // out just the last lines in this frame; onFrame catches what the rest of the layout moves.
  if (!_following || _holding) return;
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  if (!gtk_text_buffer_get_has_selection(buffer)) gtk_text_buffer_place_cursor(buffer, &end);
  gtk_text_buffer_move_mark(buffer, _end, &end);
  gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(_view), _end, 0, TRUE, 0, 1);
}

gboolean RunningDialog::onTick(GtkWidget*, GdkFrameClock* clock, gpointer self) {
  try {
    static_cast<RunningDialog*>(self)->onFrame(clock);
  } catch (...) {
    gtk::detail::reportCallbackFailure(std::current_exception());
  }
  return G_SOURCE_CONTINUE;
}

void RunningDialog::onFrame(GdkFrameClock* clock) {
  if (!_clock) {
    _clock = gtk::Ref<GdkFrameClock>::share(clock);
    _signals.add(clock, "after-paint", [this] { onAfterPaint(); });
  }
  const gint64 now = g_get_monotonic_time();
  // A frame that never finished painting (the clock was held back) stops counting after a while.
  if (_updateBegan >= 0 && now - _updateBegan > 4 * kLongestPause) _updateBegan = -1;
  keepAtEnd();
  if (_updateBegan >= 0 || now < _nextUpdate || _output->appendedTotal() == _shownTotal) return;
  _updateBegan = now;
  refresh();
}

void RunningDialog::onAfterPaint() {
  if (_updateBegan < 0) return;
  // The frame that took new text has been laid out and painted: its length is the cost.
  const gint64 now = g_get_monotonic_time();
  const gint64 cost = now - _updateBegan;
  _updateBegan = -1;
  _nextUpdate = cost < kCheapFrame ? 0 : now + std::min(kPauseFactor * cost, kLongestPause);
}

void RunningDialog::showEnded(const std::string& result) {
  refresh();
  gtk_button_set_label(GTK_BUTTON(_stopButton), result.c_str());
  gtk_widget_set_sensitive(_stopButton, FALSE);
}

std::string RunningDialog::shownText() const {
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer(), &start, &end);
  g_autofree char* text = gtk_text_buffer_get_text(buffer(), &start, &end, TRUE);
  return text;
}

}  // namespace kicklet
