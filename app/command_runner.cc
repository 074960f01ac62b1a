#include "command_runner.h"

#include <signal.h>

#include "support/utf8.h"

namespace kicklet {

ShellRun::ShellRun(std::vector<std::string> arguments, std::string folder,
                   std::shared_ptr<OutputTail> output)
    : arguments_(std::move(arguments)), folder_(std::move(folder)), output_(std::move(output)) {}

void ShellRun::start() {
  ProcessSpec processSpec{.program = "/bin/sh", .args = arguments_, .workingDir = folder_};
  processSpec.ownProcessGroup = true;
  ChildProcess child = ChildProcess::start(processSpec);
  std::lock_guard lock(mutex_);
  child_.emplace(std::move(child));
}

ShellResult ShellRun::wait() {
  ShellResult result;
  Utf8StreamDecoder outDecoder, errDecoder;
  const ExitStatus status = child_->wait([&](Stream stream, std::string_view bytes) {
    if (stream == Stream::Stdout) {
      output_->append(outDecoder.decode(bytes));
    } else {
      const std::string text = errDecoder.decode(bytes);
      result.stderrText += text;
      output_->append(text);
    }
  });
  output_->append(outDecoder.finish());
  const std::string errTail = errDecoder.finish();
  result.stderrText += errTail;
  output_->append(errTail);
  result.exitCode = status.code;
  finished_ = true;
  return result;
}

void ShellRun::stop(int signal) {
  std::lock_guard lock(mutex_);
  if (child_) child_->signal(signal);
}

}  // namespace kicklet
