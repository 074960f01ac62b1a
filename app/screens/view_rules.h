#pragma once

// The main view's decisions, apart from the widgets that show them.

#include <optional>
#include <string>
#include <vector>

#include "screens/view_inputs.h"

namespace kicklet {

// The application asset a command row shows, by the command line's prefix.
std::optional<std::string> commandIconAsset(const std::string& commandLine);

struct GitIndicator {
  enum class Kind { none, checking, error, clean, badges };
  Kind kind = Kind::none;
  std::string tooltip;                 // checking, error, clean
  std::optional<int> changes;          // badges: local changes when > 0
  std::optional<int> incomingFiles;    // badges: files waiting upstream
  std::optional<int> outgoingCommits;  // badges: commits not pushed yet
  std::string changesTooltip;
  std::string incomingTooltip;
  std::string outgoingTooltip;
  std::string divergedNote;  // ahead and behind: said in the row's tooltip
  bool operator==(const GitIndicator&) const = default;
};

GitIndicator gitIndicatorFor(const std::string& path, const KickletViewInputs& inputs);

// The text a badge shows for a count: the count itself up to kBadgeMaxShown, above it
// "99+"; outgoing commits get an up arrow in front.
inline constexpr int kBadgeMaxShown = 99;
std::string badgeText(int count, bool outgoing = false);

// A history row's tooltip: its path, and what the indicator has to add to it.
std::string historyRowTooltip(const std::string& path, const GitIndicator& indicator);

// What the command pane shows, by the first case that applies.
enum class CommandPane { loading, error, noFile, noCommands, list };
CommandPane commandPaneFor(const KickletViewInputs& inputs);

struct ToolbarState {
  bool gitShown;
  bool checkAllEnabled;
  bool openFolderEnabled;
  bool gitPullPushEnabled;
  bool addEnabled;
  bool operator==(const ToolbarState&) const = default;
};
ToolbarState toolbarStateFor(const KickletViewInputs& inputs);

std::string updateStripText(const KickletViewInputs& inputs);

// The commands the filter field lets through, as indices into `commands`: those whose name or
// command line holds every word of the query, letter case aside. A blank query keeps all.
std::vector<std::size_t> filterCommands(const std::vector<LaunchEntry>& commands,
                                        const std::string& query);

// The window's title: "Kicklet", after the open project's name when there is one, so several
// windows can be told apart in the task switcher.
std::string windowTitleFor(const KickletViewInputs& inputs);

}  // namespace kicklet
