#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kicklet {

// What the install and update operations take from the process, so tests can point them at
// temporary folders.
struct LinuxContext {
  std::optional<std::string> home;  // HOME; unset or empty means unavailable
  std::string executablePath;       // resolved absolute path of the running executable
  // Ed25519 public keys (base64) an update package must be signed by; empty: updates are
  // trusted as the server sends them. The build's keys in a real process.
  std::vector<std::string> updateKeys;
  // Called after each change that installing or a hand-over makes beside or in the install
  // location (a file staged, a folder switched in or removed): tests end or fail the process
  // there. Unset in the program.
  std::function<void()> afterDiskStep;
  // Where the system package puts the program. A copy running from there belongs to the
  // package manager: it never installs itself into the home folder nor updates itself.
  std::string packagedFolder = "/usr/lib/kicklet";
  // XDG_CONFIG_HOME; unset or empty means <home>/.config. Uninstalling removes the window
  // size kept there when asked to.
  std::optional<std::string> xdgConfigHome;
  static LinuxContext fromProcess();
};

enum class LinuxInstallAction { none, install, upgrade };

std::string updateFolder(const LinuxContext& context);    // <installed>/update
std::string bundleFolder(const LinuxContext& context);    // folder of the running executable
std::string executableName(const LinuxContext& context);  // last non-empty component

// Whether the running executable, links resolved, lies in the packaged folder.
bool isPackagedCopy(const LinuxContext& context);

using Version = std::vector<std::int64_t>;

}  // namespace kicklet
