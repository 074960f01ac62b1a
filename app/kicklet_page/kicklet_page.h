#pragma once

// The main page controller: the page state, its operations and the decisions between them.
// No GTK: it drives its screens through PageScreens and runs without a display.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "command_launch.h"
#include "git_check/git_check.h"
#include "kicklet_database/store.h"
#include "kicklet_file/kicklet_file.h"
#include "linux_install/bundle.h"
#include "linux_install/update.h"
#include "screens/page_screens.h"
#include "support/main_loop.h"

namespace kicklet {

class ShellRun;
struct ShellResult;

// What the page takes from its surroundings; tests point it at temporary folders and
// shorter pauses.
struct PageEnvironment {
  std::string workingDir;  // relative paths are taken against it
  std::string assetsDir;   // the bundle's assets/
  StoreContext store;
  // The pause between two projects' Git checks and after Git Pull or Push (2 seconds), under
  // the page's token.
  std::function<Task<>(std::stop_token)> gitPause;
  GitCheckOptions git;
  bool startInstallFlow = true;  // the install and update decision at start-up
  LinuxContext linuxContext;     // the install location and the running bundle
  std::string updateServer;      // empty: no update requests
  HttpOptions http;
  ProcessWait processWait;
  // Ends the process at once with status 0, once another copy has taken over.
  std::function<void()> endProcess;
  // A run that took longer than this and ended while the window was not focused is notified.
  std::chrono::milliseconds notifyAfter = std::chrono::seconds(10);
  // What a run's duration is measured with; tests make runs as long as a case needs.
  std::function<std::chrono::steady_clock::time_point()> runClock = [] {
    return std::chrono::steady_clock::now();
  };

  static PageEnvironment fromProcess();
};

// The main page: owns every piece of the window's state, runs the operations the user's
// actions start, and renders the view after every change. All state lives on the UI
// thread; blocking work runs in the background and resumes here. Its operations are
// private; tests reach them through kicklet_page_private.h.
class KickletPage : public PageServices, public PageActions {
 public:
  // The screens must outlive the page.
  KickletPage(std::optional<std::string> initialPath, PageEnvironment environment,
              PageScreens& screens);
  ~KickletPage() override;
  KickletPage(const KickletPage&) = delete;
  KickletPage& operator=(const KickletPage&) = delete;

  // Starts the start-up work; call once the page's screens are in their window.
  void start();

  // PageServices
  Task<std::vector<AppSetting>> readSettings() override;
  Task<> saveSetting(AppSetting setting, bool enabled) override;
  Task<Information> loadInformation() override;
  Task<std::vector<RunRecord>> readRecentRuns() override;
  Task<std::optional<RunRecord>> readRun(std::int64_t id) override;

  // PageActions
  void openLaunchFile(const std::string& path, bool remember) override;
  void createNewLaunchFile(const std::string& path) override;
  void openContainingFolder(const std::string& path) override;
  void removeFromHistory(const std::string& path) override;
  void runCommand(const CommandRef& entry) override;
  void saveCommand(CommandSave save, std::function<void(SaveReply)> reply) override;
  void deleteCommand(const CommandRef& entry) override;
  void moveCommand(const CommandRef& entry, int offset) override;
  void duplicateCommand(const CommandRef& entry) override;
  void addFromProject() override;
  void checkAllGit() override;
  void gitPull() override;
  void gitPush() override;
  void changeSetting(AppSetting setting, bool enabled) override;
  Task<> installUpdate(UpdateOffer offer) override;
  void uninstallApp() override;
  void stopRun(std::uint64_t run) override;
  void runAgain(std::uint64_t run) override;
  void dismissRun(std::uint64_t run) override;
  void runLastCommand() override;
  bool closeRequested() override;

  // How many runs are live now, in the dialog or the panel.
  std::size_t liveRuns() const;

 private:
  // A run this page started: while it runs, and in the runs panel until dismissed.
  struct PageRun;
  // What a run starts with.
  struct RunStart {
    std::string file;  // the launch file it belongs to; it runs in that file's folder
    std::string projectName;
    std::string commandLine;
    std::optional<std::string> commandName;  // names it in its record and in the panel
    std::vector<std::string> scriptArguments;
    bool refreshHistory = false;
    // In the panel from the start, without the dialog.
    bool background = false;
    // Its dialog offers "Chạy nền" (commands of a launch file, not Git).
    bool offerBackground = false;
    // A launch file entry's folder, shell and environment, and the answers to its questions.
    CommandOptions options;
    EnvironmentPairs answers;
  };

  friend struct KickletPagePrivate;

  // Launch file (kicklet_page_file.cc).
  Task<> _loadInitialConfig();
  Task<> _openConfig(std::string path, bool remember = false);
  Task<> _saveConfig(std::function<KickletFile(const KickletFile&)> change);
  Task<> _openConfigFolder(std::string path);
  // Writes a new launch file (never over an existing one) and opens it as a chooser would.
  Task<> _createConfig(std::string path);
  // A save from the command dialog: the reply tells it whether to close or why not.
  Task<> _saveCommand(CommandSave save, std::function<void(SaveReply)> reply);
  // Delete of the entry a question was opened for, wherever it is now.
  Task<> _deleteCommand(CommandRef ref);
  // Move and duplicate of the entry a menu or shortcut was used on, wherever it is now.
  Task<> _moveCommand(CommandRef ref, int offset);
  Task<> _duplicateCommand(CommandRef ref);
  // Scans the open file's folder off the UI thread, offers what it found and adds the ticked
  // tasks in one rewrite of the file it scanned for.
  Task<> _addFromProject();
  // Asks the entry's questions (answers remembered per command in the store), then runs it.
  Task<> _askAndRun(LaunchEntry entry);
  // Where the entry `ref` names is in the open file: none when another file is open, none is
  // shown, or the entry is no longer there as it was.
  std::optional<std::size_t> openCommand(const CommandRef& ref) const;
  // Looks at the open file on disk after the watch saw it change.
  Task<> _checkDisk();

  // Runs (kicklet_page_runs.cc). `scriptArguments` become the shell's $1, $2, …: text that
  // must never be read as script. `commandName` names the run in its record when known.
  // A launch file's entry brings its `options` (folder, shell, environment) and the `answers`
  // to its questions, which reach the command only as environment variables.
  Task<> _runCommand(std::string commandLine, bool refreshHistory = false,
                     std::vector<std::string> scriptArguments = {},
                     std::optional<std::string> commandName = std::nullopt,
                     CommandOptions options = {}, EnvironmentPairs answers = {});
  // One run from its start to its record; every run goes through here.
  Task<> _startRun(RunStart start);
  // A command of a launch file: asks first when the same command still runs.
  Task<> _runEntry(std::string file, std::string projectName, LaunchEntry entry,
                   EnvironmentPairs answers = {});
  // The window's close with runs live: asks, then stops every run and closes.
  Task<> _closeWithRuns();
  std::shared_ptr<PageRun> findRun(std::uint64_t id) const;
  // Moves a run from its dialog into the panel.
  void toPanel(const std::shared_ptr<PageRun>& run);
  // Ends every live run's processes at once (SIGKILL to each whole tree).
  void killAllRuns();
  void renderRuns();
  // Starts the shell (its arguments, folder and output are the run's), runs the after-start
  // step while the output is read, and waits for the exit and the end of both streams.
  Task<ShellResult> _runShell(std::shared_ptr<ShellRun> run, std::function<Task<>()> afterStart);
  // Keeps a finished run in the store; its id, or none when the store did not keep it or
  // failed (then written as a diagnostic line).
  Task<std::optional<std::int64_t>> recordRun(RunRecord record);
  // The after-start step of a run from the command list; a failure is a diagnostic line.
  Task<> refreshHistoryTime(std::string path);

  // History and settings (kicklet_page_store.cc).
  Task<> _loadHistory();
  Task<> _removeHistory(std::string path);
  Task<> _loadSettings();
  HistoryEntry* historyEntry(const std::string& path);
  template <class Fn>
  auto inStore(Fn fn) {
    return onWorker(_storeWorker, std::move(fn), stop());
  }

  // Git (kicklet_page_git.cc).
  Task<> _checkAllGit();
  // `runName` ("Git Pull" or "Git Push") names the run in its record. The project's status
  // afterwards, from a fresh check.
  Task<GitStatus> _runGitAndRefreshStatus(std::string script, std::string runName,
                                          std::vector<std::string> scriptArguments = {});
  // Git Push and Git Pull behind their buttons: the questions that make the click safe, then
  // the script.
  Task<> _gitPush();
  Task<> _gitPull();
  // What Git Push would send from the folder; none when it could not be listed (written as a
  // diagnostic line).
  Task<std::optional<PushPreview>> listPush(std::string folder, bool fetchOrigin);
  // The project's Git status; an unforeseen failure is written with the prefix and becomes
  // the status "Không kiểm tra được Git.".
  Task<GitStatus> checkGit(std::string path, bool fetchOrigin, const char* diagnosticPrefix);

  // Install and update (kicklet_page_install.cc).
  Task<> _initializeLinuxInstall();
  Task<> _installUpdate(UpdateOffer offer);
  Task<> _showLinuxInstallError(std::string step, std::string error);
  // Asks, removes the home-folder install (the store too when ticked) and ends the process.
  Task<> _uninstallApp();

  void render();
  // Watches the launch file at `path` (its real target, through symbolic links) for outside
  // changes, also while it is missing or broken; keeps a watch on the same path running.
  void watchFile(const std::string& path);
  void stopWatching();
  // The save itself: none on success, else the failure.
  Task<std::exception_ptr> saveChange(std::function<KickletFile(const KickletFile&)> change);
  KickletViewInputs viewInputs();
  // The token of every wait the page makes: when the page goes, its operations end where
  // they wait.
  std::stop_token stop() const { return _cancellation.token(); }

  std::optional<std::string> _initialPath;
  PageEnvironment _env;
  PageScreens& _screens;
  Cancellation _cancellation;
  SerialWorker _storeWorker;

  // The page state.
  std::vector<HistoryEntry> _history;
  std::optional<KickletFile> _file;
  std::optional<std::string> _openPath;
  std::optional<std::string> _error;
  std::optional<std::string> _errorReason;
  bool _changedOnDisk = false;     // an outside change waits for the open command dialog
  bool _diskCheckPending = false;  // the watch fired while busy
  // The latest look at the disk; an earlier one still reading leaves the decision to it.
  std::uint64_t _diskCheck = 0;
  // The opening's `remember` until its history step ran: a file that opens only once it has
  // been fixed is remembered as the first opening would have.
  bool _rememberPending = false;
  GFileMonitor* _monitor = nullptr;
  std::string _watchedPath;
  Timer _diskTimer;
  std::optional<std::string> _warning;
  bool _busy = true;
  std::set<AppSetting> _enabledSettings;
  std::map<std::string, GitStatus> _gitStatuses;
  bool _checkingGit = false;
  std::optional<std::string> _gitCheckingPath;
  std::optional<UpdateOffer> _updateOffer;
  bool _updating = false;
  bool _askingGit = false;  // a Git Push or Pull question is being prepared or shown
  // The launch file of each run recorded by this page, so that a run can be read back after
  // another file was opened.
  std::map<std::int64_t, std::string> _recordedRuns;
  // Live runs and the panel's finished ones, in the order they started.
  std::vector<std::shared_ptr<PageRun>> _runs;
  std::uint64_t _lastRunId = 0;
  std::uint64_t _lastEnding = 0;  // counts runs' ends, so the oldest finished entry is known
  // The last command started from each launch file, for Ctrl+R.
  std::map<std::string, CommandRef> _lastStarted;
  bool _askingClose = false;
};

}  // namespace kicklet
