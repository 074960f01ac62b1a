#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "git_check/git_status.h"
#include "kicklet_database/app_setting.h"
#include "kicklet_database/history_entry.h"
#include "kicklet_file/launch_entry.h"
#include "linux_install/update_offer.h"
#include "support/main_loop.h"

namespace kicklet {

// Everything the main view shows and every action it can start, handed in by the page on
// every render. The view keeps nothing else.
struct KickletViewInputs {
  std::optional<std::string> title;
  std::vector<HistoryEntry> history;
  std::vector<LaunchEntry> commands;
  std::optional<std::string> configPath;
  std::optional<std::string> errorText;
  std::optional<std::string> warningText;
  bool loading = true;
  std::set<AppSetting> enabledSettings;
  std::function<void(AppSetting, bool)> onSettingChanged;
  std::function<void()> onGitPull;
  std::function<void()> onGitPush;
  std::function<void(const std::string&)> onOpenConfigFolder;
  std::function<void(const std::string&)> onRemoveHistory;
  std::function<void(const std::string&, bool)> onOpenConfig;
  std::function<void(const std::string&)> onRunCommand;
  std::function<void(const std::string&, const std::string&)> onAddCommand;
  std::function<void(std::size_t)> onDeleteCommand;
  std::function<void(std::size_t, const std::string&, const std::string&)> onEditCommand;
  std::function<void()> onCheckAllGit;
  bool checkingAllGit = false;
  std::optional<std::string> gitCheckingPath;
  std::map<std::string, GitStatus> gitStatuses;
  std::optional<UpdateOffer> updateOffer;
  bool updateInProgress = false;
  // Completes when the page's update flow returns (the information page waits for it).
  std::function<Task<>(UpdateOffer)> onInstallUpdate;
};

}  // namespace kicklet
