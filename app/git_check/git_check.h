#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git_check/git_status.h"
#include "support/errors.h"

namespace kicklet {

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

// Reads a branch line of `git status -sb`; anything that is not one gives the empty state.
BranchState parseBranchLine(std::string_view line);

inline constexpr std::uintmax_t kLargeFileBytes = std::uintmax_t{10} << 20;

// Whether a file name looks like one that holds secrets (.env*, *.pem, *.key, id_rsa*, *.p12).
bool looksSecret(std::string_view path);

// What Git Push would send from the folder: the branch line and every path under the folder
// that `git add .` would stage. Throws ProcessError when git fails, GitTimeout when it runs
// too long. Blocks.
PushPreview listPushChanges(const std::string& folder, const GitCheckOptions& options = {});

// The branch line of the repository holding `folder`, against the upstream as last fetched.
// Throws like listPushChanges. Blocks.
BranchState readBranchState(const std::string& folder, const GitCheckOptions& options = {});

// The Git state of the project holding the launch file at `path`. Ordinary Git problems
// come back as a status with an error text; only unforeseen failures throw. Blocks.
GitStatus checkProjectGit(const std::string& path, bool fetchOrigin = true,
                          const GitCheckOptions& options = {});

}  // namespace kicklet
