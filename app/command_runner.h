#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/output_tail.h"
#include "support/process.h"

namespace kicklet {

struct ShellResult {
  int exitCode = 0;
  std::string stderrText;  // the whole standard error, decoded
};

// One run of /bin/sh in its own process group. start() and wait() block and run on a
// background thread; stop() comes from the UI thread.
class ShellRun {
 public:
  ShellRun(std::vector<std::string> arguments, std::string folder,
           std::shared_ptr<OutputTail> output);

  // Throws ProcessError when the shell cannot start.
  void start();
  // Decodes both streams as they arrive into the output (in arrival order) and returns once
  // the shell has exited and both streams have ended.
  ShellResult wait();
  // SIGTERM to the whole group; the caller sends SIGKILL later if it is still there.
  void stop(int signal);
  bool finished() const { return finished_; }

 private:
  std::vector<std::string> arguments_;
  std::string folder_;
  std::shared_ptr<OutputTail> output_;
  std::mutex mutex_;
  std::optional<ChildProcess> child_;
  std::atomic<bool> finished_ = false;
};

}  // namespace kicklet
