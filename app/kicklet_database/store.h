#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kicklet_database/app_setting.h"
#include "kicklet_database/history_entry.h"
#include "kicklet_database/run_record.h"
#include "support/errors.h"

namespace kicklet {

// A failure reported by SQLite: message() is SQLite's own text, code() its extended result
// code, and what() adds the database file it concerns.
class DatabaseError : public Error {
 public:
  DatabaseError(const std::string& message, int code, const std::string& path)
      : Error(message, path.empty() ? message : message + ": " + path), _code(code) {}
  int code() const { return _code; }

 private:
  int _code;
};

// How long an operation waits for a lock that another connection holds before it fails as
// busy. The wait tries again after each pause until `timeout` has passed on `clock`; tests
// give a clock that only their pause moves on, so a wait takes no real time and ends after a
// known number of tries.
struct LockWait {
  std::chrono::milliseconds timeout{5000};
  std::function<std::chrono::steady_clock::time_point()> clock;  // none: the steady clock
  std::function<void(int tries)> pause;                          // none: one millisecond
};

// Where the store lives, what "now" is and how much it keeps; taken from the process by
// default so that tests can point it elsewhere.
struct StoreContext {
  std::optional<std::string> xdgDataHome;  // unset or empty: not used
  std::optional<std::string> home;
  std::function<std::int64_t()> nowMicros;  // wall clock in microseconds since the epoch
  LockWait lockWait;
  // The kept runs' output across all launch files, at most; the oldest runs go first.
  std::uint64_t keptRunBytes = kKeptRunBytesInAll;

  static StoreContext fromProcess();
};

// "<data dir>/Kicklet/kicklets.sqlite3". Throws StateError "Application data directory is
// unavailable." when neither variable is usable.
std::string databasePath(const StoreContext& context);

// Each operation opens its own connection, runs the schema step, its statement, and closes.
// They block; failures are thrown: StateError without a data directory, FileSystemError when
// the store folder cannot be made, DatabaseError from SQLite, FormatError for a history row
// whose values have the wrong type.
//
// The store holds command output, so it is the user's alone: its folder is made 0700 and its
// file 0600 (SQLite gives its journal files the file's mode), and on every opening a folder or
// file of the user's that others may read is tightened. What belongs to another user is left
// as it is.
std::vector<HistoryEntry> readLaunchHistory(const StoreContext& context);
void rememberKicklet(const StoreContext& context, const std::optional<std::string>& iconPath,
                     const std::string& name, const std::string& path);
void refreshLaunchHistoryTime(const StoreContext& context, const std::string& path);
void updateLaunchHistoryIcon(const StoreContext& context, const std::string& path,
                             const std::optional<std::string>& iconPath);
// Also drops the kept runs of that launch file.
void deleteLaunchHistory(const StoreContext& context, const std::string& path);

std::vector<AppSetting> readAppSettings(const StoreContext& context);
void saveAppSetting(const StoreContext& context, AppSetting setting, bool enabled);

// Stores a finished run (its id is ignored; an output longer than kKeptRunOutputBytes, or than
// context.keptRunBytes, keeps its end, and the bytes cut count as dropped), then drops the file's
// oldest runs beyond kKeptRunsPerProject and the oldest runs of all files beyond
// context.keptRunBytes of output, in one transaction. Returns the new run's id, or none when that
// pruning dropped the new run itself (it started before the runs kept).
std::optional<std::int64_t> addRunRecord(const StoreContext& context, const RunRecord& record);
// The file's kept runs, newest first, without their output (its size is given).
std::vector<RunRecord> readRunRecords(const StoreContext& context, const std::string& path);
// A kept run's output; none when the run is no longer kept.
std::optional<std::string> readRunOutput(const StoreContext& context, std::int64_t id);

// The last answers to the questions of the command `name` with `commandLine` of the launch file
// `path`, as (variable, answer) in the order saved; saving replaces them all at once.
std::vector<std::pair<std::string, std::string>> readCommandAnswers(const StoreContext& context,
                                                                    const std::string& path,
                                                                    const std::string& name,
                                                                    const std::string& commandLine);
void saveCommandAnswers(const StoreContext& context, const std::string& path,
                        const std::string& name, const std::string& commandLine,
                        const std::vector<std::pair<std::string, std::string>>& answers);

}  // namespace kicklet
