#include <signal.h>

#include "command_runner.h"
#include "kicklet_page.h"
#include "support/diagnostics.h"
#include "support/errors.h"
#include "support/paths.h"

namespace kicklet {

namespace {
constexpr const char* kStoppedNote = "Lệnh đã bị dừng theo yêu cầu.";
}  // namespace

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

Task<> KickletPage::stopRun(std::shared_ptr<ShellRun> run) {
  run->stop(SIGTERM);
  // Not under the page's token: a run asked to stop is killed even if the page goes first.
  co_await sleepFor(std::chrono::seconds(3), std::stop_token());
  if (!run->finished()) run->stop(SIGKILL);
}

Task<> KickletPage::_runCommand(std::string commandLine, bool refreshHistory,
                                std::vector<std::string> scriptArguments) {
  if (!_openPath) co_return;
  const std::string path = *_openPath;
  const std::string folder = parentPath(path);
  std::function<Task<>()> afterStart;
  if (refreshHistory) {
    afterStart = [this, path]() -> Task<> {
      try {
        auto refresh = [ctx = env_.store, path] { refreshLaunchHistoryTime(ctx, path); };
        co_await inStore(std::move(refresh));
      } catch (...) {
        writeDiagnostic("Could not update launch history: ", describe(std::current_exception()));
      }
    };
  }
  auto output = std::make_shared<OutputTail>(commandLine);
  std::vector<std::string> shellArguments{"-c", commandLine};
  if (!scriptArguments.empty()) {
    shellArguments.push_back("sh");  // $0
    shellArguments.insert(shellArguments.end(), scriptArguments.begin(), scriptArguments.end());
  }
  auto run = std::make_shared<ShellRun>(std::move(shellArguments), folder, output);
  std::unique_ptr<OpenDialog> dialog = screens_.showRunning(output, [this, run] { stopRun(run); });
  std::optional<std::string> message;
  std::exception_ptr unexpected;
  try {
    Task<ShellResult> shell = _runShell(run, afterStart);
    const ShellResult result = co_await shell;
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
  } catch (const FileSystemError&) {
    writeDiagnostic("Could not prepare command: ", describe(std::current_exception()));
    message = "Could not start the command.";
  } catch (...) {
    unexpected = std::current_exception();
  }
  dialog.reset();
  if (unexpected) std::rethrow_exception(unexpected);
  if (message) screens_.showMessage(*message);
}

}  // namespace kicklet
