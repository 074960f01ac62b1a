#pragma once

// What a project folder already names as its tasks, found by reading its files only: nothing
// of the project runs while it is scanned. No GTK.

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kicklet {

// One task offered to the launch file.
struct FoundTask {
  std::string name;                // "npm: build", "make: test (web)"
  std::string command;             // "npm run build"
  std::optional<std::string> cwd;  // the sub-folder it was found in, relative
  std::string source;              // the file it was found in, relative: "web/package.json"
  bool operator==(const FoundTask&) const = default;
};
std::ostream& operator<<(std::ostream& os, const FoundTask& task);

// Bounds of one scan.
struct ScanLimits {
  std::size_t maxFileBytes = std::size_t{1024} * 1024;  // larger files are not read
  std::size_t maxFolders = 256;                         // sub-folders looked into, in name order
};

// The tasks of the project in `folder` and its direct sub-folders (not hidden ones, not
// through symbolic links), source by source in a fixed order. Files that are missing,
// unreadable, too large, not regular or not parseable are skipped. Blocks on the disk: run it
// off the UI thread.
std::vector<FoundTask> discoverProjectTasks(const std::string& folder,
                                            const ScanLimits& limits = {});

}  // namespace kicklet
