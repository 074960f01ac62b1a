#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/errors.h"

namespace kicklet {

// The result of one Git check of a project.
struct GitStatus {
  int changes = 0;
  std::optional<std::string> error;
  std::optional<int> incomingFiles;
  bool operator==(const GitStatus&) const = default;
};
std::ostream& operator<<(std::ostream& os, const GitStatus& status);

struct GitRunResult {
  int exitCode = 0;
  std::string output;
};

struct GitCheckOptions {
  // Per git process, from its start until it has exited and its output pipes have ended.
  std::chrono::milliseconds timeLimit{60000};
};

using GitConfig = std::vector<std::pair<std::string, std::string>>;

// A git run that went past its time limit and was sent SIGTERM. It is a ProcessError, so a
// handler that tells time-outs from start failures must catch this one first.
class GitTimeout : public ProcessError {
 public:
  explicit GitTimeout(const std::vector<std::string>& args)
      : ProcessError("timed out", "git", args) {}
};

// Runs git in `folder` without a shell, never prompting and never running a program that the
// repository's configuration names (hooks, fsmonitor, upload-pack, ssh command, credential
// helpers, askpass, proxy and ext:: commands); `config` adds settings of the same strength.
// Throws ProcessError when git cannot start, GitTimeout when it runs past the limit. Blocks.
GitRunResult _runGit(const std::vector<std::string>& arguments, const std::string& folder,
                     const GitCheckOptions& options = {}, const GitConfig& config = {});

// The Git state of the project holding the launch file at `path`. Ordinary Git problems
// come back as a status with an error text; only unforeseen failures throw. Blocks.
GitStatus checkProjectGit(const std::string& path, bool fetchOrigin = true,
                          const GitCheckOptions& options = {});

}  // namespace kicklet
