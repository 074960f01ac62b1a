#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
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
  std::chrono::milliseconds timeLimit{60000};  // per git process
};

// A git run that went past its time limit and was sent SIGTERM. It is a ProcessError, so a
// handler that tells time-outs from start failures must catch this one first.
class GitTimeout : public ProcessError {
 public:
  explicit GitTimeout(const std::vector<std::string>& args)
      : ProcessError("timed out", "git", args) {}
};

// Runs git in `folder` without a shell, never prompting. Throws ProcessError when git cannot
// start, GitTimeout when it runs past the limit. Blocks.
GitRunResult _runGit(const std::vector<std::string>& arguments, const std::string& folder,
                     const GitCheckOptions& options = {});

// The Git state of the project holding the launch file at `path`. Ordinary Git problems
// come back as a status with an error text; only unforeseen failures throw. Blocks.
GitStatus checkProjectGit(const std::string& path, bool fetchOrigin = true,
                          const GitCheckOptions& options = {});

}  // namespace kicklet
