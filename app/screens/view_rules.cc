#include "screens/view_rules.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "support/utf8.h"

namespace kicklet {

std::optional<std::string> commandIconAsset(const std::string& commandLine) {
  // Only ASCII prefixes are compared, so ASCII lower-casing is enough.
  std::string head = trimLeadingWhiteSpace(commandLine).substr(0, 6);
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (head.rfind("gradle", 0) == 0) return "assets/gradle.png";
  if (head.rfind("pwsh", 0) == 0) return "assets/terminal.png";
  return std::nullopt;
}

GitIndicator gitIndicatorFor(const std::string& path, const KickletViewInputs& inputs) {
  GitIndicator indicator;
  if (inputs.gitCheckingPath && *inputs.gitCheckingPath == path) {
    indicator.kind = GitIndicator::Kind::checking;
    indicator.tooltip = "Đang kiểm tra Git";
    return indicator;
  }
  const auto found = inputs.gitStatuses.find(path);
  if (found == inputs.gitStatuses.end()) return indicator;
  const GitStatus& status = found->second;
  if (status.error) {
    indicator.kind = GitIndicator::Kind::error;
    indicator.tooltip = *status.error;
    return indicator;
  }
  if (status.changes == 0 && !status.incomingFiles && !status.outgoingCommits) {
    indicator.kind = GitIndicator::Kind::clean;
    indicator.tooltip = "Không có thay đổi";
    return indicator;
  }
  indicator.kind = GitIndicator::Kind::badges;
  if (status.changes > 0) {
    indicator.changes = status.changes;
    indicator.changesTooltip = std::to_string(status.changes) + " mục thay đổi cục bộ";
  }
  if (status.incomingFiles) {
    indicator.incomingFiles = status.incomingFiles;
    indicator.incomingTooltip =
        "Cần pull · " + std::to_string(*status.incomingFiles) + " tệp thay đổi từ remote";
  }
  if (status.outgoingCommits) {
    indicator.outgoingCommits = status.outgoingCommits;
    indicator.outgoingTooltip = std::to_string(*status.outgoingCommits) + " commit chưa push";
  }
  // Files come in only when the branch is behind, so with commits going out it has diverged.
  if (status.outgoingCommits && status.incomingFiles) {
    indicator.divergedNote = "Nhánh đã tách: " + indicator.outgoingTooltip + ", " +
                             std::to_string(*status.incomingFiles) + " tệp thay đổi từ remote.";
  }
  return indicator;
}

std::string badgeText(int count, bool outgoing) {
  // Three badges of larger numbers would not fit the 200-wide side list; the tooltip keeps
  // the exact count.
  return (outgoing ? "↑" : "") +
         (count > kBadgeMaxShown ? std::to_string(kBadgeMaxShown) + "+" : std::to_string(count));
}

std::string historyRowTooltip(const std::string& path, const GitIndicator& indicator) {
  if (indicator.divergedNote.empty()) return path;
  return path + "\n" + indicator.divergedNote;
}

CommandPane commandPaneFor(const KickletViewInputs& inputs) {
  if (inputs.loading) return CommandPane::loading;
  if (inputs.errorText) return CommandPane::error;
  if (!inputs.configPath) return CommandPane::noFile;
  if (inputs.commands.empty()) return CommandPane::noCommands;
  return CommandPane::list;
}

ToolbarState toolbarStateFor(const KickletViewInputs& inputs) {
  const bool git = inputs.enabledSettings.count(AppSetting::gitSupport) > 0;
  const bool fileActions = !inputs.loading && inputs.configPath.has_value();
  return {
      .gitShown = git,
      .checkAllEnabled = !inputs.checkingAllGit && !inputs.loading && !inputs.history.empty(),
      .openFolderEnabled = fileActions,
      .gitPullPushEnabled = fileActions,
      .addEnabled = fileActions && !inputs.errorText,
  };
}

std::string updateStripText(const KickletViewInputs& inputs) {
  if (inputs.updateInProgress) return "Đang tải bản cập nhật…";
  return "Có bản cập nhật " + (inputs.updateOffer ? inputs.updateOffer->label : std::string());
}

namespace {

// Case-folded and composed, so "Ệ" finds "ệ" whichever way either was typed. GLib only, no GTK.
std::string fold(const std::string& text) {
  g_autofree char* normalized = g_utf8_normalize(text.c_str(), -1, G_NORMALIZE_DEFAULT_COMPOSE);
  if (normalized == nullptr) return text;
  g_autofree char* folded = g_utf8_casefold(normalized, -1);
  return folded;
}

}  // namespace

std::vector<std::size_t> filterCommands(const std::vector<LaunchEntry>& commands,
                                        const std::string& query) {
  std::vector<std::string> words;
  const std::string folded = fold(query);
  std::size_t start = 0;
  while (start < folded.size()) {
    const std::size_t end = folded.find_first_of(" \t\n", start);
    const std::size_t stop = end == std::string::npos ? folded.size() : end;
    if (stop > start) words.push_back(folded.substr(start, stop - start));
    start = stop + 1;
  }
  std::vector<std::size_t> kept;
  kept.reserve(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (words.empty()) {
      kept.push_back(i);
      continue;
    }
    const std::string text = fold(commands[i].name) + "\n" + fold(commands[i].command);
    if (std::all_of(words.begin(), words.end(),
                    [&](const std::string& w) { return text.find(w) != std::string::npos; })) {
      kept.push_back(i);
    }
  }
  return kept;
}

std::string windowTitleFor(const KickletViewInputs& inputs) {
  // A plain hyphen: a Latin-1 title goes to X as it is, while one outside Latin-1 (a dash)
  // makes Xlib load its locale tables, time and memory every start would pay.
  return inputs.title ? *inputs.title + " - Kicklet" : "Kicklet";
}

}  // namespace kicklet
