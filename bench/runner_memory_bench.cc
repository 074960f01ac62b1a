// Runner memory under a flood on standard error: `yes` writing to standard error for a few
// seconds through ShellRun on the main loop, as a command run from the page does. Reports the
// process's peak resident memory before and after, and how much standard-error text the run kept.
//
// Usage: runner_memory_bench [--seconds N]

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "bench_stats.h"
#include "command_runner.h"
#include "support/output_tail.h"

int main(int argc, char** argv) {
  int seconds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
  }
  const std::string command = "timeout " + std::to_string(seconds) + " yes >&2";
  const double before = kicklet::bench::peakMegabytes();
  auto output = std::make_shared<kicklet::OutputTail>(command);
  auto run =
      std::make_shared<kicklet::ShellRun>(std::vector<std::string>{"-c", command}, "/", output);
  run->start();
  std::optional<kicklet::ShellResult> finished;
  run->watch([&finished](kicklet::ShellResult r) { finished = std::move(r); });
  while (!finished) g_main_context_iteration(nullptr, TRUE);
  const kicklet::ShellResult& result = *finished;
  std::printf(
      "%d s of yes on standard error: peak %.1f MB before, %.1f MB after; "
      "standard-error text kept: %zu bytes; exit code %d\n",
      seconds, before, kicklet::bench::peakMegabytes(), result.stderrText.size(), result.exitCode);
  return 0;
}
