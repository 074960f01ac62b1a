#pragma once

// The Git check's internal step, reached by tests and benchmarks.

#include "git_check/git_check.h"

namespace kicklet {

// Runs git in `folder` without a shell, never prompting and never running a program that the
// repository's configuration names (hooks, fsmonitor, upload-pack, ssh command, credential
// helpers, askpass, proxy and ext:: commands); `config` adds settings of the same strength.
// Throws ProcessError when git cannot start, GitTimeout when it runs past the limit. Blocks.
GitRunResult _runGit(const std::vector<std::string>& arguments, const std::string& folder,
                     const GitCheckOptions& options = {}, const GitConfig& config = {});

}  // namespace kicklet
