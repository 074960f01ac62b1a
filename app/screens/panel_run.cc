#include "screens/panel_run.h"

#include "support/terminal_text.h"

namespace kicklet {

std::string panelRunState(const PanelRun& run) {
  if (run.live) return "đang chạy";
  switch (run.outcome) {
    case RunRecord::Outcome::stopped:
      return "đã dừng";
    case RunRecord::Outcome::notStarted:
      return "không khởi chạy được";
    case RunRecord::Outcome::exited:
      break;
  }
  return (run.exitCode == 0 ? "xong, mã " : "lỗi, mã ") + std::to_string(run.exitCode);
}

std::string lastOutputLine(std::string_view text) {
  // Only the end matters: a few lines' worth, cut at a line feed so no sequence is split.
  constexpr std::size_t kLookBack = 4096;
  if (text.size() > kLookBack) {
    text.remove_prefix(text.size() - kLookBack);
    const std::size_t feed = text.find('\n');
    if (feed != std::string_view::npos) text.remove_prefix(feed + 1);
  }
  TerminalText terminal;
  terminal.feed(text);
  // What a terminal would show, as plain lines; the last one with something on it.
  std::string shown;
  for (const StyledText& piece : terminal.takeFinished()) shown += piece.text;
  for (const StyledText& piece : terminal.currentLine()) shown += piece.text;
  std::string_view rest = shown;
  while (!rest.empty()) {
    const std::size_t feed = rest.rfind('\n');
    std::string_view line = feed == std::string_view::npos ? rest : rest.substr(feed + 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    if (!line.empty()) return std::string(line);
    if (feed == std::string_view::npos) break;
    rest = rest.substr(0, feed);
  }
  return {};
}

}  // namespace kicklet
