#include "kicklet_page.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

#include "kicklet_file/launch_file_reasons.h"
#include "linux_install/install.h"
#include "screens/dialogs.h"
#include "screens/install_dialogs.h"
#include "screens/running_dialog.h"
#include "support/diagnostics.h"
#include "support/errors.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/utf8.h"

namespace kicklet {
namespace {

constexpr const char* kGitPullScript = "git pull";
constexpr const char* kGitPushScript = "git add .\ngit commit . -m \".\"\ngit push origin";
// The same lines with the typed message as the shell's $1, so that no text of it is script.
constexpr const char* kGitPushMessageScript = "git add .\ngit commit . -m \"$1\"\ngit push origin";
constexpr const char* kGitPushOnlyScript = "git push origin";
// Asked for when the branch has diverged: the merge the question announced, whatever
// pull.rebase says (git 2.33 and later refuse a plain pull there without it).
constexpr const char* kGitPullMergeScript = "git pull --no-rebase";

}  // namespace

PageEnvironment PageEnvironment::fromProcess() {
  PageEnvironment env;
  env.workingDir = currentDirectory();
  env.assetsDir = bundleDirectory() + "/assets";
  env.store = StoreContext::fromProcess();
  env.gitPause = [](std::stop_token stop) -> Task<> {
    co_await sleepFor(std::chrono::seconds(2), stop);
  };
  env.linux = LinuxContext::fromProcess();
  env.updateServer = updateServerAddress();
  env.http = updateHttpOptions();
  env.endProcess = [] {
    std::fflush(stdout);
    std::_Exit(0);
  };
  return env;
}

KickletPage::KickletPage(std::optional<std::string> initialPath, PageEnvironment environment)
    : initialPath_(std::move(initialPath)),
      env_(std::move(environment)),
      view_(*this, env_.assetsDir) {
  get_style_context()->add_class("kicklet-root");
  stack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_SLIDE_LEFT_RIGHT);
  stack_.add(view_, "main");
  add(stack_);
  add_overlay(messageBar_);
  messageBar_.set_reveal_child(false);
  render();
  show_all();
}

KickletPage::~KickletPage() {
  // First, while every member is still there: the operations' frames go now, and with them
  // their dialogs.
  cancellation_.cancel();
  stopWatching();
}

void KickletPage::stopWatching() {
  diskTimer_.stop();
  if (monitor_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(monitor_, this);
  g_file_monitor_cancel(monitor_);
  g_object_unref(monitor_);
  monitor_ = nullptr;
}

void KickletPage::watchFile() {
  stopWatching();
  if (!_file) return;
  // The real file: a symbolic link's target is what other programs rewrite.
  g_autofree char* real = realpath(_file->file().c_str(), nullptr);
  g_autoptr(GFile) file = g_file_new_for_path(real != nullptr ? real : _file->file().c_str());
  monitor_ = g_file_monitor_file(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
  if (monitor_ == nullptr) return;
  auto changed = +[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer self) {
    if (event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED) return;
    auto* page = static_cast<KickletPage*>(self);
    // Writers come in bursts (truncate, write, rename): one look once they are done.
    try {
      page->diskTimer_.once(std::chrono::milliseconds(150), [page] { page->_checkDisk(); });
    } catch (...) {
      writeDiagnostic("Could not watch .kxl: ", describe(std::current_exception()));
    }
  };
  g_signal_connect(monitor_, "changed", G_CALLBACK(changed), this);
}

void KickletPage::start() {
  _loadInitialConfig();
  if (env_.startInstallFlow) _initializeLinuxInstall();
}

Gtk::Window* KickletPage::window() { return dynamic_cast<Gtk::Window*>(get_toplevel()); }

KickletViewInputs KickletPage::viewInputs() {
  KickletViewInputs in;
  in.title = _file ? std::optional(_file->name()) : std::nullopt;
  in.history = _history;
  if (_file) in.commands = _file->entries();
  in.configPath = _openPath;
  in.errorText = _error;
  in.errorReason = errorReason_;
  in.changedOnDisk = changedOnDisk_;
  in.onCreateConfig = [this](const std::string& path) { _createConfig(path); };
  in.onSaveCommand = [this](KickletViewInputs::CommandSave save,
                            std::function<void(KickletViewInputs::SaveReply)> reply) {
    _saveCommand(std::move(save), std::move(reply));
  };
  in.warningText = _warning;
  in.loading = _busy;
  in.enabledSettings = _enabledSettings;
  in.onSettingChanged = [this](AppSetting setting, bool enabled) {
    if (enabled) {
      _enabledSettings.insert(setting);
    } else {
      _enabledSettings.erase(setting);
    }
    render();
  };
  in.onGitPull = [this] { _gitPull(); };
  in.onGitPush = [this] { _gitPush(); };
  in.onOpenConfigFolder = [this](const std::string& path) { _openConfigFolder(path); };
  in.onRemoveHistory = [this](const std::string& path) { _removeHistory(path); };
  in.onOpenConfig = [this](const std::string& path, bool remember) { _openConfig(path, remember); };
  in.onRunCommand = [this](const std::string& command) { _runCommand(command, true); };
  in.onAddCommand = [this](const std::string& name, const std::string& command) {
    _saveConfig([name, command](const KickletFile& f) { return f.addCommand(name, command); });
  };
  in.onDeleteCommand = [this](std::size_t index) {
    _saveConfig([index](const KickletFile& f) { return f.deleteCommand(index); });
  };
  in.onEditCommand = [this](std::size_t index, const std::string& name,
                            const std::string& command) {
    _saveConfig([=](const KickletFile& f) { return f.editCommand(index, name, command); });
  };
  in.onCheckAllGit = [this] { _checkAllGit(); };
  in.checkingAllGit = _checkingGit;
  in.gitCheckingPath = _gitCheckingPath;
  in.gitStatuses = _gitStatuses;
  in.updateOffer = _updateOffer;
  in.updateInProgress = _updating;
  in.onInstallUpdate = [this](UpdateOffer offer) { return _installUpdate(std::move(offer)); };
  return in;
}

void KickletPage::render() { view_.render(viewInputs()); }

void KickletPage::pushPage(std::unique_ptr<Gtk::Widget> page) {
  page->show_all();
  stack_.add(*page);
  stack_.set_visible_child(*page);
  pages_.push_back(std::move(page));
}

void KickletPage::popPage() {
  if (pages_.empty()) return;
  std::unique_ptr<Gtk::Widget> page = std::move(pages_.back());
  pages_.pop_back();
  stack_.set_visible_child(pages_.empty() ? static_cast<Gtk::Widget&>(view_) : *pages_.back());
  // Dropped once the slide has finished, so the transition has something to show.
  leaving_.push_back(std::move(page));
  leaveTimer_.once(std::chrono::milliseconds(stack_.get_transition_duration() + 50), [this] {
    for (auto& left : leaving_) stack_.remove(*left);
    leaving_.clear();
  });
}

void KickletPage::showMessage(const std::string& text) { messageBar_.show(text); }

Task<std::vector<AppSetting>> KickletPage::readSettings() {
  auto work = [ctx = env_.store] { return readAppSettings(ctx); };
  co_return co_await inStore(std::move(work));
}

Task<> KickletPage::saveSetting(AppSetting setting, bool enabled) {
  auto work = [ctx = env_.store, setting, enabled] { saveAppSetting(ctx, setting, enabled); };
  co_await inStore(std::move(work));
}

Task<Information> KickletPage::loadInformation() {
  // The version read first, then the check.
  auto readVersion = [ctx = env_.linux] { return readInstalledLinuxVersion(ctx); };
  std::optional<std::string> version = co_await inBackground(std::move(readVersion), stop());
  auto check = [ctx = env_.linux, server = env_.updateServer, http = env_.http] {
    return checkLinuxUpdate(ctx, server, http);
  };
  std::optional<UpdateOffer> offer = co_await inBackground(std::move(check), stop());
  co_return Information{std::move(version), std::move(offer)};
}

Task<> KickletPage::_loadInitialConfig() {
  Task<> history = _loadHistory();
  Task<> settings = _loadSettings();
  co_await history;
  co_await settings;
  std::optional<std::string> path = initialPath_;
  if (!path && !_history.empty()) path = _history.front().path;
  if (!path) {
    _busy = false;
    render();
    co_return;
  }
  Task<> opening = _openConfig(*path, initialPath_.has_value());
  co_await opening;
}

Task<> KickletPage::_openConfig(std::string path, bool remember) {
  const std::string openPath = normalizePath(path, env_.workingDir);
  _openPath = openPath;
  _busy = true;
  _file.reset();
  _error.reset();
  errorReason_.reset();
  changedOnDisk_ = false;
  stopWatching();
  render();

  try {
    auto read = [openPath] { return KickletFile::read(openPath); };
    KickletFile file = co_await inBackground(std::move(read), stop());
    _file = file;
    watchFile();
    render();
    try {
      auto lookUp = [openPath] { return findProjectIcon(openPath); };
      const std::optional<std::string> icon = co_await inBackground(std::move(lookUp), stop());
      const HistoryEntry entry{icon, file.name(), openPath};
      if (remember) {
        auto store = [ctx = env_.store, entry] {
          rememberKicklet(ctx, entry.iconPath, entry.name, entry.path);
        };
        co_await inStore(std::move(store));
        if (HistoryEntry* found = historyEntry(openPath)) {
          *found = entry;
        } else {
          _history.insert(_history.begin(), entry);
        }
        _warning.reset();
      } else {
        const HistoryEntry* found = historyEntry(openPath);
        if (found != nullptr && found->iconPath != icon) {
          auto update = [ctx = env_.store, openPath, icon] {
            updateLaunchHistoryIcon(ctx, openPath, icon);
          };
          co_await inStore(std::move(update));
          // Looked up again: the list may have changed while the store worked.
          if (HistoryEntry* again = historyEntry(openPath)) *again = {icon, again->name, openPath};
          _warning.reset();
        }
      }
    } catch (...) {
      writeDiagnostic("Could not save .kxl to SQLite: ", describe(std::current_exception()));
      _warning = "Could not remember this .kxl file.";
    }
  } catch (const FileSystemError&) {
    _error = "Could not read the .kxl file.";
    errorReason_ = readFailureReason(std::current_exception());
    // An argument meant as an option: say how the program is used.
    if (initialPath_ && path == *initialPath_ && path.starts_with("--")) {
      *errorReason_ += " · " + std::string(kUsageHint);
    }
  } catch (...) {
    _error = "Invalid .kxl file.";
    errorReason_ = readFailureReason(std::current_exception());
  }
  _busy = false;
  render();
  if (diskCheckPending_) _checkDisk();
}

Task<> KickletPage::_createConfig(std::string path) {
  const std::string target = normalizePath(path, env_.workingDir);
  try {
    auto create = [target] { createLaunchFile(target); };
    co_await inBackground(std::move(create), stop());
  } catch (...) {
    writeDiagnostic("Could not create .kxl: ", describe(std::current_exception()));
    showMessage("Không tạo được tệp .kxl.\n" + saveFailureReason(std::current_exception()));
    co_return;
  }
  Task<> opening = _openConfig(target, true);
  co_await opening;
}

namespace {

// The message bar's text for a failed save: the fixed line, then why.
std::string saveFailureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ChangedOnDiskError&) {
    return "The file changed on disk. Reopen it and try again.";
  } catch (...) {
    return "Could not save the .kxl file.\n" + saveFailureReason(failure);
  }
}

bool isChangedOnDisk(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ChangedOnDiskError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

Task<std::exception_ptr> KickletPage::saveChange(
    std::function<KickletFile(const KickletFile&)> change) {
  _busy = true;
  render();
  std::exception_ptr failure;
  try {
    auto write = [file = *_file, change] { return change(file); };
    KickletFile changed = co_await inBackground(std::move(write), stop());
    _file = std::move(changed);
    changedOnDisk_ = false;
    render();
  } catch (...) {
    failure = std::current_exception();
    showMessage(saveFailureText(failure));
  }
  _busy = false;
  render();
  if (diskCheckPending_) _checkDisk();
  co_return failure;
}

Task<> KickletPage::_saveConfig(std::function<KickletFile(const KickletFile&)> change) {
  if (!_file || _busy) co_return;
  Task<std::exception_ptr> saving = saveChange(std::move(change));
  co_await saving;
}

Task<> KickletPage::_saveCommand(KickletViewInputs::CommandSave save,
                                 std::function<void(KickletViewInputs::SaveReply)> reply) {
  if (!_file || _busy) {
    reply({.saved = false, .message = "Đang bận, hãy thử lại."});
    co_return;
  }
  if (save.reloadFirst) {
    // The user's text goes onto what the disk holds now.
    const std::string path = _file->file();
    try {
      auto read = [path] { return KickletFile::read(path); };
      KickletFile fresh = co_await inBackground(std::move(read), stop());
      _file = std::move(fresh);
      changedOnDisk_ = false;
      render();
    } catch (...) {
      reply({.saved = false,
             .message =
                 "Could not read the .kxl file.\n" + readFailureReason(std::current_exception())});
      co_return;
    }
    if (!_file || _busy) {
      reply({.saved = false, .message = "Đang bận, hãy thử lại."});
      co_return;
    }
  }
  std::function<KickletFile(const KickletFile&)> change;
  if (save.index) {
    change = [i = *save.index, n = save.name, c = save.command](const KickletFile& f) {
      return f.editCommand(i, n, c);
    };
  } else {
    change = [n = save.name, c = save.command](const KickletFile& f) { return f.addCommand(n, c); };
  }
  Task<std::exception_ptr> saving = saveChange(std::move(change));
  const std::exception_ptr failure = co_await saving;
  if (!failure) {
    reply({.saved = true});
    co_return;
  }
  reply({.saved = false,
         .message = saveFailureText(failure),
         .changedOnDisk = isChangedOnDisk(failure)});
}

Task<> KickletPage::_checkDisk() {
  diskCheckPending_ = false;
  if (!_file) co_return;
  const std::string path = _file->file();
  struct Look {
    bool gone = false;
    std::optional<std::string> text;
  };
  auto look = [path] {
    Look seen;
    try {
      seen.text = readFileBytes(path);
    } catch (const FileSystemError& e) {
      seen.gone = e.code() == ENOENT;
    }
    return seen;
  };
  const Look seen = co_await inBackground(std::move(look), stop());
  if (!seen.gone && !seen.text) co_return;  // unreadable for a moment: the next event tells
  // The file that was looked at may have been replaced by an opening meanwhile.
  if (!_file || _file->file() != path) co_return;
  const DiskReaction reaction =
      reactToDisk(seen.gone ? DiskEvent::deleted : DiskEvent::changed,
                  {.fileOpen = true,
                   .busy = _busy,
                   .editing = view_.editing(),
                   .sameTextOnDisk = seen.text && *seen.text == _file->text()});
  switch (reaction) {
    case DiskReaction::ignore:
      co_return;
    case DiskReaction::later:
      diskCheckPending_ = true;
      co_return;
    case DiskReaction::offerReload:
      changedOnDisk_ = true;
      render();
      co_return;
    case DiskReaction::showDeleted:
      stopWatching();
      _file.reset();
      _error = "Could not read the .kxl file.";
      errorReason_ = "Tệp đã bị xóa hoặc chuyển đi nơi khác";
      render();
      co_return;
    case DiskReaction::reload:
      break;
  }
  try {
    auto parse = [path, text = *seen.text] { return KickletFile::_parse(path, text); };
    KickletFile fresh = co_await inBackground(std::move(parse), stop());
    if (!_file || _file->file() != path || _busy) co_return;
    _file = std::move(fresh);
    changedOnDisk_ = false;
  } catch (...) {
    if (!_file || _file->file() != path) co_return;
    _file.reset();
    _error = "Invalid .kxl file.";
    errorReason_ = readFailureReason(std::current_exception());
  }
  render();
}

Task<> KickletPage::_openConfigFolder(std::string path) {
  try {
    auto open = [folder = parentPath(path)] {
      struct stat info;
      if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw FileSystemError("Folder does not exist", folder);
      }
      const ProcessResult result = runProcess({.program = "xdg-open", .args = {folder}});
      if (result.exitCode != 0)
        throw ProcessError(decodeUtf8Lossy(result.err), "xdg-open", {folder});
    };
    co_await inBackground(std::move(open), stop());
  } catch (...) {
    writeDiagnostic("Could not open config folder: ", describe(std::current_exception()));
    showMessage("Could not open the .kxl folder.");
  }
}

Task<ShellResult> KickletPage::_runShell(std::shared_ptr<ShellRun> run,
                                         std::function<Task<>()> afterStart) {
  auto start = [run] { run->start(); };
  co_await inBackground(std::move(start), stop());
  // The output is read on the main loop while the after-start step runs.
  Completion<ShellResult> finished;
  run->watch([finished](ShellResult result) { finished.resolve(std::move(result)); });
  if (afterStart) {
    Task<> step = afterStart();
    co_await step;
  }
  co_return co_await finished.wait(stop());
}

Task<> KickletPage::stopRun(std::shared_ptr<ShellRun> run) {
  run->stop(SIGTERM);
  // Not under the page's token: a run asked to stop is killed even if the page goes first.
  co_await sleepFor(std::chrono::seconds(3), std::stop_token());
  if (!run->finished()) run->stop(SIGKILL);
}

Task<> KickletPage::_runCommand(std::string commandLine, bool refreshHistory,
                                std::vector<std::string> scriptArguments) {
  if (!_openPath) co_return;
  const std::string path = *_openPath;
  const std::string folder = parentPath(path);
  std::function<Task<>()> afterStart;
  if (refreshHistory) {
    afterStart = [this, path]() -> Task<> {
      try {
        auto refresh = [ctx = env_.store, path] { refreshLaunchHistoryTime(ctx, path); };
        co_await inStore(std::move(refresh));
      } catch (...) {
        writeDiagnostic("Could not update launch history: ", describe(std::current_exception()));
      }
    };
  }
  auto output = std::make_shared<OutputTail>(commandLine);
  std::vector<std::string> shellArguments{"-c", commandLine};
  if (!scriptArguments.empty()) {
    shellArguments.push_back("sh");  // $0
    shellArguments.insert(shellArguments.end(), scriptArguments.begin(), scriptArguments.end());
  }
  auto run = std::make_shared<ShellRun>(std::move(shellArguments), folder, output);
  std::unique_ptr<RunningDialog> dialog;
  if (Gtk::Window* parent = window()) {
    dialog = std::make_unique<RunningDialog>(*parent, output, [this, run] { stopRun(run); });
  }
  std::optional<std::string> message;
  std::exception_ptr unexpected;
  try {
    Task<ShellResult> shell = _runShell(run, afterStart);
    const ShellResult result = co_await shell;
    if (result.exitCode == 0) {
      message = "Command completed.";
    } else {
      writeDiagnostic("Command failed: ", result.stderrText);
      message = "Command failed (exit code " + std::to_string(result.exitCode) + ").";
    }
  } catch (const ProcessError&) {
    writeDiagnostic("Could not start command: ", describe(std::current_exception()));
    message = "Could not start the command.";
  } catch (const FileSystemError&) {
    writeDiagnostic("Could not prepare command: ", describe(std::current_exception()));
    message = "Could not start the command.";
  } catch (...) {
    unexpected = std::current_exception();
  }
  dialog.reset();
  if (unexpected) std::rethrow_exception(unexpected);
  if (message) showMessage(*message);
}

Task<> KickletPage::_loadHistory() {
  try {
    auto read = [ctx = env_.store] { return readLaunchHistory(ctx); };
    std::vector<HistoryEntry> history = co_await inStore(std::move(read));
    _history = std::move(history);
    _warning.reset();
  } catch (...) {
    writeDiagnostic("Could not read .kxl history: ", describe(std::current_exception()));
    _warning = "Could not load history.";
  }
  render();
}

Task<> KickletPage::_removeHistory(std::string path) {
  try {
    auto remove = [ctx = env_.store, path] { deleteLaunchHistory(ctx, path); };
    co_await inStore(std::move(remove));
    std::erase_if(_history, [&](const HistoryEntry& e) { return e.path == path; });
    render();
  } catch (...) {
    writeDiagnostic("Could not delete history: ", describe(std::current_exception()));
    showMessage("Không xóa được mục lịch sử.");
  }
}

Task<> KickletPage::_loadSettings() {
  try {
    std::vector<AppSetting> settings = co_await readSettings();
    _enabledSettings = std::set<AppSetting>(settings.begin(), settings.end());
    render();
  } catch (...) {
    writeDiagnostic("Could not load settings: ", describe(std::current_exception()));
  }
}

HistoryEntry* KickletPage::historyEntry(const std::string& path) {
  auto found = std::find_if(_history.begin(), _history.end(),
                            [&](const HistoryEntry& e) { return e.path == path; });
  return found == _history.end() ? nullptr : &*found;
}

Task<GitStatus> KickletPage::checkGit(std::string path, bool fetchOrigin,
                                      const char* diagnosticPrefix) {
  try {
    auto check = [path, fetchOrigin, options = env_.git] {
      return checkProjectGit(path, fetchOrigin, options);
    };
    co_return co_await inBackground(std::move(check), stop());
  } catch (...) {
    // An unforeseen failure still gives the project a status the view can show.
    writeDiagnostic(diagnosticPrefix, describe(std::current_exception()));
  }
  co_return GitStatus{.changes = 0, .error = "Không kiểm tra được Git."};
}

Task<> KickletPage::_checkAllGit() {
  if (_checkingGit || _history.empty()) co_return;
  std::vector<std::string> paths;
  for (const auto& entry : _history) paths.push_back(entry.path);
  _checkingGit = true;
  _gitStatuses.clear();
  render();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (_enabledSettings.count(AppSetting::gitSupport) == 0) break;
    const std::string& path = paths[i];
    if (historyEntry(path) == nullptr) continue;
    _gitCheckingPath = path;
    render();
    Task<GitStatus> checking = checkGit(path, true, "Could not check Git: ");
    const GitStatus status = co_await checking;
    _gitStatuses[path] = status;
    _gitCheckingPath.reset();
    render();
    if (i + 1 < paths.size()) {
      Task<> pause = env_.gitPause(stop());
      co_await pause;
    }
  }
  _checkingGit = false;
  _gitCheckingPath.reset();
  render();
}

Task<> KickletPage::_gitPush() {
  if (!_openPath || askingGit_) co_return;
  if (_enabledSettings.count(AppSetting::pushWithoutAsking) > 0) {
    Task<> pushing = _runGitAndRefreshStatus(kGitPushScript);
    co_await pushing;
    co_return;
  }
  const std::string path = *_openPath;
  askingGit_ = true;
  std::optional<PushPreview> preview;
  try {
    auto list = [folder = parentPath(path), options = env_.git] {
      return listPushChanges(folder, options);
    };
    preview = co_await inBackground(std::move(list), stop());
  } catch (...) {
    writeDiagnostic("Could not list Git changes: ", describe(std::current_exception()));
  }
  Gtk::Window* parent = window();
  if (!preview || parent == nullptr) {
    askingGit_ = false;
    if (!preview) showMessage("Không đọc được thay đổi Git.");
    co_return;
  }
  Completion<std::optional<std::string>> question = askPush(*parent, *preview);
  const std::optional<std::string> message = co_await question.wait(stop());
  askingGit_ = false;
  // The answer was about the listed project; another file opened meanwhile gets nothing.
  if (!message || _openPath != path) co_return;
  Task<> pushing = preview->entries.empty()
                       ? _runGitAndRefreshStatus(kGitPushOnlyScript)
                       : _runGitAndRefreshStatus(kGitPushMessageScript, {*message});
  co_await pushing;
}

Task<> KickletPage::_gitPull() {
  if (!_openPath || askingGit_) co_return;
  const std::string path = *_openPath;
  askingGit_ = true;
  BranchState branch;
  try {
    auto read = [folder = parentPath(path), options = env_.git] {
      return readBranchState(folder, options);
    };
    branch = co_await inBackground(std::move(read), stop());
  } catch (...) {
    // The pull itself then reports what is wrong with the repository.
    writeDiagnostic("Could not read the Git branch: ", describe(std::current_exception()));
  }
  std::string script = kGitPullScript;
  Gtk::Window* parent = window();
  if (branch.diverged()) {
    if (parent == nullptr) {
      askingGit_ = false;
      co_return;
    }
    Completion<bool> question = askDivergedPull(*parent);
    const bool yes = co_await question.wait(stop());
    if (!yes || _openPath != path) {
      askingGit_ = false;
      co_return;
    }
    script = kGitPullMergeScript;
  }
  askingGit_ = false;
  Task<> pulling = _runGitAndRefreshStatus(script);
  co_await pulling;
}

Task<> KickletPage::_runGitAndRefreshStatus(std::string script,
                                            std::vector<std::string> scriptArguments) {
  if (!_openPath) co_return;
  const std::string path = *_openPath;
  Task<> running = _runCommand(script, false, std::move(scriptArguments));
  co_await running;
  Task<> pause = env_.gitPause(stop());
  co_await pause;
  Task<GitStatus> checking = checkGit(path, false, "Could not refresh Git status: ");
  const GitStatus status = co_await checking;
  if (historyEntry(path) != nullptr) {
    _gitStatuses[path] = status;
    render();
  }
}

Task<> KickletPage::_initializeLinuxInstall() {
  const LinuxContext ctx = env_.linux;
  std::string step = "Kiểm tra bản cài Linux.";
  std::unique_ptr<Gtk::Dialog> progress;
  std::exception_ptr failure;
  try {
    auto decide = [ctx] {
      const bool fromUpdate = isRunningLinuxUpdateBundle(ctx);
      return std::pair(fromUpdate,
                       fromUpdate ? LinuxInstallAction::upgrade : checkLinuxInstall(ctx));
    };
    const auto [fromUpdate, decision] = co_await inBackground(std::move(decide), stop());
    if (!fromUpdate) {
      auto shortcut = [ctx] { ensureLinuxShortcut(ctx); };
      co_await inBackground(std::move(shortcut), stop());
    }
    if (decision == LinuxInstallAction::none) {
      auto cleanAndCheck = [ctx, server = env_.updateServer, http = env_.http,
                            wait = env_.processWait] {
        try {
          cleanCompletedLinuxUpdate(ctx, wait);
        } catch (...) {
          writeDiagnostic("Could not clean the Linux update directory: ",
                          describe(std::current_exception()));
        }
        return checkLinuxUpdate(ctx, server, http);
      };
      std::optional<UpdateOffer> offer = co_await inBackground(std::move(cleanAndCheck), stop());
      _updateOffer = std::move(offer);
      render();
      co_return;
    }
    Gtk::Window* parent = window();
    if (parent == nullptr) co_return;
    const bool install = decision == LinuxInstallAction::install;
    Completion<bool> question = askInstallQuestion(
        *parent,
        install ? "Kicko chưa được cài đặt. Bạn có muốn cài đặt vào ~/.apps/ostrel.kxl không?"
                : "Có phiên bản Kicko mới. Bạn có muốn nâng cấp không?",
        install ? "Cài đặt" : "Nâng cấp");
    const bool yes = co_await question.wait(stop());
    if (fromUpdate && !yes) env_.endProcess();
    if (!yes) co_return;
    progress = showInstallProgress(*parent);
    step = fromUpdate ? "Cài bản cập nhật từ " + bundleFolder(ctx) + "."
                      : "Chép bundle vào ~/.apps/ostrel.kxl và đăng ký launcher.";
    auto installCopy = [ctx, fromUpdate, wait = env_.processWait] {
      if (fromUpdate) {
        installRunningLinuxUpdateBundle(ctx, wait);
      } else {
        installLinuxApp(ctx);
      }
    };
    co_await inBackground(std::move(installCopy), stop());
    step = "Mở bản đã cài qua ~/.apps/ostrel.kxl/launch.sh.";
    auto launch = [ctx, fromUpdate] { launchInstalledLinuxApp(ctx, fromUpdate); };
    co_await inBackground(std::move(launch), stop());
    env_.endProcess();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  writeDiagnostic("Could not install Kicko for Linux: ", describe(failure));
  progress.reset();
  Task<> shown = _showLinuxInstallError(step, describe(failure));
  co_await shown;
}

Task<> KickletPage::_installUpdate(UpdateOffer offer) {
  if (_updating) co_return;
  _updating = true;
  render();
  struct Progress {
    std::string status = "Đang chuẩn bị cập nhật…";
    std::optional<double> fraction;
  };
  auto progress = std::make_shared<Progress>();
  // The operation owns the dialog; reports reach it only while it is there.
  std::shared_ptr<UpdateProgressDialog> dialog;
  if (Gtk::Window* parent = window()) {
    dialog = std::make_shared<UpdateProgressDialog>(*parent);
    dialog->setProgress(progress->status, progress->fraction);
  }
  // Reported on the download thread; the dialog follows on the UI thread, in order.
  UpdateProgress report = [progress, shown = std::weak_ptr(dialog)](
                              const std::string& status, std::optional<double> fraction) {
    invokeOnMain([progress, shown, status, fraction] {
      progress->status = status;
      progress->fraction = fraction;
      if (auto open = shown.lock()) open->setProgress(status, fraction);
    });
  };
  std::exception_ptr failure;
  try {
    auto update = [ctx = env_.linux, server = env_.updateServer, http = env_.http, offer, report] {
      startLinuxUpdate(ctx, server, offer, report, http);
    };
    co_await inBackground(std::move(update), stop());
    dialog.reset();
    env_.endProcess();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  writeDiagnostic("Could not install update: ", describe(failure));
  const std::string step = progress->status;
  dialog.reset();
  _updating = false;
  render();
  Task<> shown = _showLinuxInstallError(step, describe(failure));
  co_await shown;
}

Task<> KickletPage::_showLinuxInstallError(std::string step, std::string error) {
  Gtk::Window* parent = window();
  if (parent == nullptr) co_return;
  Completion<bool> closed = showInstallError(*parent, step, error);
  co_await closed.wait(stop());
}

}  // namespace kicklet
