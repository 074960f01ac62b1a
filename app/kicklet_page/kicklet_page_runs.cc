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

Task<> KickletPage::_runCommand(std::string commandLine, bool refreshHistory,
                                std::vector<std::string> scriptArguments,
                                std::optional<std::string> commandName, CommandOptions options,
                                EnvironmentPairs answers) {
  if (!_openPath) co_return;
  const std::string path = *_openPath;
  std::string folder = parentPath(path);
  std::optional<CommandLaunch> launch;
  if (!options.empty() || !answers.empty()) {
    try {
      auto plan = [entry = LaunchEntry{commandName.value_or(commandLine), commandLine, options},
                   folder, answers] {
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
  if (refreshHistory) {
    // Started once the shell runs, not waited for: a store that another process holds locked
    // must not hold up the end of the run and its message.
    afterStart = [this, path]() -> Task<> {
      refreshHistoryTime(path);
      co_return;
    };
  }
  auto output = std::make_shared<OutputTail>(commandLine);
  std::vector<std::string> shellArguments{"-c", commandLine};
  if (!scriptArguments.empty()) {
    shellArguments.push_back("sh");  // $0
    shellArguments.insert(shellArguments.end(), scriptArguments.begin(), scriptArguments.end());
  }
  auto run = launch ? std::make_shared<ShellRun>(std::move(*launch), output)
                    : std::make_shared<ShellRun>(std::move(shellArguments), folder, output);
  std::unique_ptr<OpenDialog> dialog = _screens.showRunning(
      output, [run] { run->stop(); }, folder);
  std::optional<std::string> message;
  std::exception_ptr unexpected;
  RunRecord record{.kickletPath = path, .commandName = commandName, .commandLine = commandLine};
  record.startedAtMillis = wallClockMillis();
  const auto started = _env.runClock();
  try {
    Task<ShellResult> shell = _runShell(run, afterStart);
    const ShellResult result = co_await shell;
    record.outcome =
        run->stopRequested() ? RunRecord::Outcome::stopped : RunRecord::Outcome::exited;
    record.exitCode = result.exitCode;
    if (result.exitCode == 0) {
      message = "Command completed.";
    } else {
      writeDiagnostic("Command failed: ", result.stderrText);
      message = "Command failed (exit code " + std::to_string(result.exitCode) + ").";
      // The fixed line stays; the user who pressed "Dừng" also reads that it was their stop.
      if (run->stopRequested()) *message += "\n" + std::string(kStoppedNote);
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
  dialog.reset();
  if (unexpected) std::rethrow_exception(unexpected);
  // Whether the user saw it end: the focus when it ended, not once it is stored.
  const bool seen = _screens.windowFocused();
  const RunEnded ended{.name = commandName.value_or(commandLine),
                       .outcome = record.outcome,
                       .exitCode = record.exitCode,
                       .duration = duration};
  record.durationMillis = duration.count();
  record.output = run->outputBytes().text();
  record.outputBytes = record.output.size();
  record.droppedBytes = run->outputBytes().dropped();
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
}

}  // namespace kicklet
