/*
 * Builds the page's environment from the running process and routes each public page action to a
 * private operation, which is started and left running under the page's cancellation token. The
 * constructor renders once, start() loads the initial launch file and, when enabled, begins the
 * install flow, and the destructor kills live runs before it cancels pending operations and stops
 * the file watch.
 */
#include "kicklet_page.h"

#include "linux_install/install.h"
#include "support/paths.h"

namespace kicklet {

PageEnvironment PageEnvironment::fromProcess() {
  PageEnvironment env;
  env.workingDir = callerFolder();
  env.assetsDir = bundleDirectory() + "/assets";
  env.store = StoreContext::fromProcess();
  // The pause waits on the given token, so cancelling the page cuts a two-second wait short
  // instead of holding the operation open.
  env.gitPause = [](std::stop_token stop) -> Task<> {
    co_await sleepFor(std::chrono::seconds(2), stop);
  };
  env.linuxContext = LinuxContext::fromProcess();
  env.updateServer = updateServerAddress();
  env.http = updateHttpOptions();
  // std::_Exit skips normal exit handling, including the flushing of stdio buffers, so stdout is
  // flushed by hand first or its last buffered lines would be lost.
  env.endProcess = [] {
    std::fflush(stdout);
    std::_Exit(0);
  };
  return env;
}

KickletPage::KickletPage(std::optional<std::string> initialPath, PageEnvironment environment,
                         PageScreens& screens)
    : _initialPath(std::move(initialPath)), _env(std::move(environment)), _screens(screens) {
  // The first render shows the loading state, because _busy starts true and nothing has been read
  // yet.
  render();
}

KickletPage::~KickletPage() {
  // Runs outlive their view, not the window: nothing a run started is left behind.
  killAllRuns();
  // First, while every member is still there: the operations' frames go now, and with them
  // their dialogs.
  _cancellation.cancel();
  // This follows the cancel and removes the file monitor's handler and the pending disk timer, so
  // no GLib callback can reach a destroyed page.
  stopWatching();
}

void KickletPage::start() {
  // The task is not awaited, so the install decision can begin while the launch file is still
  // loading.
  _loadInitialConfig();
  if (_env.startInstallFlow) _initializeLinuxInstall();
}

KickletViewInputs KickletPage::viewInputs() {
  KickletViewInputs in;
  // The title is set only while a file is open; an error or the empty state leaves it unset.
  in.title = _file ? std::optional(_file->name()) : std::nullopt;
  in.history = _history;
  if (_file) in.commands = _file->entries();
  in.configPath = _openPath;
  in.errorText = _error;
  in.errorReason = _errorReason;
  in.changedOnDisk = _changedOnDisk;
  in.warningText = _warning;
  in.loading = _busy;
  in.enabledSettings = _enabledSettings;
  in.checkingAllGit = _checkingGit;
  in.gitCheckingPath = _gitCheckingPath;
  in.gitStatuses = _gitStatuses;
  in.updateOffer = _updateOffer;
  in.updateInProgress = _updating;
  return in;
}

// The actions start their operation and leave it running: it belongs to the page and ends
// with it.
void KickletPage::openLaunchFile(const std::string& path, bool remember) {
  _openConfig(path, remember);
}
void KickletPage::createNewLaunchFile(const std::string& path) { _createConfig(path); }
void KickletPage::openContainingFolder(const std::string& path) { _openConfigFolder(path); }
void KickletPage::removeFromHistory(const std::string& path) { _removeHistory(path); }
void KickletPage::saveCommand(CommandSave save, std::function<void(SaveReply)> reply) {
  _saveCommand(std::move(save), std::move(reply));
}
void KickletPage::deleteCommand(const CommandRef& entry) { _deleteCommand(entry); }
void KickletPage::moveCommand(const CommandRef& entry, int offset) { _moveCommand(entry, offset); }
void KickletPage::duplicateCommand(const CommandRef& entry) { _duplicateCommand(entry); }
void KickletPage::addFromProject() { _addFromProject(); }
void KickletPage::checkAllGit() { _checkAllGit(); }
void KickletPage::gitPull() { _gitPull(); }
void KickletPage::gitPush() { _gitPush(); }
Task<> KickletPage::installUpdate(UpdateOffer offer) { return _installUpdate(std::move(offer)); }
void KickletPage::uninstallApp() { _uninstallApp(); }

// Every state change ends here, and the full view inputs are rebuilt from scratch each time.
void KickletPage::render() { _screens.render(viewInputs()); }

}  // namespace kicklet
