#pragma once

// Shared pieces of the screen tests: GTK started once (on the display the test runner
// provides), the main loop driven until a condition holds, widgets found by type and test,
// and a page host that records what the screens ask of it.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "run_until.h"
#include "screens/page_host.h"

namespace kicklet::testing {

inline void startGtk() {
  static bool started = false;
  if (started) return;
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr))
      << "no display: run the screen tests through tests/with_display.sh";
  Gtk::Main::init_gtkmm_internals();
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, NULL);
  started = true;
}

inline void drain() { drainPending(); }

template <class T>
void collect(Gtk::Widget& root, const std::function<bool(T&)>& test, std::vector<T*>& out) {
  if (auto* typed = dynamic_cast<T*>(&root); typed != nullptr && test(*typed)) out.push_back(typed);
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) collect(*child, test, out);
  }
}
template <class T>
std::vector<T*> findAll(Gtk::Widget& root, std::function<bool(T&)> test = [](T&) { return true; }) {
  std::vector<T*> found;
  collect(root, test, found);
  return found;
}
// The one widget of type T that passes `test`; fails the test when there is not exactly one.
template <class T>
T* findOne(Gtk::Widget& root, std::function<bool(T&)> test, const std::string& what) {
  const std::vector<T*> found = findAll<T>(root, test);
  EXPECT_EQ(found.size(), 1u) << what;
  return found.size() == 1 ? found.front() : nullptr;
}

inline Gtk::Button* buttonWithTooltip(Gtk::Widget& root, const std::string& tooltip) {
  return findOne<Gtk::Button>(
      root, [&](Gtk::Button& b) { return b.get_tooltip_text() == tooltip; }, tooltip);
}
inline bool hasClass(Gtk::Widget& widget, const std::string& name) {
  return widget.get_style_context()->has_class(name);
}
// Texts of the mapped labels under `root`, in widget order.
inline std::vector<std::string> shownLabels(Gtk::Widget& root) {
  std::vector<std::string> texts;
  for (Gtk::Label* label : findAll<Gtk::Label>(root)) {
    if (label->get_mapped()) texts.push_back(label->get_text());
  }
  return texts;
}
// The dialogs that are on screen now.
inline std::vector<Gtk::Dialog*> shownDialogs() {
  std::vector<Gtk::Dialog*> found;
  for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
    if (auto* dialog = dynamic_cast<Gtk::Dialog*>(window); dialog && dialog->get_visible()) {
      found.push_back(dialog);
    }
  }
  return found;
}

// Records what the screens ask of their page.
class RecordingHost : public PageHost {
 public:
  void pushPage(std::unique_ptr<Gtk::Widget> page) override { pages.push_back(std::move(page)); }
  void popPage() override {
    if (!pages.empty()) pages.pop_back();
  }
  void showMessage(const std::string& text) override { messages.push_back(text); }
  Task<std::vector<AppSetting>> readSettings() override {
    if (failReading) throw std::runtime_error("store unavailable");
    co_return storedSettings;
  }
  // Like the store, it answers later from the main loop.
  Task<> saveSetting(AppSetting setting, bool enabled) override {
    co_await sleepFor(std::chrono::milliseconds(1), cancellation.token());
    saved.emplace_back(setting, enabled);
  }
  // The screens under test never check for updates.
  Task<Information> loadInformation() override {
    co_await sleepFor(std::chrono::milliseconds(1), cancellation.token());
    throw std::logic_error("no update check in the screen tests");
  }

  Cancellation cancellation;
  std::vector<std::unique_ptr<Gtk::Widget>> pages;
  std::vector<std::string> messages;
  std::vector<AppSetting> storedSettings;
  bool failReading = false;
  std::vector<std::pair<AppSetting, bool>> saved;
};

}  // namespace kicklet::testing
