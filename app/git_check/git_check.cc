#include "git_check/git_check.h"

// g++ 12 reports a false maybe-uninitialized inside libstdc++'s regex compiler at -O2 with the
// sanitizers on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <algorithm>
#include <cstdlib>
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

// Settings that outrank every configuration file, so a repository cannot make a background
// check run a program of its choosing.
const GitConfig& backgroundConfig() {
  static const GitConfig config = {
      {"core.fsmonitor", "false"},
      {"core.hooksPath", "/dev/null"},
      // GIT_SSH_COMMAND and GIT_SSH from our own environment still come first.
      {"core.sshCommand", "ssh"},
      {"credential.helper", ""},  // empty: forget every helper configured so far
      {"protocol.ext.allow", "never"},
      // Run for the alternates of a repository that borrows objects; prints their refs.
      {"core.alternateRefsCommand", "true"},
  };
  return config;
}

// Adds `config` after what GIT_CONFIG_COUNT in our environment already holds, so it wins.
void addConfig(std::vector<std::pair<std::string, std::string>>& env, const GitConfig& config) {
  int count = 0;
  if (const char* given = std::getenv("GIT_CONFIG_COUNT")) {
    count = std::max(0, std::atoi(given));
  }
  for (const auto& [key, value] : config) {
    env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(count), key);
    env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(count), value);
    ++count;
  }
  env.emplace_back("GIT_CONFIG_COUNT", std::to_string(count));
}

// Lists, as NUL-ended scope and name pairs, the settings of every configuration scope that
// name programs a check must not run but cannot override: filter drivers (any name) and
// upload-pack commands (the first one configured wins, and a fetch may reach other remotes).
constexpr const char* kProgramSettings =
    R"(^(filter\..*\.(clean|process)|remote\..*\.uploadpack)$)";
const std::vector<std::string> kListPrograms = {"config",      "--show-scope", "--null",
                                                "--name-only", "--get-regexp", kProgramSettings};

struct RepositoryPrograms {
  bool uploadPack = false;
  GitConfig filterOverrides;  // no command and not required, for each driver
};

// What the repository's own configuration sets; the user's global and system settings stay.
RepositoryPrograms repositoryPrograms(std::string_view listed) {
  RepositoryPrograms programs;
  while (!listed.empty()) {
    const std::size_t scopeEnd = listed.find('\0');
    const std::size_t nameEnd = listed.find('\0', scopeEnd + 1);
    if (scopeEnd == std::string_view::npos || nameEnd == std::string_view::npos) break;
    const std::string_view scope = listed.substr(0, scopeEnd);
    const std::string_view name = listed.substr(scopeEnd + 1, nameEnd - scopeEnd - 1);
    listed.remove_prefix(nameEnd + 1);
    if (scope != "local" && scope != "worktree") continue;
    if (name.starts_with("remote.")) {
      programs.uploadPack = true;
      continue;
    }
    const std::string driver(name.substr(0, name.rfind('.')));  // "filter.NAME", dots allowed
    programs.filterOverrides.emplace_back(driver + ".clean", "");
    programs.filterOverrides.emplace_back(driver + ".process", "");
    programs.filterOverrides.emplace_back(driver + ".required", "false");
  }
  return programs;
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
                     const GitCheckOptions& options, const GitConfig& config) {
  ProcessSpec processSpec;
  processSpec.program = "git";
  processSpec.args = arguments;
  processSpec.workingDir = folder;
  processSpec.env = {{"GIT_TERMINAL_PROMPT", "0"},
                     {"GCM_INTERACTIVE", "never"},
                     {"LC_ALL", "C"},
                     // Every password prompt fails at once: git's own (it asks GIT_ASKPASS
                     // before core.askPass and SSH_ASKPASS) and ssh's.
                     {"GIT_ASKPASS", "/bin/false"},
                     {"SSH_ASKPASS", "/bin/false"},
                     {"SSH_ASKPASS_REQUIRE", "never"}};
  // An empty proxy command wins over core.gitProxy; one of our own is kept.
  if (std::getenv("GIT_PROXY_COMMAND") == nullptr)
    processSpec.env.emplace_back("GIT_PROXY_COMMAND", "");
  GitConfig all = backgroundConfig();
  all.insert(all.end(), config.begin(), config.end());
  addConfig(processSpec.env, all);
  // A session of its own: no terminal for ssh to prompt on, and the time-out ends the helpers
  // git started (remote helpers, ssh) instead of leaving them waiting on the network.
  processSpec.ownSession = true;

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
  const std::vector<std::string> statusArgs =
      fetchOrigin ? std::vector<std::string>{"status", "-sb", "--ahead-behind"}
                  : std::vector<std::string>{"status", "--short"};
  const std::string statusLabel = "git " + statusArgs[0] + " " + statusArgs[1];
  std::string label = fetchOrigin ? "git fetch origin" : statusLabel;
  try {
    // Exit status 1: none of the settings is there.
    const GitRunResult listed = _runGit(kListPrograms, folder, options);
    if (listed.exitCode != 0 && listed.exitCode != 1) return failedWithExit(label, listed.exitCode);
    const RepositoryPrograms programs = repositoryPrograms(listed.output);

    if (fetchOrigin) {
      if (programs.uploadPack)
        return {0, label + " bị chặn (kho tự đặt uploadpack).", std::nullopt};
      const GitRunResult fetched = _runGit({"fetch", "origin"}, folder, options);
      if (fetched.exitCode != 0) return failedWithExit(label, fetched.exitCode);
    }

    label = statusLabel;
    const GitRunResult status = _runGit(statusArgs, folder, options, programs.filterOverrides);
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
