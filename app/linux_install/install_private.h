#pragma once

// Installing's internal steps, shared with the update hand-over and reached by tests.

#include "linux_install/install.h"

namespace kicklet {

// Copies a folder tree without following links: links are recreated with their target text,
// other kinds are skipped. Each file and link is written under a temporary name and renamed
// over what is at its destination, so running programs keep the files they have open and
// every file is whole, old or new. The top-level entry named `last` is copied after all
// others (the manifest, so an interrupted copy still looks like the old version). Stops at
// the first failure (FileSystemError), keeping what was copied.
void _copyTree(const std::string& source, const std::string& target, const std::string& last = {});

// Starts a launcher script in its own folder and judges it after 500 ms: still running or
// exited with 0 is a success, and the child is left running. Another exit status throws
// ProcessError for the launcher, with its trimmed error output (last 4096 characters) as the
// message.
void _startLinuxLauncher(const std::string& launcher, const EnvironmentAdditions& extraEnv = {});

}  // namespace kicklet
