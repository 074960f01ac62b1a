#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "linux_install/bundle_private.h"
#include "linux_install/file_system.h"
#include "linux_install/install.h"
#include "linux_install/install_private.h"
#include "linux_install/mime_registration.h"
#include "linux_install/uninstall_private.h"
#include "linux_install/update.h"
#include "linux_install/update_internal.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/process.h"

namespace kicklet {
std::optional<pid_t> _updatePidFromEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  const std::string_view text(value);
  long long pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (pid <= 0 || pid > INT_MAX || pid == ::getpid()) return std::nullopt;
  return static_cast<pid_t>(pid);
}

bool isRunningLinuxUpdateBundle(const LinuxContext& context) {
  // Resolved, so that a home folder reached through a link does not hide where we run from.
  return resolvedPath(bundleFolder(context)).starts_with(resolvedPath(updateFolder(context)) + "/");
}

void _waitForLinuxProcessExit(pid_t pid, const ProcessWait& wait) {
  const auto start = std::chrono::steady_clock::now();
  while (_processPresent(pid)) {
    if (std::chrono::steady_clock::now() - start >= wait.limit) {
      throw StateError("Tiến trình Kicko (PID " + std::to_string(pid) + ") chưa thoát.");
    }
    std::this_thread::sleep_for(wait.interval);
  }
}

void installRunningLinuxUpdateBundle(const LinuxContext& context, const ProcessWait& wait) {
  const std::string bundle = bundleFolder(context);
  const auto manifest = _readManifest(bundle);
  if (!manifest || !_isApplicationId(_jsonField(*manifest, "applicationId")) ||
      !_parseVersion(_jsonField(*manifest, "version"))) {
    throw FormatError("The extracted Linux update is invalid.");
  }
  if (const auto parent = _updatePidFromEnv("KICKLET_UPDATE_PARENT_PID")) {
    _waitForLinuxProcessExit(*parent, wait);
  }

  // The new bundle over what is installed: files only the old copy had stay, and so does the
  // update folder this bundle runs from. Put together beside the install and switched in as a
  // whole, so the install is the old version or the new one, never parts of both.
  const std::string installed = _installedFolder(context);
  const std::string name = executableName(context);
  _replaceInstall(
      context,
      [&](const std::string& staged) {
        _copyTree(bundle, staged, context.afterDiskStep);
        _keepOldEntries(installed, staged, context.afterDiskStep);
        if (!isRegularFile(staged + "/" + name) || !isRegularFile(staged + "/launch.sh")) {
          throw FileSystemError("The updated app bundle is incomplete.", bundle);
        }
        _addUserExecute(staged + "/" + name);
        _addUserExecute(staged + "/launch.sh");
      },
      true);

  const std::string executable = installed + "/" + name;
  const std::string launcher = installed + "/launch.sh";
  runChecked("chmod", {"u+x", executable, launcher});
  ensureLinuxShortcut(context);
  registerKxlFiles(context);
  _offerOnPath(context);
}

void cleanCompletedLinuxUpdate(const LinuxContext& context, const ProcessWait& wait) {
  const auto installer = _updatePidFromEnv("KICKLET_UPDATE_INSTALLER_PID");
  if (!installer) return;
  if (resolvedPath(bundleFolder(context)) != resolvedPath(_installedFolder(context))) return;
  _waitForLinuxProcessExit(*installer, wait);
  _sweepInstallLeftovers(context);

  const std::string folder = updateFolder(context);
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw FileSystemError(std::strerror(errno), folder);
  }
  if (!S_ISDIR(st.st_mode)) throw FileSystemError("Invalid Linux update directory.", folder);
  removeTree(folder);
}

}  // namespace kicklet
