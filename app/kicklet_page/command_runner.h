#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_launch.h"
#include "kicklet_database/run_record.h"
#include "screens/page_screens.h"
#include "support/output_tail.h"
#include "support/process.h"
#include "support/process_pump.h"
#include "support/utf8.h"

namespace kicklet {

struct ShellResult {
  int exitCode = 0;
  std::string stderrText;  // the last 30000 characters of standard error, decoded
};

// The last `limit` bytes appended, kept in a ring: each append copies only what it brings,
// and memory stays at the limit however much goes through. UI thread only.
class ByteTail {
 public:
  explicit ByteTail(std::size_t limit = kKeptRunOutputBytes) : _limit(limit) {}
  void append(std::string_view bytes);
  // The kept bytes, oldest first.
  std::string text() const;
  std::size_t size() const { return _ring.size(); }
  // How many bytes went through before the kept ones.
  std::uint64_t dropped() const { return _appended - _ring.size(); }

 private:
  std::string _ring;      // grows to `_limit`, then wraps
  std::size_t _head = 0;  // once full: where the oldest byte is, and the next write goes
  std::size_t _limit;
  std::uint64_t _appended = 0;
};

// One run of /bin/sh in a session of its own, every process it starts kept within reach of
// stop() (ProcessSpec::keepTree). start() blocks and runs on a background thread; everything
// else is on the UI thread, where a ProcessPump reads the output pipes from the main loop.
class ShellRun : public std::enable_shared_from_this<ShellRun> {
 public:
  // `killGrace`: how long stop() leaves the run's processes to end on SIGTERM before SIGKILL,
  // and then the shell to go before the run gives up on it.
  ShellRun(std::vector<std::string> arguments, std::string folder,
           std::shared_ptr<OutputTail> output, std::chrono::milliseconds killGrace = kKillGrace);
  // A launch file's command: its own shell, folder and environment.
  ShellRun(CommandLaunch launch, std::shared_ptr<OutputTail> output,
           std::chrono::milliseconds killGrace = kKillGrace);
  ~ShellRun();
  ShellRun(const ShellRun&) = delete;
  ShellRun& operator=(const ShellRun&) = delete;

  // Throws ProcessError when the shell cannot start.
  void start();
  // After start(): decodes both streams into the output (in arrival order) from the main
  // loop, and calls `onDone` once the shell has exited and both streams have ended. The run
  // keeps itself alive until then.
  void watch(std::function<void(ShellResult)> onDone);
  // "Dừng": ends every process the run started, those that left its session or process group
  // included, and no other: SIGTERM to all of them now, SIGKILL after the grace to what is
  // left, even once the run has finished. After SIGKILL the run no longer waits for output
  // pipes held open by processes beyond reach (handed to another program), and ends as soon
  // as the shell has gone (a shell stuck in the kernel is left to the reaper after another
  // grace). A run that ends by itself leaves what it started in the background.
  void stop();
  // Quitting: SIGKILL now to every process the run started, with no grace; the run then ends
  // as after stop()'s SIGKILL. Both may come before the run is watched: they act once it is.
  void kill();
  bool finished() const { return _finished; }
  // Whether stop() was called: the run did not end on its own.
  bool stopRequested() const { return _stopRequested; }
  // The last bytes the shell wrote, as read: both streams in arrival order, not decoded.
  const ByteTail& outputBytes() const { return _bytes; }

 private:
  struct Source;
  void onOutput(Stream stream, std::string_view bytes);
  void sendStop();
  void onKillDue();
  void checkDone();
  void finish(bool abandoned);

  CommandLaunch _launch;
  std::shared_ptr<OutputTail> _output;
  std::chrono::milliseconds _killGrace;
  std::optional<ChildProcess> _child;
  std::optional<ProcessPump> _pump;  // reads the child's pipes: goes before it
  std::shared_ptr<ShellRun> _self;   // the run keeps itself alive while watched
  std::function<void(ShellResult)> _onDone;
  // Bounded like the output: a flood on standard error must not grow memory without limit.
  OutputTail _errorText{""};
  ByteTail _bytes;
  Utf8StreamDecoder _outDecoder, _errDecoder;
  guint _graceSource = 0;  // after SIGKILL, the end of the wait for the shell
  guint _killSource = 0;   // stop()'s SIGKILL to come; it outlives the run's end
  bool _killed = false;    // stop()'s SIGKILL went out
  bool _stopRequested = false;
  bool _killRequested = false;  // kill() before the run was watched
  bool _finished = false;
};

// How a finished run ended, for the notification that may follow it.
struct RunEnded {
  std::string name;  // the command's name, else its command line
  RunRecord::Outcome outcome = RunRecord::Outcome::exited;
  int exitCode = 0;
  std::chrono::milliseconds duration{0};
};

// Whether a run that ended deserves a desktop notification, and what it says: only a run that
// took longer than `threshold` and ended while the window was not focused, so a result the
// user is looking at is not announced twice.
std::optional<RunNotification> runNotification(const RunEnded& ended, bool windowFocused,
                                               std::chrono::milliseconds threshold);

}  // namespace kicklet
