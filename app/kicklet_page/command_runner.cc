#include "command_runner.h"

#include <signal.h>

#include <algorithm>

#include "support/diagnostics.h"
#include "support/utf8.h"

namespace kicklet {
namespace {

// Just below painting (GDK_PRIORITY_REDRAW, G_PRIORITY_HIGH_IDLE + 20) and input, so a flood of
// output never holds a frame back, yet above the text view's background layout, which would
// otherwise keep the pipes waiting while the writer stalls.
constexpr int kReadPriority = G_PRIORITY_HIGH_IDLE + 21;
// Reads per dispatch and stream: enough to keep up with a fast writer, few enough that the
// main loop comes back to check for a due frame often. A pipe that ran dry is left to fill a
// moment before it is read again.
constexpr PumpOptions kPumpOptions{
    .priority = kReadPriority, .readsPerDispatch = 4, .refill = std::chrono::milliseconds(2)};

}  // namespace

void ByteTail::append(std::string_view bytes) {
  _appended += bytes.size();
  if (bytes.size() >= _limit) {
    _ring.assign(bytes.substr(bytes.size() - _limit));
    _head = 0;
    return;
  }
  if (_ring.size() < _limit) {
    const std::size_t room = _limit - _ring.size();
    _ring.append(bytes.substr(0, room));
    if (bytes.size() <= room) return;
    bytes.remove_prefix(room);
  }
  // Full: overwrite the oldest bytes, wrapping at the end.
  const std::size_t first = std::min(bytes.size(), _limit - _head);
  _ring.replace(_head, first, bytes.substr(0, first));
  _ring.replace(0, bytes.size() - first, bytes.substr(first));
  _head = (_head + bytes.size()) % _limit;
}

std::string ByteTail::text() const {
  std::string kept;
  kept.reserve(_ring.size());
  kept.append(_ring, _head, std::string::npos);
  kept.append(_ring, 0, _head);
  return kept;
}

// What a GLib timer of the run holds: the run stays alive while any does.
struct ShellRun::Source {
  std::shared_ptr<ShellRun> run;

  static void release(gpointer data) { delete static_cast<Source*>(data); }
  static gboolean killDue(gpointer data) {
    const std::shared_ptr<ShellRun> keep = static_cast<Source*>(data)->run;
    keep->_killSource = 0;
    try {
      keep->onKillDue();
    } catch (...) {
      writeDiagnostic("Unhandled failure: ", describe(std::current_exception()));
    }
    return G_SOURCE_REMOVE;
  }
  static gboolean graceOver(gpointer data) {
    const std::shared_ptr<ShellRun> keep = static_cast<Source*>(data)->run;
    keep->_graceSource = 0;
    if (!keep->_finished) {
      // The shell outlived SIGKILL's grace (stuck in the kernel): the reaper takes it.
      keep->_child->leaveToReaper();
      try {
        keep->finish(true);
      } catch (...) {
        writeDiagnostic("Unhandled failure: ", describe(std::current_exception()));
      }
    }
    return G_SOURCE_REMOVE;
  }
};

ShellRun::ShellRun(std::vector<std::string> arguments, std::string folder,
                   std::shared_ptr<OutputTail> output, std::chrono::milliseconds killGrace)
    : ShellRun(CommandLaunch{.arguments = std::move(arguments), .folder = std::move(folder)},
               std::move(output), killGrace) {}

ShellRun::ShellRun(CommandLaunch launch, std::shared_ptr<OutputTail> output,
                   std::chrono::milliseconds killGrace)
    : _launch(std::move(launch)), _output(std::move(output)), _killGrace(killGrace) {}

ShellRun::~ShellRun() {
  // Only a run that was never watched can go unfinished: it is stopped like "Dừng" would.
  if (_child && !_finished && !_child->poll()) {
    _child->signal(_killRequested ? SIGKILL : SIGTERM);
    _child->leaveToReaper(_killGrace);
  }
}

void ShellRun::start() {
  ProcessSpec processSpec{.program = _launch.program,
                          .args = _launch.arguments,
                          .workingDir = _launch.folder,
                          .env = _launch.env};
  // Its own session: nothing it starts can prompt on a terminal the dialog does not show. Its
  // own tree: "Dừng" reaches whatever it started, wherever that went.
  processSpec.ownSession = true;
  processSpec.keepTree = true;
  _child.emplace(ChildProcess::start(processSpec));
}

void ShellRun::watch(std::function<void(ShellResult)> onDone) {
  _onDone = std::move(onDone);
  _self = shared_from_this();
  _pump.emplace(
      *_child, nullptr, [this](Stream stream, std::string_view bytes) { onOutput(stream, bytes); },
      [this] {
        try {
          checkDone();
        } catch (...) {
          writeDiagnostic("Unhandled failure: ", describe(std::current_exception()));
        }
      },
      kPumpOptions);
  if (_killRequested) {
    _killRequested = false;
    kill();
  } else if (_stopRequested) {
    sendStop();
  }
  checkDone();
}

void ShellRun::onOutput(Stream stream, std::string_view bytes) {
  try {
    _bytes.append(bytes);
    if (stream == Stream::Stdout) {
      _output->append(_outDecoder.decode(bytes));
    } else {
      const std::string text = _errDecoder.decode(bytes);
      _errorText.append(text);
      _output->append(text);
    }
  } catch (...) {
    writeDiagnostic("Unhandled failure: ", describe(std::current_exception()));
  }
}

void ShellRun::checkDone() {
  if (_finished || !_pump || !_pump->exited()) return;
  // After SIGKILL, what still holds the pipes is beyond reach: the run ends with the shell.
  if (_pump->pipesEnded() || _killed) finish(false);
}

void ShellRun::finish(bool abandoned) {
  const auto keep = shared_from_this();
  _finished = true;
  _pump.reset();
  if (_graceSource != 0) g_source_remove(std::exchange(_graceSource, 0));
  _child->closePipe(Stream::Stdout);
  _child->closePipe(Stream::Stderr);
  _output->append(_outDecoder.finish());
  const std::string errTail = _errDecoder.finish();
  _errorText.append(errTail);
  _output->append(errTail);
  ShellResult result;
  result.stderrText.assign(_errorText.text());
  result.exitCode = abandoned ? -SIGKILL : *_child->poll();
  // Ended by itself: what it left running in the background is the user's. Stopped: held
  // until SIGKILL has reached everything.
  if (!_stopRequested || _killed) _child->release();
  _self.reset();
  if (auto done = std::move(_onDone)) done(std::move(result));
}

void ShellRun::stop() {
  if (_finished || _stopRequested) return;
  _stopRequested = true;
  // Asked before the shell was started and watched: the stop goes out once it is.
  if (_pump) sendStop();
}

void ShellRun::sendStop() {
  _child->signal(SIGTERM);
  _killSource =
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(_killGrace.count()),
                         Source::killDue, new Source{shared_from_this()}, Source::release);
}

void ShellRun::kill() {
  if (_finished || _killed || _killRequested) return;
  _stopRequested = true;
  _killRequested = true;
  if (!_pump) return;  // not watched yet: killed once it is
  if (_killSource != 0) g_source_remove(std::exchange(_killSource, 0));
  onKillDue();
}

void ShellRun::onKillDue() {
  _child->signal(SIGKILL);
  _killed = true;
  if (_finished) {
    _child->release();
    return;
  }
  if (!_pump || !_pump->exited()) {
    _graceSource =
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(_killGrace.count()),
                           Source::graceOver, new Source{shared_from_this()}, Source::release);
  }
  checkDone();
}

std::optional<RunNotification> runNotification(const RunEnded& ended, bool windowFocused,
                                               std::chrono::milliseconds threshold) {
  if (windowFocused || ended.duration <= threshold) return std::nullopt;
  // The first line of a command line, short enough for a notification's title.
  constexpr std::size_t kTitleBytes = 60;
  std::string name = ended.name.substr(0, ended.name.find('\n'));
  if (name.size() > kTitleBytes) {
    std::size_t cut = kTitleBytes;
    while (cut > 0 && isUtf8Continuation(static_cast<unsigned char>(name[cut]))) --cut;
    name.resize(cut);
  }
  if (name.size() < ended.name.size()) name += "…";
  RunNotification notification;
  notification.title = "\"" + name + "\" ended";
  switch (ended.outcome) {
    case RunRecord::Outcome::exited:
      notification.body = ended.exitCode == 0 ? "Command completed."
                                              : "Command failed (exit code " +
                                                    std::to_string(ended.exitCode) + ").";
      break;
    case RunRecord::Outcome::stopped:
      notification.body = "Lệnh đã bị dừng theo yêu cầu.";
      break;
    case RunRecord::Outcome::notStarted:
      notification.body = "Could not start the command.";
      break;
  }
  return notification;
}

}  // namespace kicklet
