#pragma once

// File-type registration's internal step, reached by tests.

#include "linux_install/mime_registration.h"

namespace kicklet {

// Puts the default-handler line for launch files at the end of the first
// [Default Applications] section of ~/.config/mimeapps.list, dropping earlier values for the
// type from defaults sections and keeping every other line. Throws FileSystemError.
void _setUserDefaultMimeHandler(const LinuxContext& context);

}  // namespace kicklet
