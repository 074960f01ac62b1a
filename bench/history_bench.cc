// History side list: renders the main view with a 10,000-entry history and measures the
// render call and the time until the window's next frame has been painted. The history
// changes between runs (it is rotated by one), so every render rebuilds the list.
//
// Usage: history_bench [--entries N] [--runs N] [--icons yes|no]   (needs a display)
// Every tenth entry has a project icon unless --icons no.

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "screens/kicklet_view.h"
#include "screens/page_host.h"

namespace {

using kicklet::bench::loadAverage;
using kicklet::bench::median;

using Clock = std::chrono::steady_clock;
using kicklet::Task;

double msBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Nothing is clicked here: no action is ever taken.
class NoActions : public kicklet::PageActions {
 public:
  void openLaunchFile(const std::string&, bool) override {}
  void createNewLaunchFile(const std::string&) override {}
  void openContainingFolder(const std::string&) override {}
  void removeFromHistory(const std::string&) override {}
  void runCommand(const kicklet::CommandRef&) override {}
  void saveCommand(CommandSave, std::function<void(SaveReply)>) override {}
  void deleteCommand(const kicklet::CommandRef&) override {}
  void moveCommand(const kicklet::CommandRef&, int) override {}
  void duplicateCommand(const kicklet::CommandRef&) override {}
  void addFromProject() override {}
  void checkAllGit() override {}
  void gitPull() override {}
  void gitPush() override {}
  void changeSetting(kicklet::AppSetting, bool) override {}
  Task<> installUpdate(kicklet::UpdateOffer) override { co_return; }
  void uninstallApp() override {}
};

// The view asks its host only when a menu or page is used; none is here.
class QuietHost : public kicklet::PageHost {
 public:
  kicklet::PageActions& actions() override { return _actions; }
  void pushPage(std::unique_ptr<kicklet::Screen>) override {}
  void popPage() override {}
  void showMessage(const std::string&) override {}
  Task<std::vector<kicklet::AppSetting>> readSettings() override { co_return {}; }
  Task<> saveSetting(kicklet::AppSetting, bool) override { co_return; }
  Task<kicklet::Information> loadInformation() override { co_return kicklet::Information{}; }

 private:
  NoActions _actions;
};

struct PaintWatch {
  bool painted = false;
  Clock::time_point at;
};

void onAfterPaint(GdkFrameClock*, gpointer data) {
  auto* watch = static_cast<PaintWatch*>(data);
  if (watch->painted) return;
  watch->painted = true;
  watch->at = Clock::now();
}

// Runs the main loop until the window's frame clock has finished a paint.
Clock::time_point waitForPaint(GtkWidget* window) {
  PaintWatch watch;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(onAfterPaint), &watch);
  gtk_widget_queue_draw(window);
  while (!watch.painted) g_main_context_iteration(nullptr, TRUE);
  g_signal_handler_disconnect(clock, handler);
  return watch.at;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t entries = 10000;
  int runs = 15;
  bool icons = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--entries") == 0) entries = std::strtoul(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--icons") == 0) icons = std::strcmp(argv[i + 1], "no") != 0;
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  int gtkArgc = 1;
  if (!gtk_init_check(&gtkArgc, &argv)) {
    std::fprintf(stderr, "history_bench needs a display\n");
    return 1;
  }
  QuietHost host;
  kicklet::gtk::Owned<> window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_default_size(GTK_WINDOW(window.get()), 1280, 720);
  kicklet::KickletView view(host, KICKLET_SOURCE_DIR "/assets");
  gtk_container_add(GTK_CONTAINER(window.get()), view.widget());
  kicklet::KickletViewInputs empty;
  empty.loading = false;
  view.render(empty);
  gtk_widget_show_all(window);
  while (!gtk_widget_get_mapped(window)) g_main_context_iteration(nullptr, TRUE);
  waitForPaint(window);

  // Every tenth entry has an icon, as projects with a project icon would.
  std::vector<kicklet::HistoryEntry> history;
  for (std::size_t i = 0; i < entries; ++i) {
    kicklet::HistoryEntry e;
    e.name = "Project " + std::to_string(i);
    e.path = "/home/someone/work/project-" + std::to_string(i) + "/launch.kxl";
    if (icons && i % 10 == 0) e.iconPath = KICKLET_SOURCE_DIR "/assets/terminal.png";
    history.push_back(std::move(e));
  }

  std::printf("load average (1 min) before: %.2f\n", loadAverage());
  std::vector<double> renderMs, paintMs;
  for (int r = 0; r < runs; ++r) {
    std::rotate(history.begin(), history.begin() + 1, history.end());
    const auto t0 = Clock::now();
    kicklet::KickletViewInputs inputs;  // as the page builds them: a copy of its history
    inputs.loading = false;
    inputs.history = history;
    inputs.configPath = history[3].path;
    view.render(std::move(inputs));
    const auto t1 = Clock::now();
    const auto t2 = waitForPaint(window);
    renderMs.push_back(msBetween(t0, t1));
    paintMs.push_back(msBetween(t0, t2));
    std::printf("run %2d: render %.1f ms, until painted %.1f ms, rows built %zu\n", r,
                renderMs.back(), paintMs.back(),
                kicklet::gtk::children(GTK_WIDGET(view.historyList())).size());
  }
  auto [rmin, rmax] = std::minmax_element(renderMs.begin(), renderMs.end());
  auto [pmin, pmax] = std::minmax_element(paintMs.begin(), paintMs.end());
  std::printf(
      "%zu entries, %d runs: render median %.1f ms (%.1f-%.1f), until painted median "
      "%.1f ms (%.1f-%.1f)\n",
      entries, runs, median(renderMs), *rmin, *rmax, median(paintMs), *pmin, *pmax);
  std::printf("load average (1 min) after: %.2f\n", loadAverage());
  return 0;
}
