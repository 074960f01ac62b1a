#include "screens/settings_page.h"

#include "screens/dialogs.h"
#include "support/diagnostics.h"

namespace kicklet {
namespace {

struct SettingRow {
  AppSetting setting;
  const char* label;
  bool inverted;  // the switch shows the opposite of the stored value
};
constexpr SettingRow kRows[] = {
    {AppSetting::gitSupport, "Hỗ trợ Git", false},
    {AppSetting::confirmRun, "Xác nhận khi chạy", false},
    {AppSetting::pushWithoutAsking, "Hỏi trước khi Push", true},
};

bool isInverted(AppSetting setting) {
  for (const SettingRow& row : kRows) {
    if (row.setting == setting) return row.inverted;
  }
  return false;
}

}  // namespace

SettingsPage::SettingsPage(PageHost& host, std::function<void(AppSetting, bool)> onSettingChanged)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      host_(host),
      onSettingChanged_(std::move(onSettingChanged)) {
  get_style_context()->add_class("kicklet-root");
  pack_start(*makePageTopBar(host, "Cài đặt"), false, false);
  auto* list = Gtk::make_managed<Gtk::ListBox>();
  list->set_selection_mode(Gtk::SELECTION_NONE);
  for (const SettingRow& row : kRows) list->append(*_settingTile(row.setting, row.label));
  // The whole row reacts to a click, as usual for a switch row.
  list->signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
    const int index = row->get_index();
    if (index < 0 || index >= static_cast<int>(std::size(kRows))) return;
    Gtk::Switch& toggle = switchFor(kRows[index].setting);
    if (toggle.get_sensitive()) toggle.set_active(!toggle.get_active());
  });
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->add(*list);
  pack_start(*scroller, true, true);
  render();
  show_all();
  _loadSettings();
}

SettingsPage::~SettingsPage() { cancellation_.cancel(); }

Gtk::Switch& SettingsPage::switchFor(AppSetting setting) {
  switch (setting) {
    case AppSetting::gitSupport:
      return gitSwitch_;
    case AppSetting::confirmRun:
      return confirmSwitch_;
    case AppSetting::pushWithoutAsking:
      break;
  }
  return askBeforePushSwitch_;
}

Gtk::Widget* SettingsPage::_settingTile(AppSetting setting, const std::string& label) {
  auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  box->set_margin_start(16);
  box->set_margin_end(16);
  box->set_margin_top(10);
  box->set_margin_bottom(10);
  auto* text = Gtk::make_managed<Gtk::Label>(label);
  text->set_xalign(0);
  box->pack_start(*text, true, true);
  Gtk::Switch& toggle = switchFor(setting);
  toggle.set_valign(Gtk::ALIGN_CENTER);
  setAccessibleName(toggle, label);
  toggle.property_active().signal_changed().connect([this, setting, &toggle] {
    if (!rendering_) _setSetting(setting, toggle.get_active() != isInverted(setting));
  });
  box->pack_end(toggle, false, false);
  row->add(*box);
  return row;
}

void SettingsPage::render() {
  rendering_ = true;
  for (AppSetting setting : kAllSettings) {
    Gtk::Switch& toggle = switchFor(setting);
    // Unread settings show every switch off, whichever way it is stored.
    toggle.set_active(_settings && (_settings->count(setting) > 0) != isInverted(setting));
    toggle.set_sensitive(_settings.has_value() && !_saving);
  }
  rendering_ = false;
}

Task<> SettingsPage::_loadSettings() {
  try {
    Task<std::vector<AppSetting>> reading = host_.readSettings();
    const std::vector<AppSetting> stored = co_await stoppable(std::move(reading), stop());
    _settings = std::set<AppSetting>(stored.begin(), stored.end());
  } catch (...) {
    writeDiagnostic("Could not load settings: ", describe(std::current_exception()));
    host_.showMessage("Không đọc được cài đặt.");
  }
  render();
}

Task<> SettingsPage::_setSetting(AppSetting setting, bool value) {
  if (_saving) {
    render();
    co_return;
  }
  _saving = true;
  render();
  // Stored, and the main page told, even when this page closes meanwhile.
  Task<bool> storing = [](PageHost& host, std::function<void(AppSetting, bool)> onSettingChanged,
                          AppSetting s, bool on) -> Task<bool> {
    try {
      co_await host.saveSetting(s, on);
    } catch (...) {
      writeDiagnostic("Could not save settings: ", describe(std::current_exception()));
      co_return false;
    }
    if (onSettingChanged) onSettingChanged(s, on);
    co_return true;
  }(host_, onSettingChanged_, setting, value);
  const bool stored = co_await stoppable(std::move(storing), stop());
  if (!stored) {
    host_.showMessage("Không lưu được cài đặt.");
  } else if (_settings) {
    if (value) {
      _settings->insert(setting);
    } else {
      _settings->erase(setting);
    }
  }
  _saving = false;
  render();
}

}  // namespace kicklet
