#include "screens/settings_page.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "screens/gtk_fixture.h"

namespace kicklet {
namespace {

using Change = std::pair<AppSetting, bool>;

class SettingsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::startGtk();
    window_ = std::make_unique<Gtk::Window>();
  }
  void open() {
    page_ = std::make_unique<SettingsPage>(
        host_, [this](AppSetting s, bool on) { told_.emplace_back(s, on); });
    window_->add(*page_);
    window_->show_all();
    testing::drain();
  }
  void TearDown() override {
    page_.reset();
    testing::drain();
  }

  testing::RecordingHost host_;
  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<SettingsPage> page_;
  std::vector<Change> told_;
};

TEST_F(SettingsPageTest, SwitchesShowTheStoredSettingsAndStoreEachChangeBeforeTelling) {
  host_.storedSettings = {AppSetting::confirmRun};
  open();
  Gtk::Switch& git = page_->switchFor(AppSetting::gitSupport);
  Gtk::Switch& confirm = page_->switchFor(AppSetting::confirmRun);
  EXPECT_FALSE(git.get_active());
  EXPECT_TRUE(confirm.get_active());
  EXPECT_TRUE(git.is_sensitive());
  EXPECT_TRUE(confirm.is_sensitive());
  EXPECT_TRUE(testing::shownLabels(*page_) ==
              (std::vector<std::string>{"Cài đặt", "Hỗ trợ Git", "Xác nhận khi chạy",
                                        "Hỏi trước khi Push"}));

  git.set_active(true);
  EXPECT_FALSE(git.is_sensitive()) << "no second change while one is stored";
  EXPECT_FALSE(confirm.is_sensitive());
  ASSERT_TRUE(testing::runUntil([&] { return told_.size() == 1 && git.is_sensitive(); }));
  confirm.set_active(false);
  ASSERT_TRUE(testing::runUntil([&] { return told_.size() == 2 && confirm.is_sensitive(); }));
  testing::drain();
  EXPECT_EQ(host_.saved,
            (std::vector<Change>{{AppSetting::gitSupport, true}, {AppSetting::confirmRun, false}}));
  EXPECT_EQ(told_, host_.saved);
  EXPECT_TRUE(git.get_active());
  EXPECT_FALSE(confirm.get_active());
}

TEST_F(SettingsPageTest, AskingBeforePushIsOnUntilTurnedOffAndStoredTheOtherWayRound) {
  open();
  Gtk::Switch& ask = page_->switchFor(AppSetting::pushWithoutAsking);
  EXPECT_TRUE(ask.get_active()) << "no stored row asks before pushing";
  EXPECT_TRUE(ask.is_sensitive());
  ask.set_active(false);
  ASSERT_TRUE(testing::runUntil([&] { return told_.size() == 1 && ask.is_sensitive(); }));
  EXPECT_EQ(host_.saved, (std::vector<Change>{{AppSetting::pushWithoutAsking, true}}));
  EXPECT_EQ(told_, host_.saved);
  EXPECT_FALSE(ask.get_active());
  ask.set_active(true);
  ASSERT_TRUE(testing::runUntil([&] { return told_.size() == 2 && ask.is_sensitive(); }));
  EXPECT_EQ(told_.back(), (Change{AppSetting::pushWithoutAsking, false}));
  EXPECT_TRUE(ask.get_active());

  page_.reset();
  host_.storedSettings = {AppSetting::pushWithoutAsking};
  open();
  EXPECT_FALSE(page_->switchFor(AppSetting::pushWithoutAsking).get_active());
}

TEST_F(SettingsPageTest, UnreadableSettingsLeaveBothSwitchesOffAndDisabled) {
  host_.storedSettings = {AppSetting::gitSupport, AppSetting::confirmRun};
  host_.failReading = true;
  open();
  for (AppSetting setting : kAllSettings) {
    EXPECT_FALSE(page_->switchFor(setting).get_active());
    EXPECT_FALSE(page_->switchFor(setting).is_sensitive());
  }
  EXPECT_EQ(host_.messages, (std::vector<std::string>{"Không đọc được cài đặt."}));
  EXPECT_TRUE(host_.saved.empty());
}

TEST_F(SettingsPageTest, AChangeIsStoredAndToldEvenWhenThePageClosesMeanwhile) {
  open();
  page_->switchFor(AppSetting::gitSupport).set_active(true);
  page_.reset();  // while the store works
  ASSERT_TRUE(testing::runUntil([&] { return told_.size() == 1; }));
  EXPECT_EQ(host_.saved, (std::vector<Change>{{AppSetting::gitSupport, true}}));
  EXPECT_EQ(told_, host_.saved);
  EXPECT_TRUE(host_.messages.empty());
}

}  // namespace
}  // namespace kicklet
