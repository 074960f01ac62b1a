#include "screens/running_dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "screens/gtk_fixture.h"

namespace kicklet {
namespace {

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

class RunningDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::startGtk();
    parent_.reset(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(GTK_WINDOW(parent_.get()), 900, 700);
    gtk_widget_show(parent_);
    open("cmd");
  }
  void open(const std::string& commandLine) {
    dialog_.reset();
    output_ = std::make_shared<OutputTail>(commandLine);
    dialog_ =
        std::make_unique<RunningDialog>(GTK_WINDOW(parent_.get()), output_, [this] { ++stops_; });
    testing::drain();
  }
  void TearDown() override {
    dialog_.reset();
    testing::drain();
  }
  GtkAdjustment* scroll() {
    GtkWidget* scroller =
        testing::findOne(dialog_->dialog(), GTK_TYPE_SCROLLED_WINDOW, {}, "output scroller");
    return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
  }
  bool atEnd() {
    GtkAdjustment* a = scroll();
    return gtk_adjustment_get_value(a) + gtk_adjustment_get_page_size(a) >=
           gtk_adjustment_get_upper(a) - 1;
  }
  GtkTextView* outputView() {
    return GTK_TEXT_VIEW(
        testing::findOne(dialog_->dialog(), GTK_TYPE_TEXT_VIEW, {}, "output view"));
  }
  GtkWidget* stopButton() {
    return testing::findOne(
        dialog_->dialog(), GTK_TYPE_BUTTON, [](GtkWidget* b) { return gtk_widget_get_mapped(b); },
        "the dialog's one button");
  }
  // Whether the last written character lies inside the visible part of the text.
  bool endInView() {
    GtkTextView* view = outputView();
    GtkTextIter last;
    gtk_text_buffer_get_end_iter(gtk_text_view_get_buffer(view), &last);
    while (gtk_text_iter_backward_char(&last) && gtk_text_iter_get_char(&last) == '\n') {
    }
    GdkRectangle visible;
    GdkRectangle at;
    gtk_text_view_get_visible_rect(view, &visible);
    gtk_text_view_get_iter_location(view, &last, &at);
    return at.height > 0 && at.y >= visible.y && at.y + at.height <= visible.y + visible.height;
  }
  // A turn of the mouse wheel over the text, delivered the way GTK delivers the real one.
  void wheel(GdkScrollDirection direction) {
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    GdkWindow* window = gtk_text_view_get_window(outputView(), GTK_TEXT_WINDOW_TEXT);
    event->scroll.window = GDK_WINDOW(g_object_ref(window));
    event->scroll.direction = direction;
    event->scroll.time = GDK_CURRENT_TIME + 1;
    event->scroll.x = 20;
    event->scroll.y = 20;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
    testing::drain();
  }

  gtk::Owned<> parent_;
  std::shared_ptr<OutputTail> output_;
  std::unique_ptr<RunningDialog> dialog_;
  int stops_ = 0;
};

TEST_F(RunningDialogTest, IsAModalDialogOfTheOutput) {
  GtkWindow* window = GTK_WINDOW(dialog_->dialog());
  EXPECT_STREQ(gtk_window_get_title(window), "Lệnh đang chạy");
  EXPECT_TRUE(gtk_window_get_modal(window));
  EXPECT_EQ(gtk_window_get_transient_for(window), GTK_WINDOW(parent_.get()));
  EXPECT_EQ(dialog_->shownText(), "cmd");
  GtkTextView* text = outputView();
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(gtk_text_view_get_editable(text));
  EXPECT_FALSE(gtk_text_view_get_cursor_visible(text));
  EXPECT_TRUE(gtk_text_view_get_monospace(text));
  EXPECT_EQ(gtk_text_view_get_wrap_mode(text), GTK_WRAP_CHAR);
  EXPECT_GT(gtk_text_view_get_left_margin(text), 0) << "the text touches the edge";
  EXPECT_GT(gtk_text_view_get_right_margin(text), 0) << "the text touches the edge";
  EXPECT_GT(gtk_text_view_get_border_window_size(text, GTK_TEXT_WINDOW_TOP), 0)
      << "the text touches the edge";
  EXPECT_GT(gtk_text_view_get_border_window_size(text, GTK_TEXT_WINDOW_BOTTOM), 0)
      << "the text touches the edge";
}

TEST_F(RunningDialogTest, StopAndTheCloseButtonAskTheRunToStopAndSaySo) {
  const struct {
    const char* what;
    std::function<void(GtkWidget* dialog, GtkWidget* stop)> act;
  } ways[] = {
      {"Dừng", [](GtkWidget*, GtkWidget* stop) { gtk_button_clicked(GTK_BUTTON(stop)); }},
      {"the window's close button",
       [](GtkWidget* dialog, GtkWidget*) { gtk_window_close(GTK_WINDOW(dialog)); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    open("cmd");
    stops_ = 0;
    GtkWidget* button = stopButton();
    ASSERT_NE(button, nullptr);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "Dừng");
    EXPECT_TRUE(gtk_window_get_deletable(GTK_WINDOW(dialog_->dialog())));
    way.act(dialog_->dialog(), button);
    testing::drain();
    EXPECT_EQ(stops_, 1);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "Đang dừng…");
    EXPECT_FALSE(gtk_widget_get_sensitive(button));
    // The dialog stays until the run has ended; asking again changes nothing.
    EXPECT_TRUE(gtk_widget_get_visible(dialog_->dialog()));
    gtk_window_close(GTK_WINDOW(dialog_->dialog()));
    testing::drain();
    EXPECT_EQ(stops_, 1);
    EXPECT_TRUE(gtk_widget_get_visible(dialog_->dialog()));
  }
}

TEST_F(RunningDialogTest, ShowsExactlyTheLastThirtyThousandUtf16Units) {
  const std::string face = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  struct Step {
    const char* what;
    std::string append;
    std::string shown;
  };
  const Step steps[] = {
      {"command line then output, no separator", "\xE1\xBB\x87 ok\n", "cmd\xE1\xBB\x87 ok\n"},
      // 8 + 29997 units: the oldest 5 drop out, the command line with them.
      {"cut at a character boundary", repeat("x", 29997), "ok\n" + repeat("x", 29997)},
      {"only non-BMP characters", repeat(face, 15000), repeat(face, 15000)},
      // One more unit cuts the oldest pair in half; its lone half shows as U+FFFD.
      {"cut through a pair", "a", "\xEF\xBF\xBD" + repeat(face, 14999) + "a"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    output_->append(step.append);
    dialog_->refresh();
    const std::string shown = dialog_->shownText();
    // Compared by size first so a failure does not print 30000 characters.
    ASSERT_EQ(shown.size(), step.shown.size());
    EXPECT_TRUE(shown == step.shown);
  }
}

// What the text buffer was asked to change: character offsets of a deletion, or where text
// was inserted (to == -1) and what.
struct Change {
  int from, to;
  std::string inserted;
};

TEST_F(RunningDialogTest, ChangesOnlyTheTwoEndsOfTheText) {
  GtkTextView* text = outputView();
  ASSERT_NE(text, nullptr);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(text);
  output_->append(repeat("\xE1\xBB\x87", 29997));  // fills the tail: 3 + 29997 units
  dialog_->refresh();
  std::vector<Change> changes;
  gtk::Connection deletions =
      gtk::connect(buffer, "delete-range", [&](GtkTextIter* from, GtkTextIter* to) {
        changes.push_back({gtk_text_iter_get_offset(from), gtk_text_iter_get_offset(to), ""});
      });
  gtk::Connection insertions =
      gtk::connect(buffer, "insert-text", [&](GtkTextIter* at, const char* inserted, gint length) {
        changes.push_back(
            {gtk_text_iter_get_offset(at), -1, std::string(inserted, std::size_t(length))});
      });
  output_->append("ok\n");
  output_->append("\xF0\x9F\x98\x80");
  dialog_->refresh();
  deletions.disconnect();
  insertions.disconnect();
  // Five units went at the start ("cmd" and two characters), five came at the end.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].from, 0);
  EXPECT_EQ(changes[0].to, 5);
  EXPECT_EQ(changes[1].from, 29995);
  EXPECT_EQ(changes[1].inserted, "ok\n\xF0\x9F\x98\x80");
  EXPECT_TRUE(dialog_->shownText() == repeat("\xE1\xBB\x87", 29995) + "ok\n\xF0\x9F\x98\x80");
}

std::string numberedLines(int from, int to, const std::string& prefix = "") {
  std::string text;
  for (int i = from; i <= to; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

TEST_F(RunningDialogTest, ShowsTheEndOfEveryShapeOfOutput) {
  const struct {
    const char* what;
    std::vector<std::string> chunks;  // each taken in a frame of its own
  } shapes[] = {
      {"slow lines",
       [] {
         std::vector<std::string> lines;
         for (int i = 1; i <= 80; ++i) lines.push_back("line " + std::to_string(i) + "\n");
         return lines;
       }()},
      {"a flood", {numberedLines(1, 20000)}},
      {"a flood in pieces",
       {numberedLines(1, 7000), numberedLines(7001, 14000), numberedLines(14001, 20000)}},
      // Longer than the kept tail: its start, the command line with it, is cut away.
      {"one huge line", {repeat("x", 50000)}},
      {"one huge line growing", {repeat("x", 20000), repeat("y", 20000), repeat("z", 20000)}},
      {"wrapped long lines",
       [] {
         std::vector<std::string> lines;
         for (int i = 1; i <= 60; ++i) lines.push_back(std::to_string(i) + repeat("0", 300) + "\n");
         return lines;
       }()},
      {"wide characters", {repeat("\xE1\xBB\x87\xF0\x9F\x98\x80 ", 4000) + "\nend\n"}},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.what);
    open("cmd");
    for (const std::string& chunk : shape.chunks) {
      output_->append(chunk);
      const std::string end(output_->text().substr(output_->text().size() - 8));
      ASSERT_TRUE(testing::runUntil([&] {
        return dialog_->shownText().ends_with(end) && atEnd() && endInView();
      })) << "the newest output is not in view";
    }
    // It stays there once the text view has laid out all of the text.
    testing::drain();
    EXPECT_TRUE(atEnd() && endInView());
  }
}

TEST_F(RunningDialogTest, StopsFollowingWhenScrolledBackAndResumesAtTheEnd) {
  output_->append(numberedLines(1, 200, "line "));
  ASSERT_TRUE(testing::runUntil([&] {
    GtkAdjustment* a = scroll();
    return dialog_->shownText().ends_with("line 200\n") && atEnd() && endInView() &&
           gtk_adjustment_get_upper(a) > 2 * gtk_adjustment_get_page_size(a);
  }));

  wheel(GDK_SCROLL_UP);
  ASSERT_FALSE(atEnd()) << "the wheel did not scroll";
  const double readingAt = gtk_adjustment_get_value(scroll());
  for (int i = 0; i < 3; ++i) {
    const int last = 250 + 50 * i;
    output_->append(numberedLines(last - 49, last, "more "));
    ASSERT_TRUE(testing::runUntil(
        [&] { return dialog_->shownText().ends_with("more " + std::to_string(last) + "\n"); }));
    // A few frames, for the text view to lay the new lines out.
    testing::runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_NEAR(gtk_adjustment_get_value(scroll()), readingAt, 1) << "reading back is interrupted";
    EXPECT_FALSE(endInView());
  }

  // Back at the end by the wheel: the newest output is followed again.
  for (int i = 0; i < 1000 && !atEnd(); ++i) wheel(GDK_SCROLL_DOWN);
  ASSERT_TRUE(atEnd());
  output_->append(numberedLines(1, 100, "again "));
  ASSERT_TRUE(testing::runUntil([&] {
    return dialog_->shownText().ends_with("again 100\n") && atEnd() && endInView();
  })) << "following did not resume";
}

}  // namespace
}  // namespace kicklet
