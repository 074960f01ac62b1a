#pragma once

// The store's SQL, in one place: the store runs it, and the store benchmark runs the same
// statements on bare SQLite to compare.

namespace kicklet::statements {

inline constexpr const char* kCreateKicklets =
    "CREATE TABLE IF NOT EXISTS kicklets (\n"
    "  path TEXT NOT NULL PRIMARY KEY,\n"
    "  name TEXT NOT NULL,\n"
    "  open_order INTEGER NOT NULL DEFAULT 0,\n"
    "  last_opened_at INTEGER,\n"
    "  icon_path TEXT\n"
    ")";

// Columns that older files may lack, in the order they are added.
constexpr std::pair<std::string_view, const char*> kAddedColumns[] = {
    {"open_order", "ALTER TABLE kicklets ADD COLUMN open_order INTEGER NOT NULL DEFAULT 0"},
    {"last_opened_at", "ALTER TABLE kicklets ADD COLUMN last_opened_at INTEGER"},
    {"icon_path", "ALTER TABLE kicklets ADD COLUMN icon_path TEXT"},
};

inline constexpr const char* kCreateAppSettings =
    "CREATE TABLE IF NOT EXISTS app_settings (\n"
    "  name TEXT NOT NULL PRIMARY KEY,\n"
    "  value INTEGER NOT NULL\n"
    ")";

inline constexpr const char* kReadHistory =
    "SELECT name, path, icon_path FROM kicklets\n"
    "ORDER BY last_opened_at DESC, open_order DESC, rowid DESC";

inline constexpr const char* kRemember =
    "INSERT INTO kicklets (path, name, icon_path, last_opened_at, open_order)\n"
    "VALUES (?, ?, ?, ?, (SELECT COALESCE(MAX(open_order), 0) + 1 FROM kicklets))\n"
    "ON CONFLICT(path) DO UPDATE SET\n"
    "name = excluded.name,\n"
    "icon_path = excluded.icon_path,\n"
    "last_opened_at = excluded.last_opened_at,\n"
    "open_order = excluded.open_order";

inline constexpr const char* kRefreshTime =
    "UPDATE kicklets\n"
    "SET last_opened_at = ?,\n"
    "open_order = (SELECT COALESCE(MAX(open_order), 0) + 1 FROM kicklets)\n"
    "WHERE path = ?";

inline constexpr const char* kUpdateIcon = "UPDATE kicklets SET icon_path = ? WHERE path = ?";
inline constexpr const char* kDeleteHistory = "DELETE FROM kicklets WHERE path = ?";
inline constexpr const char* kReadSettings = "SELECT name FROM app_settings WHERE value = 1";
inline constexpr const char* kSaveSetting =
    "INSERT INTO app_settings (name, value) VALUES (?, ?)\n"
    "ON CONFLICT(name) DO UPDATE SET value = excluded.value";

// Finished runs, beside the tables above: older builds never look at it, and a file they made
// gains it on the next open.
inline constexpr const char* kCreateRunRecords =
    "CREATE TABLE IF NOT EXISTS run_records (\n"
    "  id INTEGER PRIMARY KEY,\n"
    "  kicklet_path TEXT NOT NULL,\n"
    "  command_name TEXT,\n"
    "  command_line TEXT NOT NULL,\n"
    "  started_at INTEGER NOT NULL,\n"
    "  duration_ms INTEGER NOT NULL,\n"
    "  outcome TEXT NOT NULL,\n"
    "  exit_code INTEGER NOT NULL,\n"
    "  output BLOB NOT NULL,\n"
    "  dropped_bytes INTEGER NOT NULL DEFAULT 0\n"
    ")";
// Columns that older run tables may lack.
constexpr std::pair<std::string_view, const char*> kAddedRunRecordColumns[] = {
    {"dropped_bytes",
     "ALTER TABLE run_records ADD COLUMN dropped_bytes INTEGER NOT NULL DEFAULT 0"},
};
inline constexpr const char* kCreateRunRecordsIndex =
    "CREATE INDEX IF NOT EXISTS run_records_by_file ON run_records (kicklet_path, started_at)";

inline constexpr const char* kAddRunRecord =
    "INSERT INTO run_records (kicklet_path, command_name, command_line, started_at, duration_ms,\n"
    "outcome, exit_code, output, dropped_bytes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Keeps the newest ?2 runs of the file ?1.
inline constexpr const char* kPruneRunRecords =
    "DELETE FROM run_records WHERE kicklet_path = ?1 AND id NOT IN (\n"
    "SELECT id FROM run_records WHERE kicklet_path = ?1\n"
    "ORDER BY started_at DESC, id DESC LIMIT ?2)";
// Every kept run, newest first, with the size of its output: the store keeps the newest runs
// whose output fits into its cap and drops the rest with kDropRunsFrom.
inline constexpr const char* kListRunSizes =
    "SELECT id, started_at, length(output) FROM run_records ORDER BY started_at DESC, id DESC";
// Drops the run (?1 its start, ?2 its id) and every run older than it in the order above.
inline constexpr const char* kDropRunsFrom =
    "DELETE FROM run_records WHERE started_at < ?1 OR (started_at = ?1 AND id <= ?2)";
inline constexpr const char* kRunRecordKept = "SELECT 1 FROM run_records WHERE id = ?";
inline constexpr const char* kDeleteRunRecordsOfFile =
    "DELETE FROM run_records WHERE kicklet_path = ?";
inline constexpr const char* kReadRunRecords =
    "SELECT id, command_name, command_line, started_at, duration_ms, outcome, exit_code,\n"
    "length(output), dropped_bytes FROM run_records WHERE kicklet_path = ?\n"
    "ORDER BY started_at DESC, id DESC";
inline constexpr const char* kReadRunOutput = "SELECT output FROM run_records WHERE id = ?";

// The last answers given to a command's questions, by launch file, command (name and line) and
// variable; beside the tables above, like the run records.
inline constexpr const char* kCreateCommandAnswers =
    "CREATE TABLE IF NOT EXISTS command_answers (\n"
    "  kicklet_path TEXT NOT NULL,\n"
    "  command_name TEXT NOT NULL,\n"
    "  command_line TEXT NOT NULL,\n"
    "  var TEXT NOT NULL,\n"
    "  answer TEXT NOT NULL,\n"
    "  PRIMARY KEY (kicklet_path, command_name, command_line, var)\n"
    ")";
inline constexpr const char* kReadCommandAnswers =
    "SELECT var, answer FROM command_answers\n"
    "WHERE kicklet_path = ? AND command_name = ? AND command_line = ? ORDER BY rowid";
inline constexpr const char* kDeleteCommandAnswers =
    "DELETE FROM command_answers WHERE kicklet_path = ? AND command_name = ? AND command_line = ?";
inline constexpr const char* kAddCommandAnswer =
    "INSERT INTO command_answers (kicklet_path, command_name, command_line, var, answer)\n"
    "VALUES (?, ?, ?, ?, ?)";
inline constexpr const char* kDeleteCommandAnswersOfFile =
    "DELETE FROM command_answers WHERE kicklet_path = ?";

}  // namespace kicklet::statements
