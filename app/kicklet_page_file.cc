#include <sys/stat.h>

#include "kicklet_page.h"
#include "support/diagnostics.h"
#include "support/errors.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/utf8.h"

namespace kicklet {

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
  render();

  try {
    auto read = [openPath] { return KickletFile::read(openPath); };
    KickletFile file = co_await inBackground(std::move(read), stop());
    _file = file;
    render();
    try {
      auto lookUp = [openPath] { return findProjectIcon(openPath); };
      const std::optional<std::string> icon = co_await inBackground(std::move(lookUp), stop());
      const HistoryEntry entry{icon, file.name(), openPath};
      if (remember) {
        auto record = [ctx = env_.store, entry] {
          rememberKicklet(ctx, entry.iconPath, entry.name, entry.path);
        };
        co_await inStore(std::move(record));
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
  } catch (...) {
    _error = "Invalid .kxl file.";
  }
  _busy = false;
  render();
}

Task<> KickletPage::_saveConfig(std::function<KickletFile(const KickletFile&)> change) {
  if (!_file || _busy) co_return;
  _busy = true;
  render();
  try {
    auto write = [file = *_file, change] { return change(file); };
    KickletFile changed = co_await inBackground(std::move(write), stop());
    _file = std::move(changed);
    render();
  } catch (const ChangedOnDiskError&) {
    screens_.showMessage("The file changed on disk. Reopen it and try again.");
  } catch (...) {
    screens_.showMessage("Could not save the .kxl file.");
  }
  _busy = false;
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
    screens_.showMessage("Could not open the .kxl folder.");
  }
}

}  // namespace kicklet
