#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kicklet_file/launch_entry.h"
#include "support/errors.h"

namespace kicklet {

using EnvironmentPairs = std::vector<std::pair<std::string, std::string>>;

// How one command of a launch file starts: its shell, the shell's arguments, the folder and
// what is added to the environment.
struct CommandLaunch {
  std::string program = "/bin/sh";
  std::vector<std::string> arguments;
  std::string folder;
  EnvironmentPairs env;
  bool operator==(const CommandLaunch&) const = default;
};

// A command that must not start; the message is the user's to read.
class LaunchRefused : public StateError {
 public:
  using StateError::StateError;
};

// The launch of `entry` from a launch file in `launchFolder`: the command line stays one
// argument of `<shell> -c`, and answers reach it only through the environment (after the
// entry's own "env", which they override). A named shell is looked up in `searchPath` (a PATH
// value). Blocks on the file system. Throws LaunchRefused for keys of the wrong type, a missing
// folder or a shell that is not installed.
CommandLaunch planCommandLaunch(const LaunchEntry& entry, const std::string& launchFolder,
                                const EnvironmentPairs& answers, const std::string& searchPath);

}  // namespace kicklet
