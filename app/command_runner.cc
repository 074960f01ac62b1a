#include "command_runner.h"

#include <signal.h>

#include "support/utf8.h"

namespace kicklet {

ShellRun::ShellRun(std::vector<std::string> arguments, std::string folder,
                   std::shared_ptr<OutputTail> output)
    : arguments_(std::move(arguments)), folder_(std::move(folder)), output_(std::move(output)) {}

void ShellRun::start() {
  ProcessSpec processSpec{.program = "/bin/sh", .args = arguments_, .workingDir = folder_};
  // Its own session: stopping reaches what moved to another group, and nothing it starts can
  // prompt on a terminal the dialog does not show.
  processSpec.ownSession = true;
  ChildProcess child = ChildProcess::start(processSpec);
  std::lock_guard lock(mutex_);
  child_.emplace(std::move(child));
}

ShellResult ShellRun::wait() {
  ShellResult result;
  // Bounded like the output: a flood on standard error must not grow memory without limit.
  OutputTail errorText("");
  Utf8StreamDecoder outDecoder, errDecoder;
  const ExitStatus status = child_->wait([&](Stream stream, std::string_view bytes) {
    if (stream == Stream::Stdout) {
      output_->append(outDecoder.decode(bytes));
    } else {
      const std::string text = errDecoder.decode(bytes);
      errorText.append(text);
      output_->append(text);
    }
  });
  output_->append(outDecoder.finish());
  const std::string errTail = errDecoder.finish();
  errorText.append(errTail);
  output_->append(errTail);
  result.stderrText = toUtf8(errorText.snapshot().text);
  // A shell that outlived SIGKILL's grace was left to the reaper.
  result.exitCode = status.abandoned ? -SIGKILL : status.code;
  finished_ = true;
  return result;
}

void ShellRun::stop(int signal) {
  std::lock_guard lock(mutex_);
  if (!child_) return;
  child_->signal(signal);
  if (signal == SIGKILL) child_->stopWaiting();
}

}  // namespace kicklet
