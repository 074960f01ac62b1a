/*
 * Turns a launch entry into a CommandLaunch, or throws LaunchRefused with a message for the user.
 * It refuses entries whose options report problems, resolves and checks the working folder, and
 * resolves a named shell to an absolute executable path.
 */
#include "command_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace kicklet {
namespace {

// stat follows symlinks, so a link to an executable regular file passes.
bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string findShell(const std::string& shell, const std::string& searchPath) {
  // An absolute shell name is used as given and is never searched in the PATH.
  if (shell.starts_with("/")) {
    if (isExecutableFile(shell)) return shell;
  } else {
    std::string_view rest = searchPath;
    while (true) {
      const std::size_t colon = rest.find(':');
      // With no colon left, substr(0, npos) takes the whole last entry: "/usr/bin:/bin" yields
      // "/usr/bin", then "/bin".
      std::string folder(rest.substr(0, colon));
      // An empty entry of PATH means the current folder, which is the project's: never there.
      if (folder.starts_with("/")) {
        std::string candidate = std::move(folder);
        candidate += '/';
        candidate += shell;
        if (isExecutableFile(candidate)) return candidate;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  throw LaunchRefused("Shell \"" + shell + "\" không có trên máy này.");
}

}  // namespace

CommandLaunch planCommandLaunch(const LaunchEntry& entry, const std::string& launchFolder,
                                const EnvironmentPairs& answers, const std::string& searchPath) {
  const CommandOptions& options = entry.options;
  if (!options.problems.empty()) {
    // Problems are joined one per line, with no leading newline.
    std::string reasons;
    for (const std::string& problem : options.problems)
      reasons += (reasons.empty() ? "" : "\n") + problem;
    throw LaunchRefused(reasons);
  }
  CommandLaunch launch;
  launch.folder = launchFolder;
  if (options.cwd) {
    // A relative cwd joins the launch folder: "build" under "/" gives "/build", not "//build".
    launch.folder = options.cwd->starts_with("/") ? *options.cwd
                    : launchFolder == "/"         ? "/" + *options.cwd
                                                  : launchFolder + "/" + *options.cwd;
    struct stat info {};
    if (::stat(launch.folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
      throw LaunchRefused("Thư mục chạy không tồn tại: " + launch.folder);
  }
  // Without a named shell, program keeps its /bin/sh default.
  if (options.shell) launch.program = findShell(*options.shell, searchPath);
  launch.arguments = {"-c", entry.command};
  launch.env = options.env;
  launch.env.insert(launch.env.end(), answers.begin(), answers.end());
  return launch;
}

}  // namespace kicklet
