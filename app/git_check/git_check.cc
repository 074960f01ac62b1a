#include "git_check/git_check.h"

// g++ 12 reports a false maybe-uninitialized inside libstdc++'s regex compiler at -O2 with the
// sanitizers on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string_view>

#include "support/lines.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/utf8.h"

namespace kicklet {
namespace {

bool isBranchLine(std::string_view line) { return line.starts_with("## "); }

// The branch line of `status -sb` gives the behind count as [behind N] or [ahead M, behind N].
bool reportsBehind(std::string_view branchLine) {
  static const std::regex behind(R"((?:\[|, )behind [1-9][0-9]*\])", std::regex::ECMAScript);
  return std::regex_search(branchLine.begin(), branchLine.end(), behind);
}

GitStatus failedWithExit(const std::string& label, int exitCode, int changes = 0) {
  return {changes, label + " lỗi (mã " + std::to_string(exitCode) + ").", std::nullopt};
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const GitStatus& status) {
  os << "{changes: " << status.changes << ", error: ";
  if (status.error) {
    os << '"' << *status.error << '"';
  } else {
    os << "none";
  }
  os << ", incomingFiles: ";
  if (status.incomingFiles) {
    os << *status.incomingFiles;
  } else {
    os << "none";
  }
  return os << '}';
}

GitRunResult _runGit(const std::vector<std::string>& arguments, const std::string& folder,
                     const GitCheckOptions& options) {
  ProcessSpec processSpec;
  processSpec.program = "git";
  processSpec.args = arguments;
  processSpec.workingDir = folder;
  processSpec.env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GCM_INTERACTIVE", "never"}, {"LC_ALL", "C"}};
  // Its own group, so that the time-out also ends the helpers git started (remote helpers,
  // ssh) instead of leaving them waiting on the network.
  processSpec.ownProcessGroup = true;

  ChildProcess child = ChildProcess::start(processSpec);
  std::string output;
  const ExitStatus status = child.wait(
      [&](Stream stream, std::string_view bytes) {
        if (stream == Stream::Stdout) output.append(bytes);
      },
      options.timeLimit);
  if (status.timedOut) throw GitTimeout(arguments);
  return {status.code, decodeUtf8Lossy(output)};
}

GitStatus checkProjectGit(const std::string& path, bool fetchOrigin,
                          const GitCheckOptions& options) {
  const std::string folder = parentPath(path);
  std::string label = "git fetch origin";
  try {
    if (fetchOrigin) {
      const GitRunResult fetched = _runGit({"fetch", "origin"}, folder, options);
      if (fetched.exitCode != 0) return failedWithExit(label, fetched.exitCode);
    }

    const std::vector<std::string> statusArgs =
        fetchOrigin ? std::vector<std::string>{"status", "-sb", "--ahead-behind"}
                    : std::vector<std::string>{"status", "--short"};
    label = "git " + statusArgs[0] + " " + statusArgs[1];
    const GitRunResult status = _runGit(statusArgs, folder, options);
    if (status.exitCode != 0) return failedWithExit(label, status.exitCode);

    const std::vector<std::string_view> lines = splitLines(status.output);
    int changes = 0;
    for (std::string_view line : lines) {
      if (!isBlank(line) && !isBranchLine(line)) ++changes;
    }

    if (!fetchOrigin || lines.empty() || !isBranchLine(lines.front()) ||
        !reportsBehind(lines.front())) {
      return {changes, std::nullopt, std::nullopt};
    }

    label = "git diff upstream";
    const GitRunResult diff =
        _runGit({"diff", "--no-ext-diff", "--name-only", "-z", "HEAD...@{upstream}", "--"}, folder,
                options);
    if (diff.exitCode != 0) return failedWithExit(label, diff.exitCode, changes);
    int incoming = 0;
    std::string_view names = diff.output;
    while (!names.empty()) {
      const std::size_t end = names.find('\0');
      if (end != 0) ++incoming;
      if (end == std::string_view::npos) break;
      names.remove_prefix(end + 1);
    }
    return {changes, std::nullopt, incoming};
  } catch (const GitTimeout&) {
    return {0, label + " quá thời gian chờ.", std::nullopt};
  } catch (const ProcessError&) {
    // Only starting git throws a plain ProcessError: no git on the search path, or the
    // project's folder is gone.
    return {0, "Không chạy được " + label + ".", std::nullopt};
  }
}

}  // namespace kicklet
