#include "git_check/git_check.h"

// g++ 12 reports a false maybe-uninitialized inside libstdc++'s regex compiler at -O2 with the
// sanitizers on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <fnmatch.h>

#include <charconv>
#include <climits>
#include <filesystem>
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

// The count after `key` in a branch line's bracket, as git writes it: [ahead 1],
// [behind 2], [ahead 1, behind 2]. A count git would not write (0, leading zeros) counts as 0.
int bracketCount(std::string_view line, const std::regex& pattern) {
  std::match_results<std::string_view::const_iterator> found;
  if (!std::regex_search(line.begin(), line.end(), found, pattern)) return 0;
  const auto digits = found[1];
  int count = 0;
  const auto [end, error] =
      std::from_chars(&*digits.first, &*digits.first + digits.length(), count);
  return error == std::errc::result_out_of_range ? INT_MAX : count;
}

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
    throw ProcessError("exited with code " + std::to_string(result.exitCode), "git", arguments);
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

}  // namespace

BranchState parseBranchLine(std::string_view line) {
  BranchState state;
  if (!isBranchLine(line)) return state;
  static const std::regex ahead(R"(\[ahead ([1-9][0-9]*)(?:\]|, ))", std::regex::ECMAScript);
  static const std::regex behind(R"((?:\[|, )behind ([1-9][0-9]*)\])", std::regex::ECMAScript);
  state.ahead = bracketCount(line, ahead);
  state.behind = bracketCount(line, behind);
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
