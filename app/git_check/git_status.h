#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kicklet {

// The result of one Git check of a project.
struct GitStatus {
  int changes = 0;
  std::optional<std::string> error;
  std::optional<int> incomingFiles;
  // Commits on the branch that its upstream lacks; present only when the check fetched and
  // the branch line reported the branch ahead.
  std::optional<int> outgoingCommits;
  bool operator==(const GitStatus&) const = default;
};
std::ostream& operator<<(std::ostream& os, const GitStatus& status);

// What git's branch line ("## main...origin/main [ahead 1, behind 2]") says about the branch.
struct BranchState {
  int ahead = 0;
  int behind = 0;
  bool gone = false;      // the upstream branch no longer exists
  bool detached = false;  // HEAD is not on a branch
  bool operator==(const BranchState&) const = default;
  bool diverged() const { return ahead > 0 && behind > 0; }
};
std::ostream& operator<<(std::ostream& os, const BranchState& state);

// One path that `git add .` in the project's folder would commit, as `git status` lists it.
struct PushEntry {
  enum class State { modified, added, deleted, renamed };
  State state = State::modified;
  std::string path;  // relative to the top of the repository
  std::optional<std::string> renamedFrom;
  bool untracked = false;
  bool secret = false;  // named like a key or an environment file
  bool large = false;   // a file over kLargeFileBytes
  bool operator==(const PushEntry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const PushEntry& entry);

struct PushPreview {
  BranchState branch;
  std::vector<PushEntry> entries;
};

}  // namespace kicklet
