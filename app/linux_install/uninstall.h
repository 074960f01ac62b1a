#pragma once

#include <string>
#include <vector>

#include "linux_install/bundle.h"

namespace kicklet {

// Blocking steps of the command on PATH and of uninstalling a bundle install; they run off
// the UI thread and throw the typed errors of support/errors.h.

// What linking the program onto PATH found at <home>/.local/bin/kicklet.
enum class PathLink {
  made,         // the name was free: the link now names the installed program
  alreadyOurs,  // a link to the installed program was there already
  foreign,      // a file or another link holds the name; it is left as it is
};

// Links <home>/.local/bin/kicklet to the installed program, so `kicklet file.kxl` works in a
// terminal. The link names the host itself, not launch.sh: the launcher changes into the
// folder its own name lies in, which through the link would be ~/.local/bin. The host finds
// its bundle through its resolved path and keeps the caller's folder. A name held by anything
// else is never replaced. Throws FileSystemError when the folder or the link cannot be made.
PathLink linkKickletOnPath(const LinuxContext& context);

// Whether the running copy is the one in the install location.
bool isInstalledCopy(const LinuxContext& context);

struct UninstallOptions {
  // Also remove the history and settings: these folders (the store's) and the window size.
  bool removeUserData = false;
  std::vector<std::string> userDataFolders;
};

// Removes what installing added and nothing else: the install location (with leftovers of
// interrupted installs beside it, and ~/.apps when that is left empty), the desktop entry,
// the MIME package (refreshing or, when it was the only one, removing the user MIME
// database), the default-handler line of mimeapps.list when it is the one installing wrote,
// and the PATH link when it is ours. Links are removed, never followed. Throws
// FileSystemError; a missing update-mime-database only writes a warning line.
void uninstallLinuxApp(const LinuxContext& context, const UninstallOptions& options);

}  // namespace kicklet
