#include "kicklet_database/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "kicklet_database/statements.h"

namespace kicklet {
namespace {

using namespace statements;

// Busy handler: tries again after each pause until the time-out has passed since the first
// try. The default pause is a millisecond, not SQLite's own back-off to 100 ms: while other
// processes keep using the file, a waiter that sleeps that long seldom finds the lock free and
// starves into a failure although the lock changes hands every few milliseconds.
struct BusyWait {
  LockWait settings;
  std::chrono::steady_clock::time_point since;
};
int waitWhileBusy(void* state, int tries) noexcept {
  auto* wait = static_cast<BusyWait*>(state);
  try {
    const auto now =
        wait->settings.clock ? wait->settings.clock() : std::chrono::steady_clock::now();
    if (tries == 0) wait->since = now;
    if (now - wait->since >= wait->settings.timeout) return 0;
    if (wait->settings.pause) {
      wait->settings.pause(tries);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 1;
  } catch (...) {
    return 0;  // a failing clock or pause ends the wait: the statement fails as busy
  }
}

struct ConnectionCloser {
  // close_v2 also rolls back a transaction left open by a failed step.
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// One open connection to the store file; closed when it goes out of scope, whether the
// operation succeeded or threw.
class Connection {
 public:
  explicit Connection(std::string path) : _path(std::move(path)) {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(_path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    _db.reset(raw);
    if (!_db) throw DatabaseError(sqlite3_errstr(rc), rc, _path);
    sqlite3_extended_result_codes(_db.get(), 1);
    if (rc != SQLITE_OK) fail();
  }

  // Waits for locks held by other connections as `wait` says, for the life of this one.
  void waitForLocks(const LockWait& wait) {
    _busy->settings = wait;
    sqlite3_busy_handler(_db.get(), waitWhileBusy, _busy.get());
  }

  [[noreturn]] void fail() const {
    throw DatabaseError(sqlite3_errmsg(_db.get()), sqlite3_extended_errcode(_db.get()), _path);
  }

  Statement prepare(const char* sql) const {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(_db.get(), sql, -1, &raw, nullptr);
    Statement statement(raw);
    if (rc != SQLITE_OK) fail();
    return statement;
  }

  // True while the statement yields a row, false once it is done.
  bool step(sqlite3_stmt* statement) const {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail();
  }

  // Runs a statement to its end, ignoring any rows it yields.
  void run(sqlite3_stmt* statement) const {
    while (step(statement)) {
    }
  }
  void execute(const char* sql) const { run(prepare(sql).get()); }
  sqlite3* handle() const { return _db.get(); }

  void bind(sqlite3_stmt* statement, int index, const std::string& text) const {
    // The bound strings outlive the statement's execution, so SQLite need not copy them.
    check(sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC,
                              SQLITE_UTF8));
  }
  void bind(sqlite3_stmt* statement, int index, const std::optional<std::string>& text) const {
    if (text) {
      bind(statement, index, *text);
    } else {
      check(sqlite3_bind_null(statement, index));
    }
  }
  void bindBlob(sqlite3_stmt* statement, int index, std::string_view bytes) const {
    check(sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_STATIC));
  }
  void bind(sqlite3_stmt* statement, int index, std::int64_t value) const {
    check(sqlite3_bind_int64(statement, index, value));
  }

 private:
  void check(int rc) const {
    if (rc != SQLITE_OK) fail();
  }

  std::string _path;
  std::unique_ptr<BusyWait> _busy = std::make_unique<BusyWait>();  // outlives _db
  std::unique_ptr<sqlite3, ConnectionCloser> _db;
};

std::string dataDirectory(const StoreContext& context) {
  if (context.xdgDataHome && !context.xdgDataHome->empty()) return *context.xdgDataHome;
  if (context.home && !context.home->empty()) return *context.home + "/.local/share";
  throw StateError("Application data directory is unavailable.");
}

std::string storeFolder(const std::string& dataDir) { return dataDir + "/Kicklet"; }

constexpr const char* kFileName = "kicklets.sqlite3";
// The store file and the files SQLite keeps beside it while it writes.
constexpr const char* kStoreFiles[] = {"kicklets.sqlite3", "kicklets.sqlite3-journal",
                                       "kicklets.sqlite3-wal", "kicklets.sqlite3-shm"};
constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

bool ours(const struct stat& info) { return info.st_uid == geteuid(); }

// Makes the store folder for the user alone, creates a missing store file for the user alone,
// and tightens an existing folder and files of the user's that others may use; what belongs
// to another user stays as it is. Each is looked at and changed through one descriptor, so a
// link swapped in between cannot redirect the change, and one reached through a link is
// changed where it really is when it is ours. Files are changed only in a folder of ours that
// others cannot write to, so nobody else can have put a link to one of our other files there.
void _prepareStoreFolder(const std::string& dataDir, const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(dataDir, error);
  if (error) throw FileSystemError(error.message(), folder, error.value());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw FileSystemError(std::strerror(errno), folder, errno);
  }
  const Descriptor dir{open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) {
    // A folder we may use but not list: SQLite says what it cannot do there.
    if (errno == EACCES) return;
    throw FileSystemError(std::strerror(errno), folder, errno);
  }
  struct stat info {};
  if (fstat(dir.fd, &info) != 0) throw FileSystemError(std::strerror(errno), folder, errno);
  if (ours(info) && (info.st_mode & kOthersBits) != 0) {
    // A failure (a read-only file system) leaves it as it was; the check below sees that.
    if (fchmod(dir.fd, info.st_mode & 07777 & ~kOthersBits) == 0) info.st_mode &= ~kOthersBits;
  }
  // Closing it drops no lock: nobody can have locked a file that this call has just made.
  const Descriptor created{
      openat(dir.fd, kFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (!ours(info) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return;
  for (const char* name : kStoreFiles) {
    // O_PATH looks at the file without opening it: closing a descriptor that opened a store
    // file would drop every lock this process holds on it, a connection's included.
    const Descriptor file{openat(dir.fd, name, O_PATH | O_CLOEXEC)};
    struct stat fileInfo {};
    if (file.fd < 0 || fstat(file.fd, &fileInfo) != 0) continue;
    if (!S_ISREG(fileInfo.st_mode) || !ours(fileInfo) || (fileInfo.st_mode & kOthersBits) == 0) {
      continue;
    }
    // fchmod refuses an O_PATH descriptor; its name under /proc is the same file.
    const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
    chmod(self.c_str(), fileInfo.st_mode & 07777 & ~kOthersBits);
  }
}

// Milliseconds since the epoch, rounded toward negative infinity.
std::int64_t nowMillis(const StoreContext& context) {
  const std::int64_t micros = context.nowMicros
                                  ? context.nowMicros()
                                  : std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();
  std::int64_t millis = micros / 1000;
  if (micros % 1000 < 0) --millis;
  return millis;
}

// The table_info row field "name" of every column of `table`.
std::vector<std::string> tableColumns(const Connection& db, const std::string& table) {
  const Statement info = db.prepare(("PRAGMA table_info(" + table + ")").c_str());
  int nameColumn = -1;
  for (int i = 0; i < sqlite3_column_count(info.get()); ++i) {
    if (std::string_view(sqlite3_column_name(info.get(), i)) == "name") nameColumn = i;
  }
  std::vector<std::string> names;
  while (db.step(info.get())) {
    const auto* text = sqlite3_column_text(info.get(), nameColumn);
    if (text) names.emplace_back(reinterpret_cast<const char*>(text));
  }
  return names;
}

// Resolves the location, creates the folder, opens the file and brings its schema up to date
// inside one immediate transaction. A failure after the open closes the connection with the
// transaction still open, which discards every schema change made so far.
Connection _openDatabase(const StoreContext& context) {
  const std::string dataDir = dataDirectory(context);
  const std::string folder = storeFolder(dataDir);
  _prepareStoreFolder(dataDir, folder);

  Connection db(folder + "/" + kFileName);
  db.waitForLocks(context.lockWait);
  db.execute("BEGIN IMMEDIATE");
  db.execute(kCreateKicklets);
  const std::vector<std::string> columns = tableColumns(db, "kicklets");
  for (const auto& [column, addColumn] : kAddedColumns) {
    if (std::find(columns.begin(), columns.end(), column) == columns.end()) db.execute(addColumn);
  }
  db.execute(kCreateAppSettings);
  db.execute(kCreateRunRecords);
  const std::vector<std::string> runColumns = tableColumns(db, "run_records");
  for (const auto& [column, addColumn] : kAddedRunRecordColumns) {
    if (std::find(runColumns.begin(), runColumns.end(), column) == runColumns.end()) {
      db.execute(addColumn);
    }
  }
  db.execute(kCreateRunRecordsIndex);
  db.execute(kCreateCommandAnswers);
  db.execute("COMMIT");
  return db;
}

const char* storedOutcome(RunRecord::Outcome outcome) {
  switch (outcome) {
    case RunRecord::Outcome::exited:
      return "exited";
    case RunRecord::Outcome::stopped:
      return "stopped";
    case RunRecord::Outcome::notStarted:
      return "not_started";
  }
  return "exited";
}

RunRecord::Outcome outcomeFromStored(std::string_view stored) {
  if (stored == "stopped") return RunRecord::Outcome::stopped;
  if (stored == "not_started") return RunRecord::Outcome::notStarted;
  return RunRecord::Outcome::exited;
}

std::optional<std::string> textColumn(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

std::string requiredText(sqlite3_stmt* statement, int column) {
  std::optional<std::string> text = textColumn(statement, column);
  if (!text) {
    throw FormatError(
        std::string("A stored history row holds a value that is not text in column ") +
        sqlite3_column_name(statement, column) + ".");
  }
  return std::move(*text);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const HistoryEntry& entry) {
  os << "HistoryEntry{name: \"" << entry.name << "\", path: \"" << entry.path << "\", iconPath: ";
  if (entry.iconPath) {
    os << '"' << *entry.iconPath << '"';
  } else {
    os << "none";
  }
  return os << '}';
}

const char* storedName(AppSetting setting) {
  switch (setting) {
    case AppSetting::gitSupport:
      return "git_support";
    case AppSetting::confirmRun:
      return "confirm_run";
    case AppSetting::pushWithoutAsking:
      return "push_without_asking";
  }
  return "";
}

StoreContext StoreContext::fromProcess() {
  StoreContext context;
  if (const char* value = std::getenv("XDG_DATA_HOME")) context.xdgDataHome = value;
  if (const char* value = std::getenv("HOME")) context.home = value;
  context.nowMicros = [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  return context;
}

std::string databasePath(const StoreContext& context) {
  return storeFolder(dataDirectory(context)) + "/" + kFileName;
}

std::vector<HistoryEntry> readLaunchHistory(const StoreContext& context) {
  const Connection db = _openDatabase(context);
  const Statement query = db.prepare(kReadHistory);
  std::vector<HistoryEntry> entries;
  while (db.step(query.get())) {
    HistoryEntry entry;
    entry.name = requiredText(query.get(), 0);
    entry.path = requiredText(query.get(), 1);
    if (sqlite3_column_type(query.get(), 2) != SQLITE_NULL) {
      entry.iconPath = requiredText(query.get(), 2);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

void rememberKicklet(const StoreContext& context, const std::optional<std::string>& iconPath,
                     const std::string& name, const std::string& path) {
  const Connection db = _openDatabase(context);
  const std::int64_t now = nowMillis(context);
  const Statement insert = db.prepare(kRemember);
  db.bind(insert.get(), 1, path);
  db.bind(insert.get(), 2, name);
  db.bind(insert.get(), 3, iconPath);
  db.bind(insert.get(), 4, now);
  db.run(insert.get());
}

void refreshLaunchHistoryTime(const StoreContext& context, const std::string& path) {
  const std::int64_t now = nowMillis(context);
  const Connection db = _openDatabase(context);
  const Statement update = db.prepare(kRefreshTime);
  db.bind(update.get(), 1, now);
  db.bind(update.get(), 2, path);
  db.run(update.get());
}

void updateLaunchHistoryIcon(const StoreContext& context, const std::string& path,
                             const std::optional<std::string>& iconPath) {
  const Connection db = _openDatabase(context);
  const Statement update = db.prepare(kUpdateIcon);
  db.bind(update.get(), 1, iconPath);
  db.bind(update.get(), 2, path);
  db.run(update.get());
}

void deleteLaunchHistory(const StoreContext& context, const std::string& path) {
  const Connection db = _openDatabase(context);
  db.execute("BEGIN IMMEDIATE");
  for (const char* sql : {kDeleteHistory, kDeleteRunRecordsOfFile, kDeleteCommandAnswersOfFile}) {
    const Statement remove = db.prepare(sql);
    db.bind(remove.get(), 1, path);
    db.run(remove.get());
  }
  db.execute("COMMIT");
}

std::vector<AppSetting> readAppSettings(const StoreContext& context) {
  const Connection db = _openDatabase(context);
  const Statement query = db.prepare(kReadSettings);
  std::vector<std::string> enabledNames;
  while (db.step(query.get())) {
    // A name that is not text cannot be a stored name; like any unknown name it is ignored.
    if (auto name = textColumn(query.get(), 0)) enabledNames.push_back(std::move(*name));
  }
  std::vector<AppSetting> enabled;
  for (AppSetting setting : kAllSettings) {
    if (std::find(enabledNames.begin(), enabledNames.end(), storedName(setting)) !=
        enabledNames.end()) {
      enabled.push_back(setting);
    }
  }
  return enabled;
}

void saveAppSetting(const StoreContext& context, AppSetting setting, bool enabled) {
  const Connection db = _openDatabase(context);
  const std::string name = storedName(setting);
  const Statement upsert = db.prepare(kSaveSetting);
  db.bind(upsert.get(), 1, name);
  db.bind(upsert.get(), 2, std::int64_t{enabled ? 1 : 0});
  db.run(upsert.get());
}

std::vector<std::pair<std::string, std::string>> readCommandAnswers(
    const StoreContext& context, const std::string& path, const std::string& name,
    const std::string& commandLine) {
  const Connection db = _openDatabase(context);
  const Statement query = db.prepare(kReadCommandAnswers);
  db.bind(query.get(), 1, path);
  db.bind(query.get(), 2, name);
  db.bind(query.get(), 3, commandLine);
  std::vector<std::pair<std::string, std::string>> answers;
  while (db.step(query.get())) {
    auto var = textColumn(query.get(), 0);
    auto answer = textColumn(query.get(), 1);
    if (var && answer) answers.emplace_back(std::move(*var), std::move(*answer));
  }
  return answers;
}

void saveCommandAnswers(const StoreContext& context, const std::string& path,
                        const std::string& name, const std::string& commandLine,
                        const std::vector<std::pair<std::string, std::string>>& answers) {
  const Connection db = _openDatabase(context);
  db.execute("BEGIN IMMEDIATE");
  const Statement remove = db.prepare(kDeleteCommandAnswers);
  db.bind(remove.get(), 1, path);
  db.bind(remove.get(), 2, name);
  db.bind(remove.get(), 3, commandLine);
  db.run(remove.get());
  for (const auto& [var, answer] : answers) {
    const Statement insert = db.prepare(kAddCommandAnswer);
    db.bind(insert.get(), 1, path);
    db.bind(insert.get(), 2, name);
    db.bind(insert.get(), 3, commandLine);
    db.bind(insert.get(), 4, var);
    db.bind(insert.get(), 5, answer);
    db.run(insert.get());
  }
  db.execute("COMMIT");
}

std::ostream& operator<<(std::ostream& os, const RunRecord& record) {
  return os << "RunRecord{id: " << record.id << ", file: \"" << record.kickletPath << "\", name: \""
            << record.commandName.value_or("(none)") << "\", line: \"" << record.commandLine
            << "\", started: " << record.startedAtMillis << ", duration: " << record.durationMillis
            << " ms, outcome: " << storedOutcome(record.outcome) << ", exit: " << record.exitCode
            << ", output: " << record.outputBytes << " bytes after " << record.droppedBytes << "}";
}

namespace {

// Drops the oldest runs of all files until the output of those left fits into `cap`.
void dropRunsBeyond(const Connection& db, std::uint64_t cap) {
  std::optional<std::pair<std::int64_t, std::int64_t>> firstDropped;  // its start and id
  {
    const Statement list = db.prepare(kListRunSizes);
    std::uint64_t total = 0;
    while (db.step(list.get())) {
      total += static_cast<std::uint64_t>(sqlite3_column_int64(list.get(), 2));
      if (total <= cap) continue;
      firstDropped.emplace(sqlite3_column_int64(list.get(), 1),
                           sqlite3_column_int64(list.get(), 0));
      break;
    }
  }
  if (!firstDropped) return;
  const Statement drop = db.prepare(kDropRunsFrom);
  db.bind(drop.get(), 1, firstDropped->first);
  db.bind(drop.get(), 2, firstDropped->second);
  db.run(drop.get());
}

}  // namespace

std::optional<std::int64_t> addRunRecord(const StoreContext& context, const RunRecord& record) {
  const Connection db = _openDatabase(context);
  // A run never keeps more than the whole store may: then it is kept alone, with its end.
  const std::size_t limit =
      static_cast<std::size_t>(std::min<std::uint64_t>(kKeptRunOutputBytes, context.keptRunBytes));
  std::string_view output = record.output;
  std::uint64_t dropped = record.droppedBytes;
  if (output.size() > limit) {
    dropped += output.size() - limit;
    output.remove_prefix(output.size() - limit);
  }
  db.execute("BEGIN IMMEDIATE");
  const Statement insert = db.prepare(kAddRunRecord);
  db.bind(insert.get(), 1, record.kickletPath);
  db.bind(insert.get(), 2, record.commandName);
  db.bind(insert.get(), 3, record.commandLine);
  db.bind(insert.get(), 4, record.startedAtMillis);
  db.bind(insert.get(), 5, record.durationMillis);
  // Bound without a copy, so it must outlive the step.
  const std::string outcome = storedOutcome(record.outcome);
  db.bind(insert.get(), 6, outcome);
  db.bind(insert.get(), 7, std::int64_t{record.exitCode});
  db.bindBlob(insert.get(), 8, output);
  db.bind(insert.get(), 9, static_cast<std::int64_t>(dropped));
  db.run(insert.get());
  const std::int64_t id = sqlite3_last_insert_rowid(db.handle());
  const Statement prune = db.prepare(kPruneRunRecords);
  db.bind(prune.get(), 1, record.kickletPath);
  db.bind(prune.get(), 2, static_cast<std::int64_t>(kKeptRunsPerProject));
  db.run(prune.get());
  dropRunsBeyond(db, context.keptRunBytes);
  // A run that started before the ones kept went in the same transaction: nothing to offer.
  const Statement lookUp = db.prepare(kRunRecordKept);
  db.bind(lookUp.get(), 1, id);
  const bool kept = db.step(lookUp.get());
  db.execute("COMMIT");
  if (!kept) return std::nullopt;
  return id;
}

std::vector<RunRecord> readRunRecords(const StoreContext& context, const std::string& path) {
  const Connection db = _openDatabase(context);
  const Statement query = db.prepare(kReadRunRecords);
  db.bind(query.get(), 1, path);
  std::vector<RunRecord> records;
  while (db.step(query.get())) {
    sqlite3_stmt* row = query.get();
    RunRecord record;
    record.id = sqlite3_column_int64(row, 0);
    record.kickletPath = path;
    record.commandName = textColumn(row, 1);
    record.commandLine = textColumn(row, 2).value_or("");
    record.startedAtMillis = sqlite3_column_int64(row, 3);
    record.durationMillis = sqlite3_column_int64(row, 4);
    record.outcome = outcomeFromStored(textColumn(row, 5).value_or(""));
    record.exitCode = sqlite3_column_int(row, 6);
    record.outputBytes = static_cast<std::uint64_t>(sqlite3_column_int64(row, 7));
    record.droppedBytes = static_cast<std::uint64_t>(sqlite3_column_int64(row, 8));
    records.push_back(std::move(record));
  }
  return records;
}

std::optional<std::string> readRunOutput(const StoreContext& context, std::int64_t id) {
  const Connection db = _openDatabase(context);
  const Statement query = db.prepare(kReadRunOutput);
  db.bind(query.get(), 1, id);
  if (!db.step(query.get())) return std::nullopt;
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(query.get(), 0));
  return std::string(bytes ? bytes : "",
                     static_cast<std::size_t>(sqlite3_column_bytes(query.get(), 0)));
}

}  // namespace kicklet
