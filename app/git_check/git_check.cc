#include "git_check/git_check.h"

#include <fnmatch.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "git_check/git_check_private.h"
#include "support/lines.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/utf8.h"

namespace kicklet {
namespace {

bool isBranchLine(std::string_view line) { return line.starts_with("## "); }

// The count in a branch line's bracket as git writes it: [ahead 1], [behind 2],
// [ahead 1, behind 2]. The first place where one of `prefixes`, a count without a leading
// zero and one of `ends` follow each other counts; a count git would not write counts as 0.
int bracketCount(std::string_view line, std::initializer_list<std::string_view> prefixes,
                 std::initializer_list<std::string_view> ends) {
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t at = 0; at < line.size(); ++at) {
    for (const std::string_view prefix : prefixes) {
      if (line.substr(at, prefix.size()) != prefix) continue;
      const std::size_t start = at + prefix.size();
      std::size_t stop = start;
      while (stop < line.size() && isDigit(line[stop])) ++stop;
      if (stop == start || line[start] == '0') continue;
      const std::string_view rest = line.substr(stop);
      if (std::none_of(ends.begin(), ends.end(), [&](auto end) { return rest.starts_with(end); })) {
        continue;
      }
      int count = 0;
      const auto [end, error] = std::from_chars(line.data() + start, line.data() + stop, count);
      return error == std::errc::result_out_of_range ? INT_MAX : count;
    }
  }
  return 0;
}

int behindCount(std::string_view branchLine) {
  return bracketCount(branchLine, {"[behind ", ", behind "}, {"]"});
}

// The branch line of `status -sb` gives the behind count as [behind N] or [ahead M, behind N].
bool reportsBehind(std::string_view branchLine) { return behindCount(branchLine) > 0; }

// Splits git's -z output at NULs; a final NUL does not start another piece.
std::vector<std::string_view> splitAtNul(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const std::size_t end = text.find('\0');
    pieces.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pieces;
}

GitRunResult runGitOrThrow(const std::vector<std::string>& arguments, const std::string& folder,
                           const GitCheckOptions& options) {
  GitRunResult result = _runGit(arguments, folder, options);
  if (result.exitCode != 0) {
    throw ProcessError("exit status " + std::to_string(result.exitCode), "git", arguments);
  }
  return result;
}

// The state a porcelain XY pair stands for, seen from what `git add .` then commits.
PushEntry::State entryState(char index, char worktree) {
  using State = PushEntry::State;
  if (index == 'R' || worktree == 'R') return State::renamed;
  if (index == 'D' || worktree == 'D') return State::deleted;
  if (index == 'A' || index == 'C' || worktree == 'A' || worktree == 'C') return State::added;
  return State::modified;
}

bool isLargeFile(const std::string& path) {
  std::error_code error;
  // A link is committed as a link: its target's size does not go out.
  const auto status = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) return false;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return !error && size > kLargeFileBytes;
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

BranchState parseBranchLine(std::string_view line) {
  BranchState state;
  if (!isBranchLine(line)) return state;
  state.ahead = bracketCount(line, {"[ahead "}, {"]", ", "});
  state.behind = behindCount(line);
  state.gone = line.ends_with(" [gone]");
  state.detached = line.starts_with("## HEAD (no branch)");
  return state;
}

bool looksSecret(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (const char* pattern : {".env*", "*.pem", "*.key", "id_rsa*", "*.p12"}) {
    if (fnmatch(pattern, name.c_str(), FNM_CASEFOLD) == 0) return true;
  }
  return false;
}

PushPreview listPushChanges(const std::string& folder, const GitCheckOptions& options) {
  std::string top = runGitOrThrow({"rev-parse", "--show-toplevel"}, folder, options).output;
  if (top.ends_with('\n')) top.pop_back();
  // Every untracked file, not just its folder: a key inside a new folder must show.
  const std::vector<std::string> statusArgs = {
      "status", "--porcelain", "-b", "-z", "--ahead-behind", "--untracked-files=all", "--", "."};
  const GitRunResult status = runGitOrThrow(statusArgs, folder, options);
  const std::vector<std::string_view> pieces = splitAtNul(status.output);
  PushPreview preview;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    if (i == 0 && isBranchLine(piece)) {
      preview.branch = parseBranchLine(piece);
      continue;
    }
    if (piece.size() < 4) continue;
    const char x = piece[0];
    const char y = piece[1];
    if (x == '!') continue;
    PushEntry entry;
    entry.path = std::string(piece.substr(3));
    entry.untracked = x == '?';
    entry.state = entry.untracked ? PushEntry::State::added : entryState(x, y);
    // A rename or copy is followed by the path it came from.
    if ((x == 'R' || x == 'C' || y == 'R' || y == 'C') && i + 1 < pieces.size()) {
      entry.renamedFrom = std::string(pieces[++i]);
    }
    if (entry.state == PushEntry::State::added && entry.renamedFrom) entry.renamedFrom.reset();
    entry.secret = looksSecret(entry.path);
    entry.large = entry.state != PushEntry::State::deleted && isLargeFile(top + "/" + entry.path);
    preview.entries.push_back(std::move(entry));
  }
  return preview;
}

BranchState readBranchState(const std::string& folder, const GitCheckOptions& options) {
  const GitRunResult status =
      runGitOrThrow({"status", "--porcelain", "-b", "-z", "--ahead-behind", "--untracked-files=no"},
                    folder, options);
  const std::vector<std::string_view> pieces = splitAtNul(status.output);
  return pieces.empty() ? BranchState{} : parseBranchLine(pieces.front());
}

std::ostream& operator<<(std::ostream& os, const BranchState& state) {
  return os << "{ahead: " << state.ahead << ", behind: " << state.behind << ", gone: " << state.gone
            << ", detached: " << state.detached << '}';
}

std::ostream& operator<<(std::ostream& os, const PushEntry& entry) {
  static const char* const states[] = {"modified", "added", "deleted", "renamed"};
  os << '{' << states[static_cast<int>(entry.state)] << " \"" << entry.path << '"';
  if (entry.renamedFrom) os << " from \"" << *entry.renamedFrom << '"';
  if (entry.untracked) os << " untracked";
  if (entry.secret) os << " secret";
  if (entry.large) os << " large";
  return os << '}';
}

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
  if (status.outgoingCommits) os << ", outgoingCommits: " << *status.outgoingCommits;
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

    if (!fetchOrigin || lines.empty() || !isBranchLine(lines.front())) {
      return {changes, std::nullopt, std::nullopt};
    }
    const BranchState branch = parseBranchLine(lines.front());
    const std::optional<int> outgoing =
        branch.ahead > 0 ? std::optional<int>(branch.ahead) : std::nullopt;
    if (!reportsBehind(lines.front())) return {changes, std::nullopt, std::nullopt, outgoing};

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
    return {changes, std::nullopt, incoming, outgoing};
  } catch (const GitTimeout&) {
    return {0, label + " quá thời gian chờ.", std::nullopt};
  } catch (const ProcessError&) {
    // Only starting git throws a plain ProcessError: no git on the search path, or the
    // project's folder is gone.
    return {0, "Không chạy được " + label + ".", std::nullopt};
  }
}

}  // namespace kicklet
