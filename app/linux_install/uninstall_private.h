#pragma once

// Uninstalling's internal steps, reached by tests.

#include <optional>
#include <string>
#include <vector>

#include "linux_install/uninstall.h"

namespace kicklet {

std::string _pathLinkPath(const LinuxContext& context);  // <home>/.local/bin/kicklet

// The folder the host keeps window.ini in: <config>/com.ferrow.kicklet.
std::string _windowSettingsFolder(const LinuxContext& context);

// The last step of installing and of a hand-over: the PATH link, which is a convenience, so a
// taken name or a failure only writes a warning line.
void _offerOnPath(const LinuxContext& context);

// mimeapps.list lines without the default-handler line installing wrote (in a defaults
// section, the launch-file type mapped to our desktop entry alone); a defaults section left
// empty at the end goes with the blank line before it. None when there is no such line.
std::optional<std::vector<std::string>> _withoutOurDefaultHandler(
    const std::vector<std::string>& lines);

}  // namespace kicklet
