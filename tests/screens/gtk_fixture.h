#pragma once

// Shared pieces of the screen tests: GTK started once (on the display the test runner
// provides), the main loop driven until a condition holds, widgets found by type and test,
// and a page host that records what the screens ask of it.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "run_until.h"
#include "screens/gtk_layer.h"
#include "screens/page_host.h"

namespace kicklet::testing {

inline void startGtk() {
  static bool started = false;
  if (started) return;
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr))
      << "no display: run the screen tests through tests/with_display.sh";
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, NULL);
  started = true;
}

inline void drain() { drainPending(); }

// A top-level window of this default size, for a test to own (gtk::Owned) and show.
inline GtkWidget* newWindow(int width, int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  return window;
}

inline void collect(GtkWidget* root, GType type, const std::function<bool(GtkWidget*)>& test,
                    std::vector<GtkWidget*>& out) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type) && (!test || test(root))) out.push_back(root);
  if (GTK_IS_CONTAINER(root)) {
    // Internal children too (a dialog's action area, a button's label).
    GList* list = nullptr;
    gtk_container_forall(
        GTK_CONTAINER(root),
        [](GtkWidget* child, gpointer data) {
          auto** l = static_cast<GList**>(data);
          *l = g_list_append(*l, child);
        },
        &list);
    for (GList* l = list; l != nullptr; l = l->next) collect(GTK_WIDGET(l->data), type, test, out);
    g_list_free(list);
  }
}
// The widgets of `type` under `root` (itself included) that pass `test`, in widget order.
inline std::vector<GtkWidget*> findAll(GtkWidget* root, GType type,
                                       const std::function<bool(GtkWidget*)>& test = {}) {
  std::vector<GtkWidget*> found;
  collect(root, type, test, found);
  return found;
}
// The one widget of `type` that passes `test`; fails the test when there is not exactly one.
inline GtkWidget* findOne(GtkWidget* root, GType type, const std::function<bool(GtkWidget*)>& test,
                          const std::string& what) {
  const std::vector<GtkWidget*> found = findAll(root, type, test);
  EXPECT_EQ(found.size(), 1u) << what;
  return found.size() == 1 ? found.front() : nullptr;
}

inline std::string tooltipOf(GtkWidget* widget) {
  g_autofree char* text = gtk_widget_get_tooltip_text(widget);
  return text != nullptr ? text : "";
}
inline std::string labelText(GtkWidget* label) { return gtk_label_get_text(GTK_LABEL(label)); }
inline GtkWidget* buttonWithTooltip(GtkWidget* root, const std::string& tooltip) {
  return findOne(
      root, GTK_TYPE_BUTTON, [&](GtkWidget* b) { return tooltipOf(b) == tooltip; }, tooltip);
}
inline bool hasClass(GtkWidget* widget, const std::string& name) {
  return gtk::hasClass(widget, name.c_str());
}
// Texts of the mapped labels under `root`, in widget order.
inline std::vector<std::string> shownLabels(GtkWidget* root) {
  std::vector<std::string> texts;
  for (GtkWidget* label : findAll(root, GTK_TYPE_LABEL)) {
    if (gtk_widget_get_mapped(label)) texts.push_back(labelText(label));
  }
  return texts;
}
// The dialogs that are on screen now.
inline std::vector<GtkWidget*> shownDialogs() {
  std::vector<GtkWidget*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    auto* window = GTK_WIDGET(l->data);
    if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(window)) found.push_back(window);
  }
  g_list_free(toplevels);
  return found;
}

// A click's release on the text of `view` at character `offset`, with the given modifiers.
inline void releaseAt(GtkTextView* view, int offset, guint state) {
  GtkTextIter at;
  gtk_text_buffer_get_iter_at_offset(gtk_text_view_get_buffer(view), &at, offset);
  GdkRectangle location;
  gtk_text_view_get_iter_location(view, &at, &location);
  int x = 0;
  int y = 0;
  gtk_text_view_buffer_to_window_coords(view, GTK_TEXT_WINDOW_TEXT, location.x + 2,
                                        location.y + location.height / 2, &x, &y);
  GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
  event->button.window =
      GDK_WINDOW(g_object_ref(gtk_text_view_get_window(view, GTK_TEXT_WINDOW_TEXT)));
  event->button.send_event = TRUE;
  event->button.x = x;
  event->button.y = y;
  event->button.button = GDK_BUTTON_PRIMARY;
  event->button.state = state;
  event->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(
      event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(GTK_WIDGET(view), event);
  gdk_event_free(event);
}

// A turn of the mouse wheel over a text view's text, delivered the way GTK delivers the real one.
inline void wheelOver(GtkTextView* text, GdkScrollDirection direction) {
  GdkEvent* event = gdk_event_new(GDK_SCROLL);
  GdkWindow* window = gtk_text_view_get_window(text, GTK_TEXT_WINDOW_TEXT);
  event->scroll.window = GDK_WINDOW(g_object_ref(window));
  event->scroll.direction = direction;
  event->scroll.time = GDK_CURRENT_TIME + 1;
  event->scroll.x = 20;
  event->scroll.y = 20;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  gdk_event_set_device(event, gdk_seat_get_pointer(seat));
  gtk_main_do_event(event);
  gdk_event_free(event);
  drain();
}

// A press and release of the first button near the top left corner of `window`, delivered
// as the display delivers them: a modal dialog that holds the grab receives them instead.
inline void clickOn(GtkWidget* window) {
  for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->button.x = 5;
    event->button.y = 5;
    event->button.button = GDK_BUTTON_PRIMARY;
    event->button.time = GDK_CURRENT_TIME;
    gdk_event_set_device(
        event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  drain();
}

// The page's actions as the screens start them, one line each in `calls`.
class RecordingActions : public PageActions {
 public:
  void openLaunchFile(const std::string& path, bool remember) override {
    calls.push_back("open " + path + (remember ? " remember" : ""));
  }
  void createNewLaunchFile(const std::string& path) override { calls.push_back("create " + path); }
  void openContainingFolder(const std::string& path) override { calls.push_back("folder " + path); }
  void removeFromHistory(const std::string& path) override { calls.push_back("forget " + path); }
  void runCommand(const CommandRef& entry) override { calls.push_back("run " + describe(entry)); }
  void saveCommand(CommandSave save, std::function<void(SaveReply)> reply) override {
    calls.push_back((save.entry ? "edit " + describe(*save.entry) + " " : "add ") + save.name +
                    "|" + save.command +
                    (save.options && save.options->background ? " (background)" : ""));
    if (saves) {
      saves(std::move(save), std::move(reply));
    } else {
      reply({.saved = true});
    }
  }
  void deleteCommand(const CommandRef& entry) override {
    calls.push_back("delete " + describe(entry));
  }
  void moveCommand(const CommandRef& entry, int offset) override {
    calls.push_back((offset < 0 ? "up " : "down ") + describe(entry));
  }
  void duplicateCommand(const CommandRef& entry) override {
    calls.push_back("duplicate " + describe(entry));
  }
  void addFromProject() override { calls.push_back("add from project"); }
  void checkAllGit() override { calls.push_back("check all"); }
  void gitPull() override { calls.push_back("pull"); }
  void gitPush() override { calls.push_back("push"); }
  void changeSetting(AppSetting setting, bool enabled) override {
    settings.emplace_back(setting, enabled);
  }
  Task<> installUpdate(UpdateOffer offer) override {
    installs.push_back(std::move(offer));
    co_return;
  }
  void uninstallApp() override { calls.push_back("uninstall"); }

  // How an entry is written in `calls`: its name and command line unless a test says where.
  std::function<std::string(const CommandRef&)> describe = [](const CommandRef& entry) {
    return entry.entry.name + ": " + entry.entry.command;
  };
  // Answers the command dialog's saves; none: every save succeeds at once.
  std::function<void(CommandSave, std::function<void(SaveReply)>)> saves;
  std::vector<std::string> calls;
  std::vector<std::pair<AppSetting, bool>> settings;
  std::vector<UpdateOffer> installs;
};

// Records what the screens ask of their page.
class RecordingHost : public PageHost {
 public:
  PageActions& actions() override { return recorded; }
  void pushPage(std::unique_ptr<Screen> page) override { pages.push_back(std::move(page)); }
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
  Task<std::vector<RunRecord>> readRecentRuns() override {
    co_await sleepFor(std::chrono::milliseconds(1), cancellation.token());
    co_return recentRuns;
  }

  Cancellation cancellation;
  RecordingActions recorded;
  std::vector<std::unique_ptr<Screen>> pages;
  std::vector<std::string> messages;
  std::vector<AppSetting> storedSettings;
  bool failReading = false;
  std::vector<std::pair<AppSetting, bool>> saved;
  std::vector<RunRecord> recentRuns;  // what readRecentRuns answers
};

}  // namespace kicklet::testing
