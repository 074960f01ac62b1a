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
    parent_ = std::make_unique<Gtk::Window>();
    parent_->set_default_size(900, 700);
    parent_->show();
    output_ = std::make_shared<OutputTail>("cmd");
    dialog_ = std::make_unique<RunningDialog>(*parent_, output_, [this] { ++stops_; });
    testing::drain();
  }
  void TearDown() override {
    dialog_.reset();
    testing::drain();
  }
  Gtk::Adjustment& scroll() {
    auto* scroller = testing::findOne<Gtk::ScrolledWindow>(
        *dialog_, [](Gtk::ScrolledWindow&) { return true; }, "output scroller");
    return *scroller->get_vadjustment().get();
  }
  bool atEnd() {
    Gtk::Adjustment& a = scroll();
    return a.get_upper() > a.get_page_size() && a.get_value() + a.get_page_size() >= a.get_upper() - 1;
  }

  std::unique_ptr<Gtk::Window> parent_;
  std::shared_ptr<OutputTail> output_;
  std::unique_ptr<RunningDialog> dialog_;
  int stops_ = 0;
};

TEST_F(RunningDialogTest, IsAModalDialogTheUserCannotClose) {
  EXPECT_EQ(dialog_->get_title(), "Lệnh đang chạy");
  EXPECT_TRUE(dialog_->get_modal());
  EXPECT_EQ(dialog_->get_transient_for(), parent_.get());
  EXPECT_EQ(dialog_->shownText(), "cmd");
  auto* text = testing::findOne<Gtk::TextView>(
      *dialog_, [](Gtk::TextView&) { return true; }, "output view");
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(text->get_editable());
  EXPECT_FALSE(text->get_cursor_visible());
  EXPECT_TRUE(text->get_monospace());
  dialog_->close();
  testing::drain();
  EXPECT_TRUE(dialog_->get_visible());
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

TEST_F(RunningDialogTest, ChangesOnlyTheTwoEndsOfTheText) {
  auto* text = testing::findOne<Gtk::TextView>(
      *dialog_, [](Gtk::TextView&) { return true; }, "output view");
  ASSERT_NE(text, nullptr);
  auto buffer = text->get_buffer();
  output_->append(repeat("\xE1\xBB\x87", 29997));  // fills the tail: 3 + 29997 units
  dialog_->refresh();
  struct Change {
    int from, to;  // character offsets of a deletion; an insertion has to == -1
    std::string inserted;
  };
  std::vector<Change> changes;
  auto deletions = buffer->signal_erase().connect(
      [&](const Gtk::TextIter& from, const Gtk::TextIter& to) {
        changes.push_back({from.get_offset(), to.get_offset(), ""});
      },
      false);
  auto insertions = buffer->signal_insert().connect(
      [&](const Gtk::TextIter& at, const Glib::ustring& inserted, int) {
        changes.push_back({at.get_offset(), -1, inserted});
      },
      false);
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
  EXPECT_TRUE(dialog_->shownText() ==
              repeat("\xE1\xBB\x87", 29995) + "ok\n\xF0\x9F\x98\x80");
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

  scroll().set_value(0);
  output_->append("even more\n");
  ASSERT_TRUE(testing::runUntil([&] { return dialog_->shownText().ends_with("even more\n"); }));
  testing::drain();
  EXPECT_EQ(scroll().get_value(), 0) << "reading back is not interrupted";
}

}  // namespace
}  // namespace kicklet
