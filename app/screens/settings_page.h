#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <set>

#include "screens/page_host.h"

namespace kicklet {

// "Cài đặt": the switches, read from the store when the page opens and stored on every
// change before the main page is told.
class SettingsPage : public Gtk::Box {
 public:
  SettingsPage(PageHost& host, std::function<void(AppSetting, bool)> onSettingChanged);
  ~SettingsPage() override;

  Gtk::Switch& switchFor(AppSetting setting);

 private:
  Task<> _loadSettings();
  Task<> _setSetting(AppSetting setting, bool value);
  Gtk::Widget* _settingTile(AppSetting setting, const std::string& label);
  void render();

  PageHost& host_;
  std::function<void(AppSetting, bool)> onSettingChanged_;
  std::stop_token stop() const { return cancellation_.token(); }
  Cancellation cancellation_;
  std::optional<std::set<AppSetting>> _settings;
  bool _saving = false;
  Gtk::Switch gitSwitch_;
  Gtk::Switch confirmSwitch_;
  Gtk::Switch askBeforePushSwitch_;  // on while pushWithoutAsking is off
  bool rendering_ = false;
};

}  // namespace kicklet
