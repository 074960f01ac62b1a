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
  auto trimmed = [](std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
      line.pop_back();
    return line;
  };
  std::string last;
  std::string line;
  // Finished lines come in runs of one style, each line's last run ending with its line feed.
  for (const StyledText& piece : terminal.takeFinished()) {
    line += piece.text;
    if (line.empty() || line.back() != '\n') continue;
    if (std::string done = trimmed(std::move(line)); !done.empty()) last = std::move(done);
    line.clear();
  }
  line.clear();
  for (const StyledText& piece : terminal.currentLine()) line += piece.text;
  if (std::string current = trimmed(std::move(line)); !current.empty()) last = std::move(current);
  return last;
}

}  // namespace kicklet
