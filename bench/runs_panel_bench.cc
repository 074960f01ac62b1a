// Runs side by side: N commands, each printing M MB of 80-character lines, started at once in
// the runs panel of the real page in a window (one of them open in the panel's live viewer),
// against a bare reader of the same N commands' pipes (poll, read, decode, keep a tail each).
// Reports the aggregate MB/s of both and their ratio, the frames per second and the longest
// frame gap of the main window and of the viewer, and the process's peak resident memory.
//
// Usage: runs_panel_bench [--runs N] [--mb M] [--no-viewer]   (needs a display; Xvfb)

#include <gtk/gtk.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "my_app.h"
#include "support/output_tail.h"
#include "support/retry_on_interrupt.h"
#include "support/utf8.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kicklet;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The floor: the same commands' pipes read side by side by one thread, each decoded into a
// tail of its own.
double bareReader(const std::string& command, int runs) {
  struct Pipe {
    FILE* file;
    OutputTail tail{""};
    Utf8StreamDecoder decoder;
  };
  std::vector<std::unique_ptr<Pipe>> pipes;
  const auto t0 = Clock::now();
  for (int i = 0; i < runs; ++i) {
    auto pipe = std::make_unique<Pipe>();
    pipe->file = popen(command.c_str(), "r");
    if (pipe->file == nullptr) throw std::runtime_error("popen failed");
    pipes.push_back(std::move(pipe));
  }
  std::uint64_t bytes = 0;
  std::vector<char> buffer(65536);
  std::size_t open = pipes.size();
  std::vector<bool> ended(pipes.size());
  while (open > 0) {
    std::vector<pollfd> fds;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < pipes.size(); ++i) {
      if (ended[i]) continue;
      fds.push_back({fileno(pipes[i]->file), POLLIN, 0});
      which.push_back(i);
    }
    if (retryOnInterrupt([&] { return poll(fds.data(), fds.size(), -1); }) < 0) break;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      Pipe& pipe = *pipes[which[k]];
      const ssize_t got =
          retryOnInterrupt([&] { return read(fds[k].fd, buffer.data(), buffer.size()); });
      if (got <= 0) {
        ended[which[k]] = true;
        --open;
        continue;
      }
      bytes += static_cast<std::size_t>(got);
      pipe.tail.append(
          pipe.decoder.decode(std::string_view(buffer.data(), static_cast<std::size_t>(got))));
    }
  }
  for (auto& pipe : pipes) pclose(pipe->file);
  return bytes / 1e6 / secondsSince(t0);
}

struct Frames {
  int count = 0;
  double longestGapMs = 0;
  Clock::time_point last;
  bool started = false;
};

void onAfterPaint(GdkFrameClock*, gpointer data) {
  auto* frames = static_cast<Frames*>(data);
  const auto now = Clock::now();
  if (frames->started) {
    frames->longestGapMs =
        std::max(frames->longestGapMs,
                 std::chrono::duration<double, std::milli>(now - frames->last).count());
  }
  frames->started = true;
  frames->last = now;
  ++frames->count;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 4;
  long megabytes = 200;
  bool viewer = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--mb") == 0 && i + 1 < argc) megabytes = std::atol(argv[++i]);
    if (std::strcmp(argv[i], "--no-viewer") == 0) viewer = false;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "no display: run it under Xvfb\n";
    return 1;
  }
  const std::string command = "yes " + std::string(79, 'a') + " 2>/dev/null | head -c " +
                              std::to_string(megabytes * 1000000);
  const fs::path root =
      fs::temp_directory_path() / ("runs-panel-bench-" + std::to_string(getpid()));
  fs::create_directories(root);
  {
    std::ofstream file(root / "project.kxl");
    file << "{\"name\": \"Bench\", \"launch\": [";
    for (int i = 0; i < runs; ++i) {
      file << (i ? "," : "") << "{\"name\": \"flood " << i << "\", \"cmd\": \"" << command
           << "\", \"background\": true}";
    }
    file << "]}\n";
  }
  PageEnvironment env;
  env.workingDir = root.string();
  env.assetsDir = root.string();
  env.store.xdgDataHome = (root / "data").string();
  env.startInstallFlow = false;
  env.gitPause = [](std::stop_token) -> Task<> { co_return; };

  std::cout << "load average (1 min) before: " << bench::loadAverage() << "\n";
  const double bare = bareReader(command, runs);
  const double peakBefore = bench::peakMegabytes();
  {
    gtk::Owned<> window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(GTK_WINDOW(window.get()), 1000, 700);
    MainPage page((root / "project.kxl").string(), env);
    gtk_container_add(GTK_CONTAINER(window.get()), page.frame().widget());
    gtk_widget_show_all(window);
    while (!gtk_widget_get_mapped(window)) g_main_context_iteration(nullptr, TRUE);
    page.controller().start();
    const KickletViewInputs& inputs = page.frame().view().inputs();
    while (inputs.loading) g_main_context_iteration(nullptr, TRUE);

    Frames mainFrames, viewerFrames;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    const gulong handler =
        g_signal_connect(clock, "after-paint", G_CALLBACK(onAfterPaint), &mainFrames);
    const auto t0 = Clock::now();
    for (int i = 0; i < runs; ++i) {
      page.controller().runCommand(
          commandRef(*inputs.configPath, inputs.commands, static_cast<std::size_t>(i)));
    }
    GdkFrameClock* viewerClock = nullptr;
    gulong viewerHandler = 0;
    if (viewer) {
      while (page.frame().runsPanel() == nullptr) g_main_context_iteration(nullptr, TRUE);
      page.frame().runsPanel()->open(0);
      viewerClock = gtk_widget_get_frame_clock(page.frame().runsPanel()->viewer()->dialog());
      viewerHandler =
          g_signal_connect(viewerClock, "after-paint", G_CALLBACK(onAfterPaint), &viewerFrames);
    }
    while (page.controller().liveRuns() > 0) g_main_context_iteration(nullptr, TRUE);
    const double seconds = secondsSince(t0);
    g_signal_handler_disconnect(clock, handler);
    if (viewerClock != nullptr) g_signal_handler_disconnect(viewerClock, viewerHandler);
    const double panel = runs * megabytes / seconds;
    std::printf(
        "%d runs of %ld MB of 80-character lines: bare reader %.1f MB/s, panel %.1f MB/s "
        "(%.2f s), ratio %.2f\n",
        runs, megabytes, bare, panel, seconds, panel / bare);
    std::printf("main window: %.1f frames/s, longest frame gap %.0f ms\n",
                mainFrames.count / seconds, mainFrames.longestGapMs);
    if (viewer) {
      std::printf("live viewer: %.1f frames/s, longest frame gap %.0f ms\n",
                  viewerFrames.count / seconds, viewerFrames.longestGapMs);
    }
  }
  std::printf("peak resident memory: %.1f MB before the runs, %.1f MB after\n", peakBefore,
              bench::peakMegabytes());
  std::cout << "load average (1 min) after: " << bench::loadAverage() << "\n";
  fs::remove_all(root);
  return 0;
}
