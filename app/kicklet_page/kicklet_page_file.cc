/*
 * Opens, watches and edits the launch file shown on the page. Reads, parses and writes run off the
 * UI thread under the page's stop token. After each await the code checks again that the same path
 * is still open and that the page is not busy, because the user may have opened another file or
 * started another edit in the meantime. Edits pass through saveChange, which marks the page busy,
 * applies a KickletFile transform in the background and replaces _file only on success. A
 * GFileMonitor on the file's real path debounces its events into _checkDisk, which uses
 * reactToDisk to ignore, defer, offer a reload, show a deletion, reload, or reopen; a check that
 * arrives while busy waits in _diskCheckPending until the busy step ends.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include "kicklet_file/kicklet_file_private.h"
#include "kicklet_file/launch_file_reasons.h"
#include "kicklet_page.h"
#include "support/diagnostics.h"
#include "support/errors.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/utf8.h"

namespace kicklet {

Task<> KickletPage::_loadInitialConfig() {
  // Both loads are started before either is awaited, so they run together; history has to be
  // loaded before the fallback below can pick its first entry.
  Task<> history = _loadHistory();
  Task<> settings = _loadSettings();
  co_await history;
  co_await settings;
  std::optional<std::string> path = _initialPath;
  // With no path given, the most recent history entry opens, and remember is false, so only a path
  // that was passed in explicitly is remembered.
  if (!path && !_history.empty()) path = _history.front().path;
  if (!path) {
    // With nothing to open, busy is cleared so the view leaves its loading state.
    _busy = false;
    render();
    co_return;
  }
  Task<> opening = _openConfig(*path, _initialPath.has_value());
  co_await opening;
}

Task<> KickletPage::_openConfig(std::string path, bool remember) {
  const std::string openPath = normalizePath(path, _env.workingDir);
  _openPath = openPath;
  _busy = true;
  // The previous file's state is cleared before the read, so a failed open never shows the old
  // file's commands under the new path.
  _file.reset();
  _error.reset();
  _errorReason.reset();
  _changedOnDisk = false;
  _rememberPending = remember;
  // From before the read on, and whatever it finds: a file that is missing or broken now and
  // fixed later replaces the error.
  watchFile(openPath);
  render();

  try {
    auto read = [openPath] { return KickletFile::read(openPath); };
    KickletFile file = co_await inBackground(std::move(read), stop());
    // The commands are shown as soon as the file parses, without waiting for the icon lookup or
    // the store.
    _file = file;
    render();
    try {
      auto lookUp = [openPath] { return findProjectIcon(openPath); };
      const std::optional<std::string> icon = co_await inBackground(std::move(lookUp), stop());
      const HistoryEntry entry{icon, file.name(), openPath};
      if (remember) {
        auto record = [ctx = _env.store, entry] {
          rememberKicklet(ctx, entry.iconPath, entry.name, entry.path);
        };
        co_await inStore(std::move(record));
        // The entry is looked up after the store await: an existing entry is replaced where it
        // stands, and a new one goes to the front.
        if (HistoryEntry* found = historyEntry(openPath)) {
          *found = entry;
        } else {
          _history.insert(_history.begin(), entry);
        }
        _warning.reset();
      } else {
        // When the file is not being remembered, only an entry already in the history gets its
        // icon updated, and only if the icon changed; no entry is ever added here.
        const HistoryEntry* found = historyEntry(openPath);
        if (found != nullptr && found->iconPath != icon) {
          auto update = [ctx = _env.store, openPath, icon] {
            updateLaunchHistoryIcon(ctx, openPath, icon);
          };
          co_await inStore(std::move(update));
          // Looked up again: the list may have changed while the store worked.
          if (HistoryEntry* again = historyEntry(openPath)) *again = {icon, again->name, openPath};
          _warning.reset();
        }
      }
    } catch (...) {
      // A failure in the icon or history step only sets a warning; the file itself stays open.
      writeDiagnostic("Could not save .kxl to SQLite: ", describe(std::current_exception()));
      _warning = "Could not remember this .kxl file.";
    }
    // This is reached only after a successful read. After a failed read the flag stays set, so a
    // later retry from _checkDisk still remembers the file.
    _rememberPending = false;
  } catch (const FileSystemError&) {
    _error = "Could not read the .kxl file.";
    // The path tried, absolute: a relative one was taken against a folder the user may not
    // have meant.
    _errorReason = readFailureReason(std::current_exception()) + ": " + openPath;
    // An argument meant as an option: say how the program is used.
    if (_initialPath && path == *_initialPath && path.starts_with("--")) {
      *_errorReason += " · " + std::string(kUsageHint);
    }
  } catch (...) {
    _error = "Invalid .kxl file.";
    _errorReason = readFailureReason(std::current_exception());
  }
  _busy = false;
  render();
  // A disk event that arrived during the open was deferred, and it is looked at now. The returned
  // task is left running.
  if (_diskCheckPending) _checkDisk();
}

Task<> KickletPage::_createConfig(std::string path) {
  const std::string target = normalizePath(path, _env.workingDir);
  try {
    auto create = [target] { createLaunchFile(target); };
    co_await inBackground(std::move(create), stop());
  } catch (...) {
    // If creation fails, nothing is opened, and the message gives the reason.
    writeDiagnostic("Could not create .kxl: ", describe(std::current_exception()));
    _screens.showMessage("Không tạo được tệp .kxl.\n" +
                         saveFailureReason(std::current_exception()));
    co_return;
  }
  // The new file is opened and remembered, just as one picked in a chooser would be.
  Task<> opening = _openConfig(target, true);
  co_await opening;
}

namespace {

// The message bar's text for a failed save: the fixed line, then why.
std::string saveFailureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ChangedOnDiskError&) {
    // A conflict with the disk gets this fixed line and no reason, since the remedy is to reopen
    // the file.
    return "The file changed on disk. Reopen it and try again.";
  } catch (...) {
    return "Could not save the .kxl file.\n" + saveFailureReason(failure);
  }
}

// This tells the command dialog whether a failed save failed because of a ChangedOnDiskError.
bool isChangedOnDisk(const std::exception_ptr& failure) {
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
  // Busy blocks other edits and defers disk checks until the save ends.
  _busy = true;
  render();
  std::exception_ptr failure;
  try {
    // The change works on a copy of the open file off the UI thread; if it throws, _file is left
    // untouched and the page keeps showing what it showed before.
    auto write = [file = *_file, change] { return change(file); };
    KickletFile changed = co_await inBackground(std::move(write), stop());
    _file = std::move(changed);
    // The file just saved matches what is on disk, so any pending reload offer no longer applies.
    _changedOnDisk = false;
    render();
  } catch (...) {
    failure = std::current_exception();
    _screens.showMessage(saveFailureText(failure));
  }
  _busy = false;
  render();
  if (_diskCheckPending) _checkDisk();
  // The failure is returned so that _saveCommand can answer its dialog; _saveConfig ignores it.
  co_return failure;
}

Task<> KickletPage::_saveConfig(std::function<KickletFile(const KickletFile&)> change) {
  // A change asked for with no file open, or while another step is under way, is dropped without a
  // message.
  if (!_file || _busy) co_return;
  Task<std::exception_ptr> saving = saveChange(std::move(change));
  co_await saving;
}

Task<> KickletPage::_saveCommand(CommandSave save, std::function<void(SaveReply)> reply) {
  if (_busy) {
    reply({.saved = false, .message = "Đang bận, hãy thử lại."});
    co_return;
  }
  // The lambda captures reply by reference, which is valid only because it is called within this
  // coroutine's own frame, where reply lives.
  const auto refuse = [this, &reply] {
    _screens.showMessage(kCommandChangedText);
    reply({.saved = false, .message = kCommandChangedText});
  };
  // The typed text goes only into the file the dialog was opened for.
  if (!_file || _openPath != save.file) {
    refuse();
    co_return;
  }
  if (save.reloadFirst) {
    // The user's text goes onto what the disk holds now.
    const std::string path = save.file;
    try {
      auto read = [path] { return KickletFile::read(path); };
      KickletFile fresh = co_await inBackground(std::move(read), stop());
      // The state is checked again after the read: another file may have been opened, or another
      // step may have started, while the disk was read.
      if (_openPath != path || !_file) {
        refuse();
        co_return;
      }
      if (_busy) {
        reply({.saved = false, .message = "Đang bận, hãy thử lại."});
        co_return;
      }
      _file = std::move(fresh);
      _changedOnDisk = false;
      render();
    } catch (...) {
      reply({.saved = false,
             .message =
                 "Could not read the .kxl file.\n" + readFailureReason(std::current_exception())});
      co_return;
    }
  }
  std::function<KickletFile(const KickletFile&)> change;
  if (save.entry) {
    // The entry is located again at save time through its ref, because entries may have moved or
    // been removed since the dialog opened.
    const std::optional<std::size_t> at = openCommand(*save.entry);
    if (!at) {
      refuse();
      co_return;
    }
    change = [i = *at, n = save.name, c = save.command, o = save.options](const KickletFile& f) {
      return o ? f.editCommand(i, n, c, *o) : f.editCommand(i, n, c);
    };
  } else {
    change = [n = save.name, c = save.command, o = save.options](const KickletFile& f) {
      // A new command with no options given gets default CommandOptions.
      return f.addCommand(n, c, o.value_or(CommandOptions{}));
    };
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

std::optional<std::size_t> KickletPage::openCommand(const CommandRef& ref) const {
  if (!_file || _openPath != ref.file) return std::nullopt;
  return locateCommand(_file->entries(), ref);
}

Task<> KickletPage::_deleteCommand(CommandRef ref) {
  if (_busy) co_return;  // like any change asked for while another is under way
  const std::optional<std::size_t> at = openCommand(ref);
  if (!at) {
    _screens.showMessage(kCommandChangedText);
    co_return;
  }
  Task<> saving = _saveConfig([i = *at](const KickletFile& f) { return f.deleteCommand(i); });
  co_await saving;
}

Task<> KickletPage::_moveCommand(CommandRef ref, int offset) {
  if (_busy) co_return;
  const std::optional<std::size_t> at = openCommand(ref);
  if (!at) {
    _screens.showMessage(kCommandChangedText);
    co_return;
  }
  const std::size_t count = _file->entries().size();
  // Only an offset's sign counts. Example: with 5 entries, at=4 and offset=+1 gives 4+1>=5, so
  // nothing happens; at=2 and offset=-3 moves the entry to index 1.
  if ((offset < 0 && *at == 0) || (offset > 0 && *at + 1 >= count) || offset == 0) co_return;
  const std::size_t to = offset < 0 ? *at - 1 : *at + 1;
  Task<> saving = _saveConfig([i = *at, to](const KickletFile& f) { return f.moveCommand(i, to); });
  co_await saving;
}

Task<> KickletPage::_duplicateCommand(CommandRef ref) {
  if (_busy) co_return;
  const std::optional<std::size_t> at = openCommand(ref);
  if (!at) {
    _screens.showMessage(kCommandChangedText);
    co_return;
  }
  Task<> saving = _saveConfig([i = *at](const KickletFile& f) { return f.duplicateCommand(i); });
  co_await saving;
}

Task<> KickletPage::_addFromProject() {
  if (!_file || !_openPath || _busy) co_return;
  const std::string path = *_openPath;
  std::vector<FoundTask> found;
  try {
    auto scan = [folder = parentPath(path)] { return discoverProjectTasks(folder); };
    // A failed scan is only logged; found stays empty, so the user sees the "nothing found"
    // message.
    found = co_await inBackground(std::move(scan), stop());
  } catch (...) {
    writeDiagnostic("Could not scan the project: ", describe(std::current_exception()));
  }
  // If another file was opened during the scan, the result is dropped without a message.
  if (_openPath != path || !_file) co_return;
  if (found.empty()) {
    _screens.showMessage("Không tìm thấy tác vụ nào trong thư mục của dự án.");
    co_return;
  }
  std::vector<ProjectTaskChoice> choices;
  choices.reserve(found.size());
  for (const FoundTask& task : found) {
    bool present = false;
    for (const LaunchEntry& entry : _file->entries()) {
      // An entry counts as present only when both its command and its folder match, so the chooser
      // can mark tasks the file already has.
      if (entry.command == task.command && entry.options.cwd == task.cwd) present = true;
    }
    choices.push_back({task, present});
  }
  auto asked = _screens.chooseProjectTasks(choices);
  // No handle means no chooser was shown, so nothing happens.
  if (!asked) co_return;
  const std::optional<std::vector<std::size_t>> ticked = co_await asked->wait(stop());
  if (!ticked || ticked->empty()) co_return;
  // Added only to the file that was scanned, as it is now.
  if (_openPath != path || !_file) {
    _screens.showMessage(kCommandChangedText);
    co_return;
  }
  if (_busy) {
    _screens.showMessage("Đang bận, hãy thử lại.");
    co_return;
  }
  std::vector<LaunchEntry> added;
  for (const std::size_t i : *ticked) {
    // Indices outside what was found are skipped instead of trusted.
    if (i >= found.size()) continue;
    added.push_back({found[i].name, found[i].command, {.cwd = found[i].cwd}});
  }
  // All ticked tasks are added in a single save.
  Task<> saving = _saveConfig([added](const KickletFile& f) { return f.addCommands(added); });
  co_await saving;
}

Task<> KickletPage::_askAndRun(LaunchEntry entry) {
  // Callers reach this only after openCommand succeeded, so _openPath is set at this point.
  const std::string path = *_openPath;
  const std::string projectName = _file ? _file->name() : std::string();
  const std::vector<CommandQuestion>& questions = entry.options.ask;
  std::vector<std::string> initial;
  initial.reserve(questions.size());
  // Each answer starts at its default and is replaced by a remembered answer with the same var.
  // Example: default X="a" and remembered X="b" give "b"; a remembered var with no question is
  // ignored.
  for (const CommandQuestion& question : questions) initial.push_back(question.defaultValue);
  try {
    auto read = [ctx = _env.store, path, name = entry.name, line = entry.command] {
      return readCommandAnswers(ctx, path, name, line);
    };
    const EnvironmentPairs remembered = co_await inStore(std::move(read));
    for (std::size_t i = 0; i < questions.size(); ++i) {
      for (const auto& [var, answer] : remembered) {
        if (var == questions[i].var) initial[i] = answer;
      }
    }
  } catch (...) {
    // If the remembered answers cannot be read, the questions fall back to their defaults.
    writeDiagnostic("Could not read the last answers: ", describe(std::current_exception()));
  }
  auto asked = _screens.askCommandQuestions(entry.name, questions, initial);
  if (!asked) co_return;
  const std::optional<std::vector<std::string>> answers = co_await asked->wait(stop());
  // A cancelled question, or an answer count that does not match, runs nothing.
  if (!answers || answers->size() != questions.size()) co_return;
  EnvironmentPairs pairs;
  for (std::size_t i = 0; i < questions.size(); ++i)
    pairs.emplace_back(questions[i].var, (*answers)[i]);
  // Remembered whatever the run does next; not waited for, like the history's time.
  auto remember = [ctx = _env.store, path, name = entry.name, line = entry.command, pairs] {
    saveCommandAnswers(ctx, path, name, line, pairs);
  };
  // This coroutine lambda is invoked on the spot and never awaited, so saving the answers does not
  // delay the run; it catches its own failure because nothing else would.
  [](KickletPage* page, auto fn) -> Task<> {
    try {
      co_await page->inStore(std::move(fn));
    } catch (...) {
      writeDiagnostic("Could not remember the answers: ", describe(std::current_exception()));
    }
  }(this, std::move(remember));
  // The open file may have changed while the question was shown: the answers were given for
  // this command, which runs as it was asked.
  if (_openPath != path) {
    _screens.showMessage(kCommandChangedText);
    co_return;
  }
  Task<> running = _runEntry(path, projectName, std::move(entry), std::move(pairs));
  co_await running;
}

void KickletPage::runCommand(const CommandRef& ref) {
  const std::optional<std::size_t> at = openCommand(ref);
  if (!at) {
    _screens.showMessage(kCommandChangedText);
    return;
  }
  // The command is recorded for Ctrl+R before any question is asked, even if the questions are
  // later cancelled.
  _lastStarted[ref.file] = ref;
  // The entry is copied because _file may be replaced while the questions are shown.
  const LaunchEntry entry = _file->entries()[*at];
  // A key of the wrong type refuses before any question is asked.
  if (!entry.options.ask.empty() && entry.options.problems.empty()) {
    _askAndRun(entry);
    return;
  }
  _runEntry(ref.file, _file->name(), entry);
}

Task<> KickletPage::_checkDisk() {
  // The flag is cleared first; a reaction below that still cannot decide sets it again.
  _diskCheckPending = false;
  if (!_openPath) co_return;
  const std::string path = *_openPath;
  // Each look takes a new number, and only the latest look acts on what it read.
  const std::uint64_t check = ++_diskCheck;
  struct Look {
    bool gone = false;
    std::optional<std::string> text;
  };
  auto look = [path] {
    Look seen;
    try {
      seen.text = readFileBytes(path);
    } catch (const FileSystemError& e) {
      // Only ENOENT counts as a deletion. Any other read error leaves both fields unset, and the
      // check below ignores it.
      seen.gone = e.code() == ENOENT;
    }
    return seen;
  };
  const Look seen = co_await inBackground(std::move(look), stop());
  if (!seen.gone && !seen.text) co_return;  // unreadable for a moment: the next event tells
  // Another file may have been opened meanwhile, or a later look is under way.
  if (_openPath != path || check != _diskCheck) co_return;
  const DiskReaction reaction =
      reactToDisk(seen.gone ? DiskEvent::deleted : DiskEvent::changed,
                  {.fileOpen = true,
                   .busy = _busy,
                   .editing = _screens.editing(),
                   .sameTextOnDisk = _file && seen.text && *seen.text == _file->text(),
                   .errorShown = !_file});
  switch (reaction) {
    case DiskReaction::ignore:
      co_return;
    case DiskReaction::later:
      _diskCheckPending = true;
      co_return;
    case DiskReaction::offerReload:
      _changedOnDisk = true;
      render();
      co_return;
    case DiskReaction::showDeleted:
      // Still watched: a file put back (a checkout, a stash) opens again.
      _file.reset();
      _changedOnDisk = false;
      _error = "Could not read the .kxl file.";
      _errorReason = "Tệp đã bị xóa hoặc chuyển đi nơi khác";
      render();
      co_return;
    case DiskReaction::reload:
    // Both of these go on to parse the bytes already read, so what gets parsed is the same text
    // that was compared.
    case DiskReaction::retry:
      break;
  }
  try {
    auto parse = [path, text = *seen.text] { return KickletFilePrivate::_parse(path, text); };
    KickletFile fresh = co_await inBackground(std::move(parse), stop());
    if (_openPath != path || check != _diskCheck) co_return;
    // If a step started during the parse, the result is not used; the check is marked pending to
    // run again later.
    if (_busy) {
      _diskCheckPending = true;
      co_return;
    }
    if (reaction == DiskReaction::retry) {
      // Valid again: it opens as it first would have, icon and history included.
      Task<> opening = _openConfig(path, _rememberPending);
      co_await opening;
      co_return;
    }
    _file = std::move(fresh);
    _changedOnDisk = false;
  } catch (...) {
    // A parse failure is shown only if this is still the latest look and nothing is busy;
    // otherwise it is discarded.
    if (_openPath != path || check != _diskCheck || _busy) co_return;
    _file.reset();
    _changedOnDisk = false;
    _error = "Invalid .kxl file.";
    _errorReason = readFailureReason(std::current_exception());
  }
  render();
}

Task<> KickletPage::_openConfigFolder(std::string path) {
  try {
    auto open = [folder = parentPath(path)] {
      struct stat info;
      // The folder is checked first, so a missing folder reports a FileSystemError instead of
      // whatever xdg-open prints.
      if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw FileSystemError("Folder does not exist", folder);
      }
      const ProcessResult result = runProcess({.program = "xdg-open", .args = {folder}});
      // A non-zero exit from xdg-open becomes a ProcessError that carries its decoded standard
      // error.
      if (result.exitCode != 0)
        throw ProcessError(decodeUtf8Lossy(result.err), "xdg-open", {folder});
    };
    co_await inBackground(std::move(open), stop());
  } catch (...) {
    writeDiagnostic("Could not open config folder: ", describe(std::current_exception()));
    _screens.showMessage("Could not open the .kxl folder.");
  }
}

void KickletPage::stopWatching() {
  // The timer is stopped so that a debounced check cannot fire after the watch is gone.
  _diskTimer.stop();
  _watchedPath.clear();
  if (_monitor == nullptr) return;
  // The handler is disconnected before the cancel, so no event can arrive carrying this page
  // pointer afterwards.
  g_signal_handlers_disconnect_by_data(_monitor, this);
  g_file_monitor_cancel(_monitor);
  g_object_unref(_monitor);
  _monitor = nullptr;
}

void KickletPage::watchFile(const std::string& path) {
  // A path that is already watched keeps its monitor, so events are not lost while it would be
  // recreated.
  if (_monitor != nullptr && _watchedPath == path) return;
  stopWatching();
  // The real file: a symbolic link's target is what other programs rewrite. A file monitor
  // watches the name in its folder, so it goes on through a delete and a new file, and
  // through another file renamed over it.
  g_autofree char* real = realpath(path.c_str(), nullptr);
  // realpath fails on a missing file, and then the path is watched as given.
  g_autoptr(GFile) file = g_file_new_for_path(real != nullptr ? real : path.c_str());
  _monitor = g_file_monitor_file(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
  // If no monitor is created, _watchedPath stays empty, so the next call tries again.
  if (_monitor == nullptr) return;
  _watchedPath = path;
  // The unary + turns the captureless lambda into a plain function pointer for G_CALLBACK.
  auto changed = +[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer self) {
    auto* page = static_cast<KickletPage*>(self);
    // Writers come in bursts (truncate, write, rename): one look once they are done. A change
    // of mode counts too: a file shown as unreadable may be readable now.
    try {
      page->_diskTimer.once(std::chrono::milliseconds(150), [page] { page->_checkDisk(); });
    } catch (...) {
      writeDiagnostic("Could not watch .kxl: ", describe(std::current_exception()));
    }
  };
  g_signal_connect(_monitor, "changed", G_CALLBACK(changed), this);
}

}  // namespace kicklet
