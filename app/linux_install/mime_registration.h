#pragma once

#include "linux_install/bundle.h"

namespace kicklet {

// Registers the launch-file type for the user: copies the installed kicklet-mime.xml into the
// user's MIME packages, refreshes the user MIME database and makes the installed desktop
// entry the default handler. A missing or refusing desktop tool only writes a warning line to
// standard error (and the defaults file is then edited directly). Throws
// FileSystemError("The .kxl MIME definition is missing.") and other file-system errors.
void registerKxlFiles(const LinuxContext& context);

}  // namespace kicklet
