#include "screens/settings_page.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "screens/gtk_fixture.h"

namespace kicklet {
namespace {

using Change = std::pair<AppSetting, bool>;

bool active(GtkSwitch* toggle) { return gtk_switch_get_active(toggle) != FALSE; }
bool sensitive(GtkSwitch* toggle) { return gtk_widget_is_sensitive(GTK_WIDGET(toggle)) != FALSE; }

class SettingsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::startGtk();
    window_.reset(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  }
  void open() {
    page_ = std::make_unique<SettingsPage>(
        host_, [this](AppSetting s, bool on) { told_.emplace_back(s, on); });
    gtk_container_add(GTK_CONTAINER(window_.get()), page_->widget());
    gtk_widget_show_all(window_);
    testing::drain();
  }
  void TearDown() override {
    page_.reset();
    testing::drain();
  }

  testing::RecordingHost host_;
  gtk::Owned<> window_;
  std::unique_ptr<SettingsPage> page_;
  std::vector<Change> told_;
};

TEST_F(SettingsPageTest, SwitchesShowTheStoredSettingsAndStoreEachChangeBeforeTelling) {
  host_.storedSettings = {AppSetting::confirmRun};
  open();
  GtkSwitch* git = page_->switchFor(AppSetting::gitSupport);
  GtkSwitch* confirm = page_->switchFor(AppSetting::confirmRun);
  EXPECT_FALSE(active(git));
  EXPECT_TRUE(active(confirm));
  EXPECT_TRUE(sensitive(git));
  EXPECT_TRUE(sensitive(confirm));
  EXPECT_TRUE(testing::shownLabels(page_->widget()) ==
              (std::vector<std::string>{"Cài đặt", "Hỗ trợ Git", "Xác nhận khi chạy",
                                        "Hỏi trước khi Push"}));

  gtk_switch_set_active(git, TRUE);
  EXPECT_FALSE(sensitive(git)) << "no second change while one is stored";
  EXPECT_FALSE(sensitive(confirm));
  ASSERT_TRUE(testing::runUntil([&] { return told_.size() == 1 && sensitive(git); }));
  gtk_switch_set_active(confirm, FALSE);
  ASSERT_TRUE(testing::runUntil([&] { return told_.size() == 2 && sensitive(confirm); }));
  testing::drain();
  EXPECT_EQ(host_.saved,
            (std::vector<Change>{{AppSetting::gitSupport, true}, {AppSetting::confirmRun, false}}));
  EXPECT_EQ(told_, host_.saved);
  EXPECT_TRUE(active(git));
  EXPECT_FALSE(active(confirm));
}

TEST_F(SettingsPageTest, AskingBeforePushIsOnUntilTurnedOffAndStoredTheOtherWayRound) {
  open();
  GtkSwitch* ask = page_->switchFor(AppSetting::pushWithoutAsking);
  EXPECT_TRUE(active(ask)) << "no stored row asks before pushing";
  EXPECT_TRUE(sensitive(ask));
  gtk_switch_set_active(ask, FALSE);
  ASSERT_TRUE(testing::runUntil([&] { return told_.size() == 1 && sensitive(ask); }));
  EXPECT_EQ(host_.saved, (std::vector<Change>{{AppSetting::pushWithoutAsking, true}}));
  EXPECT_EQ(told_, host_.saved);
  EXPECT_FALSE(active(ask));
  gtk_switch_set_active(ask, TRUE);
  ASSERT_TRUE(testing::runUntil([&] { return told_.size() == 2 && sensitive(ask); }));
  EXPECT_EQ(told_.back(), (Change{AppSetting::pushWithoutAsking, false}));
  EXPECT_TRUE(active(ask));

  page_.reset();
  host_.storedSettings = {AppSetting::pushWithoutAsking};
  open();
  EXPECT_FALSE(active(page_->switchFor(AppSetting::pushWithoutAsking)));
}

TEST_F(SettingsPageTest, UnreadableSettingsLeaveBothSwitchesOffAndDisabled) {
  host_.storedSettings = {AppSetting::gitSupport, AppSetting::confirmRun};
  host_.failReading = true;
  open();
  for (AppSetting setting : kAllSettings) {
    EXPECT_FALSE(active(page_->switchFor(setting)));
    EXPECT_FALSE(sensitive(page_->switchFor(setting)));
  }
  EXPECT_EQ(host_.messages, (std::vector<std::string>{"Không đọc được cài đặt."}));
  EXPECT_TRUE(host_.saved.empty());
}

TEST_F(SettingsPageTest, AChangeIsStoredAndToldEvenWhenThePageClosesMeanwhile) {
  open();
  gtk_switch_set_active(page_->switchFor(AppSetting::gitSupport), TRUE);
  page_.reset();  // while the store works
  ASSERT_TRUE(testing::runUntil([&] { return told_.size() == 1; }));
  EXPECT_EQ(host_.saved, (std::vector<Change>{{AppSetting::gitSupport, true}}));
  EXPECT_EQ(told_, host_.saved);
  EXPECT_TRUE(host_.messages.empty());
}

}  // namespace
}  // namespace kicklet
