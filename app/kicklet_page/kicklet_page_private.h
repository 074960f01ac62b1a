#pragma once

// The page's internal operations, for tests: the program itself reaches them only through
// the user's actions and start().

#include "command_runner.h"
#include "kicklet_page.h"

namespace kicklet {

struct KickletPagePrivate {
  static Task<> _loadInitialConfig(KickletPage& page) { return page._loadInitialConfig(); }
  static Task<> _openConfig(KickletPage& page, std::string path, bool remember = false) {
    return page._openConfig(std::move(path), remember);
  }
  static Task<> _saveConfig(KickletPage& page,
                            std::function<KickletFile(const KickletFile&)> change) {
    return page._saveConfig(std::move(change));
  }
  static Task<> _openConfigFolder(KickletPage& page, std::string path) {
    return page._openConfigFolder(std::move(path));
  }
  static Task<ShellResult> _runShell(KickletPage& page, std::shared_ptr<ShellRun> run,
                                     std::function<Task<>()> afterStart) {
    return page._runShell(std::move(run), std::move(afterStart));
  }
  static Task<> _loadHistory(KickletPage& page) { return page._loadHistory(); }
  static Task<> _removeHistory(KickletPage& page, std::string path) {
    return page._removeHistory(std::move(path));
  }
  static Task<> _loadSettings(KickletPage& page) { return page._loadSettings(); }
  static Task<> _runCommand(KickletPage& page, std::string commandLine, bool refreshHistory = false,
                            std::optional<std::string> commandName = std::nullopt) {
    return page._runCommand(std::move(commandLine), refreshHistory, {}, std::move(commandName));
  }
  // Runs a command line as a launch file's row runs it: in the open file's folder, under its
  // name, in the panel from the start when `background`.
  static Task<> _startRun(KickletPage& page, std::string commandLine, std::string name,
                          bool background = false) {
    KickletPage::RunStart start{.file = page._openPath.value_or(""),
                                .projectName = page._file ? page._file->name() : "",
                                .commandLine = std::move(commandLine),
                                .commandName = std::move(name),
                                .background = background,
                                .offerBackground = true};
    return page._startRun(std::move(start));
  }
  static Task<> _checkAllGit(KickletPage& page) { return page._checkAllGit(); }
  static Task<GitStatus> _runGitAndRefreshStatus(KickletPage& page, std::string script,
                                                 std::string runName) {
    return page._runGitAndRefreshStatus(std::move(script), std::move(runName));
  }
  static Task<> _initializeLinuxInstall(KickletPage& page) {
    return page._initializeLinuxInstall();
  }
  static Task<> _installUpdate(KickletPage& page, UpdateOffer offer) {
    return page._installUpdate(std::move(offer));
  }
  static Task<> _uninstallApp(KickletPage& page) { return page._uninstallApp(); }
  static Task<> _showLinuxInstallError(KickletPage& page, std::string step, std::string error) {
    return page._showLinuxInstallError(std::move(step), std::move(error));
  }
};

}  // namespace kicklet
