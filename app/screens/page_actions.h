#pragma once

// What the user can ask of the main page, one call per action. No GTK: the controller
// implements it and runs without a display.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kicklet_database/app_setting.h"
#include "kicklet_file/launch_entry.h"
#include "linux_install/update_offer.h"
#include "support/main_loop.h"

namespace kicklet {

// Each call starts the operation on the UI thread and returns at once; the page renders what
// follows. Entries are named as the row, question or dialog saw them: the page acts on that
// entry wherever it is now, or refuses.
class PageActions {
 public:
  // A save from the command dialog, which stays open until the reply.
  struct CommandSave {
    std::string file;                 // the launch file the dialog opened for
    std::optional<CommandRef> entry;  // the entry edited; none: add
    std::string name;
    std::string command;
    bool reloadFirst = false;  // read the file again first (offered after it changed on disk)
    // The dialog's "Nâng cao" keys; none: the entry's optional keys stay as they are.
    std::optional<CommandOptions> options;
  };
  struct SaveReply {
    bool saved = false;
    std::string message;         // the failure and its reason, on two lines
    bool changedOnDisk = false;  // then the dialog offers to reload and apply again
  };

  virtual ~PageActions() = default;
  // `remember`: a file chosen or dropped, kept at the top of the history.
  virtual void openLaunchFile(const std::string& path, bool remember) = 0;
  // Writes a new launch file at the chosen path and opens it.
  virtual void createNewLaunchFile(const std::string& path) = 0;
  virtual void openContainingFolder(const std::string& path) = 0;
  virtual void removeFromHistory(const std::string& path) = 0;
  // Runs the entry as the row or its question saw it; its name goes into the run's record.
  virtual void runCommand(const CommandRef& entry) = 0;
  virtual void saveCommand(CommandSave save, std::function<void(SaveReply)> reply) = 0;
  virtual void deleteCommand(const CommandRef& entry) = 0;
  // One place up (-1) or down (+1); at either end of the list nothing changes.
  virtual void moveCommand(const CommandRef& entry, int offset) = 0;
  // A copy right after it, named "<name> (bản sao)".
  virtual void duplicateCommand(const CommandRef& entry) = 0;
  // "Thêm từ dự án…": offers the tasks found in the open file's folder and adds those ticked.
  virtual void addFromProject() = 0;
  virtual void checkAllGit() = 0;
  virtual void gitPull() = 0;
  virtual void gitPush() = 0;
  virtual void changeSetting(AppSetting setting, bool enabled) = 0;
  // The runs panel's buttons, for the run the entry shows (by its number); a run that is no
  // longer there is left alone.
  virtual void stopRun(std::uint64_t run) { (void)run; }
  // "Chạy lại": runs what the entry ran, in its folder, under its name.
  virtual void runAgain(std::uint64_t run) { (void)run; }
  // "Đóng" (×): a finished entry leaves the panel.
  virtual void dismissRun(std::uint64_t run) { (void)run; }
  // Ctrl+R: the last command started from the open file, found there again.
  virtual void runLastCommand() {}
  // The window is asked to close: true when it may close now. With runs still live, the
  // page asks first and closes the window itself once the user agreed and every run is gone.
  virtual bool closeRequested() { return true; }
  // Completes when the update flow returns (the information page waits for it).
  virtual Task<> installUpdate(UpdateOffer offer) = 0;
  // Asks, then removes the home-folder install; the process ends once it is gone.
  virtual void uninstallApp() = 0;
};

}  // namespace kicklet
