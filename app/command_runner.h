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
  std::string stderrText;  // the last 30000 characters of standard error, decoded
};

// One run of /bin/sh in a session of its own. start() and wait() block and run on a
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
  // Sends `signal` to the shell's group and session; the caller sends SIGKILL later if it is
  // still there. After SIGKILL wait() no longer waits for output pipes held open by processes
  // that left the session, and returns as soon as the shell has gone.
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
