#pragma once

// The main view's decisions, apart from the widgets that show them.

#include <optional>
#include <string>

#include "screens/view_inputs.h"

namespace kicklet {

// The application asset a command row shows, by the command line's prefix.
std::optional<std::string> commandIconAsset(const std::string& commandLine);

struct GitIndicator {
  enum class Kind { none, checking, error, clean, badges };
  Kind kind = Kind::none;
  std::string tooltip;                     // checking, error, clean
  std::optional<int> changes;              // badges: local changes when > 0
  std::optional<int> incomingFiles;        // badges: files waiting upstream
  std::string changesTooltip;
  std::string incomingTooltip;
  bool operator==(const GitIndicator&) const = default;
};

GitIndicator gitIndicatorFor(const std::string& path, const KickletViewInputs& inputs);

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

}  // namespace kicklet
