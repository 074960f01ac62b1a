#include "screens/running_dialog.h"

#include <gtest/gtest.h>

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
    output_ = std::make_shared<OutputTail>("cmd");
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
    return gtk_adjustment_get_upper(a) > gtk_adjustment_get_page_size(a) &&
           gtk_adjustment_get_value(a) + gtk_adjustment_get_page_size(a) >=
               gtk_adjustment_get_upper(a) - 1;
  }
  GtkTextView* outputView() {
    return GTK_TEXT_VIEW(
        testing::findOne(dialog_->dialog(), GTK_TYPE_TEXT_VIEW, {}, "output view"));
  }

  gtk::Owned<> parent_;
  std::shared_ptr<OutputTail> output_;
  std::unique_ptr<RunningDialog> dialog_;
  int stops_ = 0;
};

TEST_F(RunningDialogTest, IsAModalDialogTheUserCannotClose) {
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
  gtk_window_close(window);
  testing::drain();
  EXPECT_TRUE(gtk_widget_get_visible(dialog_->dialog()));
  EXPECT_EQ(stops_, 0);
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

TEST_F(RunningDialogTest, FollowsTheEndUnlessTheUserScrolledBack) {
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(i) + "\n";
  output_->append(lines);
  ASSERT_TRUE(testing::runUntil([&] { return atEnd(); })) << "the newest output is not in view";

  output_->append("more\nand more\n");
  ASSERT_TRUE(testing::runUntil([&] {
    return dialog_->shownText().ends_with("and more\n") && atEnd();
  })) << "new output did not come into view";

  gtk_adjustment_set_value(scroll(), 0);
  output_->append("even more\n");
  ASSERT_TRUE(testing::runUntil([&] { return dialog_->shownText().ends_with("even more\n"); }));
  testing::drain();
  EXPECT_EQ(gtk_adjustment_get_value(scroll()), 0) << "reading back is not interrupted";
}

}  // namespace
}  // namespace kicklet
