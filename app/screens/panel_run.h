#pragma once

// One run as the runs panel shows it. No GTK: the page hands these in on every change.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kicklet_database/run_record.h"
#include "support/output_tail.h"

namespace kicklet {

struct PanelRun {
  std::uint64_t id = 0;  // the page's number for the run, never reused
  std::string commandName;
  std::string projectName;
  std::string linkFolder;  // the launch file's folder: file references there are links
  std::shared_ptr<const OutputTail> output;
  // When it started, on the steady clock the panel counts the elapsed time with.
  std::chrono::steady_clock::time_point startedAt;
  bool live = true;
  // Once it has ended:
  RunRecord::Outcome outcome = RunRecord::Outcome::exited;
  int exitCode = 0;
  std::chrono::milliseconds duration{0};
  std::optional<std::int64_t> recordId;  // its kept record, once stored
};

// What the user answers when a command that still runs is started again.
enum class SameCommandAnswer { cancel, restart, another };

// "đang chạy", "xong, mã 0", "lỗi, mã 3", "đã dừng": a run's state in words, as its entry's
// accessible name holds it.
std::string panelRunState(const PanelRun& run);

// The last non-empty line of `text` with its terminal control sequences taken out.
std::string lastOutputLine(std::string_view text);

inline constexpr std::size_t kMaxLiveRuns = 16;
inline constexpr std::size_t kMaxFinishedPanelRuns = 10;

}  // namespace kicklet
