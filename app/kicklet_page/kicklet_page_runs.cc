#include <algorithm>
#include <chrono>

#include "command_runner.h"
#include "kicklet_page.h"
#include "support/diagnostics.h"
#include "support/errors.h"
#include "support/paths.h"

namespace kicklet {

namespace {
constexpr const char* kStoppedNote = "Lệnh đã bị dừng theo yêu cầu.";

std::int64_t wallClockMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

Task<std::optional<std::int64_t>> KickletPage::recordRun(RunRecord record) {
  const std::string path = record.kickletPath;
  try {
    auto add = [ctx = _env.store, record = std::move(record)] { return addRunRecord(ctx, record); };
    const std::optional<std::int64_t> id = co_await inStore(std::move(add));
    if (id) _recordedRuns[*id] = path;
    co_return id;
  } catch (...) {
    writeDiagnostic("Could not record the run: ", describe(std::current_exception()));
  }
  co_return std::nullopt;
}

Task<> KickletPage::refreshHistoryTime(std::string path) {
  try {
    auto refresh = [ctx = _env.store, path] { refreshLaunchHistoryTime(ctx, path); };
    co_await inStore(std::move(refresh));
  } catch (...) {
    writeDiagnostic("Could not update launch history: ", describe(std::current_exception()));
  }
}

Task<std::vector<RunRecord>> KickletPage::readRecentRuns() {
  if (!_openPath) co_return std::vector<RunRecord>{};
  auto read = [ctx = _env.store, path = *_openPath] { return readRunRecords(ctx, path); };
  co_return co_await inStore(std::move(read));
}

Task<std::optional<RunRecord>> KickletPage::readRun(std::int64_t id) {
  // A run recorded here is looked for under its own file, which may no longer be open.
  const auto recorded = _recordedRuns.find(id);
  const std::optional<std::string> path =
      recorded != _recordedRuns.end() ? std::optional(recorded->second) : _openPath;
  if (!path) co_return std::nullopt;
  auto read = [ctx = _env.store, path = *path, id]() -> std::optional<RunRecord> {
    for (RunRecord& record : readRunRecords(ctx, path)) {
      if (record.id != id) continue;
      std::optional<std::string> output = readRunOutput(ctx, id);
      if (!output) return std::nullopt;  // dropped in between by another process
      record.output = std::move(*output);
      return record;
    }
    return std::nullopt;
  };
  co_return co_await inStore(std::move(read));
}

Task<ShellResult> KickletPage::_runShell(std::shared_ptr<ShellRun> run,
                                         std::function<Task<>()> afterStart) {
  auto start = [run] { run->start(); };
  co_await inBackground(std::move(start), stop());
  // The output is read on the main loop while the after-start step runs.
  Completion<ShellResult> finished;
  run->watch([finished](ShellResult result) { finished.resolve(std::move(result)); });
  if (afterStart) {
    Task<> step = afterStart();
    co_await step;
  }
  co_return co_await finished.wait(stop());
}

struct KickletPage::PageRun {
  std::uint64_t id = 0;
  RunStart start;
  std::shared_ptr<OutputTail> output;
  std::shared_ptr<ShellRun> shell;  // dropped once it has ended: its byte tail goes with it
  std::unique_ptr<OpenDialog> dialog;
  std::chrono::steady_clock::time_point startedAt;
  bool inPanel = false;
  bool live = true;
  std::uint64_t ending = 0;  // when it ended, among the page's runs
  RunRecord::Outcome outcome = RunRecord::Outcome::exited;
  int exitCode = 0;
  std::chrono::milliseconds duration{0};
  std::optional<std::int64_t> recordId;
  Completion<bool> ended;  // resolved when the run has ended

  // The same command: from the same launch file, with the same name and line.
  bool runs(const RunStart& other) const {
    return start.file == other.file && start.commandName == other.commandName &&
           start.commandLine == other.commandLine;
  }
};

Task<> KickletPage::_runCommand(std::string commandLine, bool refreshHistory,
                                std::vector<std::string> scriptArguments,
                                std::optional<std::string> commandName, CommandOptions options,
                                EnvironmentPairs answers) {
  if (!_openPath) co_return;
  RunStart start{.file = *_openPath,
                 .projectName = _file ? _file->name() : std::string(),
                 .commandLine = std::move(commandLine),
                 .commandName = std::move(commandName),
                 .scriptArguments = std::move(scriptArguments),
                 .refreshHistory = refreshHistory,
                 .options = std::move(options),
                 .answers = std::move(answers)};
  Task<> running = _startRun(std::move(start));
  co_await running;
}

Task<> KickletPage::_runEntry(std::string file, std::string projectName, LaunchEntry entry,
                              EnvironmentPairs answers) {
  RunStart start{.file = std::move(file),
                 .projectName = std::move(projectName),
                 .commandLine = entry.command,
                 .commandName = entry.name,
                 .refreshHistory = true,
                 .background = entry.options.background,
                 .offerBackground = true,
                 .options = entry.options,
                 .answers = std::move(answers)};
  std::shared_ptr<PageRun> same;
  for (const auto& run : _runs) {
    if (run->live && run->runs(start)) same = run;
  }
  if (same) {
    auto asked = _screens.askSameCommand(entry.name);
    if (!asked) co_return;
    const SameCommandAnswer answer = co_await asked->wait(stop());
    if (answer == SameCommandAnswer::cancel) co_return;
    if (answer == SameCommandAnswer::restart) {
      // The run the question named, which may have ended by itself meanwhile.
      if (same->live && same->shell) same->shell->stop();
      co_await same->ended.wait(stop());
    }
  }
  _startRun(std::move(start));
}

Task<> KickletPage::_startRun(RunStart start) {
  if (start.file.empty()) co_return;
  if (liveRuns() >= kMaxLiveRuns) {
    _screens.showMessage("Đã có " + std::to_string(kMaxLiveRuns) +
                         " lệnh đang chạy: hãy dừng bớt một lệnh trước khi chạy thêm.");
    co_return;
  }
  const std::string path = start.file;
  std::string folder = parentPath(path);
  std::optional<CommandLaunch> launch;
  if (!start.options.empty() || !start.answers.empty()) {
    try {
      auto plan = [entry = LaunchEntry{start.commandName.value_or(start.commandLine),
                                       start.commandLine, start.options},
                   folder, answers = start.answers] {
        const char* searchPath = g_getenv("PATH");
        return planCommandLaunch(entry, folder, answers, searchPath != nullptr ? searchPath : "");
      };
      launch = co_await inBackground(std::move(plan), stop());
    } catch (const LaunchRefused& refused) {
      // Nothing starts: the message says what to fix in the file.
      writeDiagnostic("Could not start command: ", refused.message());
      _screens.showMessage(refused.message());
      co_return;
    }
    folder = launch->folder;
  }
  std::function<Task<>()> afterStart;
  if (start.refreshHistory) {
    // Started once the shell runs, not waited for: a store that another process holds locked
    // must not hold up the end of the run and its message.
    afterStart = [this, path]() -> Task<> {
      refreshHistoryTime(path);
      co_return;
    };
  }
  const std::string commandLine = start.commandLine;
  const std::optional<std::string> commandName = start.commandName;
  auto output = std::make_shared<OutputTail>(commandLine);
  std::vector<std::string> shellArguments{"-c", commandLine};
  if (!start.scriptArguments.empty()) {
    shellArguments.push_back("sh");  // $0
    shellArguments.insert(shellArguments.end(), start.scriptArguments.begin(),
                          start.scriptArguments.end());
  }
  auto shell = launch ? std::make_shared<ShellRun>(std::move(*launch), output)
                      : std::make_shared<ShellRun>(std::move(shellArguments), folder, output);
  auto pageRun = std::make_shared<PageRun>();
  pageRun->id = ++_lastRunId;
  pageRun->output = output;
  pageRun->shell = shell;
  pageRun->startedAt = std::chrono::steady_clock::now();
  pageRun->start = std::move(start);
  _runs.push_back(pageRun);
  if (pageRun->start.background) {
    toPanel(pageRun);
  } else {
    RunningRequest request{.output = output,
                           .onStop = [shell] { shell->stop(); },
                           .linkFolder = folder,
                           .commandName = commandName.value_or(std::string())};
    if (pageRun->start.offerBackground) {
      request.onBackground = [this, weak = std::weak_ptr<PageRun>(pageRun)] {
        if (auto run = weak.lock()) toPanel(run);
      };
    }
    pageRun->dialog = _screens.showRunningCommand(std::move(request));
  }
  std::optional<std::string> message;
  std::exception_ptr unexpected;
  RunRecord record{.kickletPath = path, .commandName = commandName, .commandLine = commandLine};
  record.startedAtMillis = wallClockMillis();
  const auto started = _env.runClock();
  try {
    Task<ShellResult> running = _runShell(shell, afterStart);
    const ShellResult result = co_await running;
    record.outcome =
        shell->stopRequested() ? RunRecord::Outcome::stopped : RunRecord::Outcome::exited;
    record.exitCode = result.exitCode;
    if (result.exitCode == 0) {
      message = "Command completed.";
    } else {
      writeDiagnostic("Command failed: ", result.stderrText);
      message = "Command failed (exit code " + std::to_string(result.exitCode) + ").";
      // The fixed line stays; the user who pressed "Dừng" also reads that it was their stop.
      if (shell->stopRequested()) *message += "\n" + std::string(kStoppedNote);
    }
  } catch (const ProcessError&) {
    writeDiagnostic("Could not start command: ", describe(std::current_exception()));
    message = "Could not start the command.";
    record.outcome = RunRecord::Outcome::notStarted;
  } catch (const FileSystemError&) {
    writeDiagnostic("Could not prepare command: ", describe(std::current_exception()));
    message = "Could not start the command.";
    record.outcome = RunRecord::Outcome::notStarted;
  } catch (...) {
    unexpected = std::current_exception();
  }
  const auto duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(_env.runClock() - started);
  pageRun->dialog.reset();
  pageRun->live = false;
  pageRun->ending = ++_lastEnding;
  pageRun->outcome = record.outcome;
  pageRun->exitCode = record.exitCode;
  pageRun->duration = duration;
  pageRun->ended.resolve(true);
  if (pageRun->inPanel) {
    // A finished entry stays until dismissed, the oldest going once there are too many.
    std::vector<std::shared_ptr<PageRun>> finished;
    for (const auto& run : _runs) {
      if (run->inPanel && !run->live) finished.push_back(run);
    }
    std::ranges::sort(finished, {}, &PageRun::ending);
    for (std::size_t i = 0; i + kMaxFinishedPanelRuns < finished.size(); ++i) {
      std::erase(_runs, finished[i]);
    }
  } else {
    std::erase(_runs, pageRun);
  }
  renderRuns();
  if (unexpected) std::rethrow_exception(unexpected);
  // Whether the user saw it end: the focus when it ended, not once it is stored.
  const bool seen = _screens.windowFocused();
  const RunEnded ended{.name = commandName.value_or(commandLine),
                       .outcome = record.outcome,
                       .exitCode = record.exitCode,
                       .duration = duration};
  record.durationMillis = duration.count();
  record.output = shell->outputBytes().text();
  record.outputBytes = record.output.size();
  record.droppedBytes = shell->outputBytes().dropped();
  pageRun->shell.reset();
  shell.reset();
  // The message does not wait for the store, which another process may hold locked for
  // seconds: the run's output is offered on it once the record is known to be kept.
  std::optional<std::uint64_t> shown;
  if (message) shown = _screens.showRunResult(*message);
  if (auto notification = runNotification(ended, seen, _env.notifyAfter)) {
    _screens.notifyRunEnded(*notification);
  }
  Task<std::optional<std::int64_t>> recording = recordRun(std::move(record));
  const std::optional<std::int64_t> runId = co_await recording;
  if (shown && runId) _screens.offerRunOutput(*shown, *runId);
  if (runId && pageRun->inPanel) {
    pageRun->recordId = runId;
    renderRuns();
  }
}

std::size_t KickletPage::liveRuns() const {
  return static_cast<std::size_t>(
      std::ranges::count_if(_runs, [](const auto& r) { return r->live; }));
}

std::shared_ptr<KickletPage::PageRun> KickletPage::findRun(std::uint64_t id) const {
  for (const auto& run : _runs) {
    if (run->id == id) return run;
  }
  return nullptr;
}

void KickletPage::toPanel(const std::shared_ptr<PageRun>& run) {
  if (run->inPanel || !run->live) return;
  // Running the same command again replaces its finished entry.
  std::erase_if(_runs, [&](const auto& other) {
    return other != run && other->inPanel && !other->live && other->runs(run->start);
  });
  run->inPanel = true;
  run->dialog.reset();
  renderRuns();
}

void KickletPage::renderRuns() {
  std::vector<PanelRun> shown;
  for (const auto& run : _runs) {
    if (!run->inPanel) continue;
    shown.push_back({.id = run->id,
                     .commandName = run->start.commandName.value_or(run->start.commandLine),
                     .projectName = run->start.projectName,
                     .linkFolder = parentPath(run->start.file),
                     .output = run->output,
                     .startedAt = run->startedAt,
                     .live = run->live,
                     .outcome = run->outcome,
                     .exitCode = run->exitCode,
                     .duration = run->duration,
                     .recordId = run->recordId});
  }
  _screens.renderRuns(shown);
}

void KickletPage::stopRun(std::uint64_t id) {
  if (auto run = findRun(id); run && run->live && run->shell) run->shell->stop();
}

void KickletPage::runAgain(std::uint64_t id) {
  const auto run = findRun(id);
  if (!run) return;
  // What it ran, where it ran: the entry may belong to a file no longer open, or to a
  // command since edited, and still says what it will run.
  LaunchEntry entry{.name = run->start.commandName.value_or(run->start.commandLine),
                    .command = run->start.commandLine,
                    .options = run->start.options};
  entry.options.background = true;
  _runEntry(run->start.file, run->start.projectName, std::move(entry), run->start.answers);
}

void KickletPage::dismissRun(std::uint64_t id) {
  const auto run = findRun(id);
  if (!run || run->live) return;
  std::erase(_runs, run);
  renderRuns();
}

void KickletPage::runLastCommand() {
  if (!_openPath) return;
  const auto last = _lastStarted.find(*_openPath);
  if (last == _lastStarted.end()) return;
  runCommand(last->second);
}

bool KickletPage::closeRequested() {
  if (liveRuns() == 0) return true;
  if (!_askingClose) _closeWithRuns();
  return false;
}

Task<> KickletPage::_closeWithRuns() {
  _askingClose = true;
  auto asked = _screens.askQuitWithRuns(liveRuns());
  if (!asked) {
    _askingClose = false;
    co_return;
  }
  const bool quit = co_await asked->wait(stop());
  _askingClose = false;
  if (!quit) co_return;
  killAllRuns();
  _screens.closeWindow();
}

void KickletPage::killAllRuns() {
  for (const auto& run : _runs) {
    if (run->live && run->shell) run->shell->kill();
  }
}

}  // namespace kicklet
