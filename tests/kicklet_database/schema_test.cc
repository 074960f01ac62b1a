// Where the store lives, how its file is created and migrated, and how failures come out.
#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "environment.h"
#include "kicklet_database/store_test_support.h"
#include "support/paths.h"

namespace kicklet {
namespace {

namespace fs = std::filesystem;
using testing::RawDatabase;
using testing::StoreFixture;

// Every public operation, so that a rule about all of them is checked on all of them.
const struct {
  const char* name;
  std::function<void(const StoreContext&)> run;
} kOperations[] = {
    {"readLaunchHistory", [](const StoreContext& c) { readLaunchHistory(c); }},
    {"rememberKicklet", [](const StoreContext& c) { rememberKicklet(c, "/i.png", "N", "/p"); }},
    {"refreshLaunchHistoryTime", [](const StoreContext& c) { refreshLaunchHistoryTime(c, "/p"); }},
    {"updateLaunchHistoryIcon",
     [](const StoreContext& c) { updateLaunchHistoryIcon(c, "/p", std::nullopt); }},
    {"deleteLaunchHistory", [](const StoreContext& c) { deleteLaunchHistory(c, "/p"); }},
    {"readAppSettings", [](const StoreContext& c) { readAppSettings(c); }},
    {"saveAppSetting",
     [](const StoreContext& c) { saveAppSetting(c, AppSetting::confirmRun, true); }},
    {"readCommandAnswers", [](const StoreContext& c) { readCommandAnswers(c, "/p", "n", "c"); }},
    {"saveCommandAnswers",
     [](const StoreContext& c) {
       saveCommandAnswers(c, "/p", "n", "c", {{"V", "1"}});
     }},
};

std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(entry.path().string());
  }
  return names;
}

int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

class StoreLocation : public StoreFixture {
 protected:
  testing::Environment _env;
};

TEST_F(StoreLocation, FollowsTheEnvironment) {
  // "@" stands for the test's temporary folder; a null expectation means no data directory.
  const struct {
    const char* xdgDataHome;
    const char* home;
    const char* expected;
  } cases[] = {
      {"@/xdg", "@/home", "@/xdg/Kicklet/kicklets.sqlite3"},
      {"@/xdg", nullptr, "@/xdg/Kicklet/kicklets.sqlite3"},
      {"", "@/home", "@/home/.local/share/Kicklet/kicklets.sqlite3"},
      {nullptr, "@/home", "@/home/.local/share/Kicklet/kicklets.sqlite3"},
      {"@/xdg/", "@/home", "@/xdg//Kicklet/kicklets.sqlite3"},  // used as it is
      {" @/sp ", nullptr, " @/sp /Kicklet/kicklets.sqlite3"},
      {"relative", nullptr, "relative/Kicklet/kicklets.sqlite3"},
      {nullptr, nullptr, nullptr},
      {"", "", nullptr},
      {"", nullptr, nullptr},
      {nullptr, "", nullptr},
  };
  const auto expand = [this](const char* text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    std::string value = text;
    if (const auto at = value.find('@'); at != std::string::npos) value.replace(at, 1, _root);
    return value;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("XDG_DATA_HOME=") + (c.xdgDataHome ? c.xdgDataHome : "(unset)") +
                 " HOME=" + (c.home ? c.home : "(unset)"));
    const auto xdg = expand(c.xdgDataHome);
    const auto home = expand(c.home);
    _env.set("XDG_DATA_HOME", xdg);
    _env.set("HOME", home);
    StoreContext context = StoreContext::fromProcess();
    const auto expected = expand(c.expected);
    if (!expected) {
      try {
        databasePath(context);
        ADD_FAILURE() << "no StateError";
      } catch (const StateError& error) {
        EXPECT_STREQ(error.what(), "Application data directory is unavailable.");
      }
      for (const auto& op : kOperations) {
        SCOPED_TRACE(op.name);
        EXPECT_THROW(op.run(context), StateError);
      }
      EXPECT_EQ(folderEntries(_root), std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(databasePath(context), *expected);
    if (expected->front() == '/') {
      saveAppSetting(context, AppSetting::gitSupport, true);
      EXPECT_TRUE(fs::is_regular_file(*expected));
      fs::remove_all(_root);
      fs::create_directory(_root);
    }
  }
}

TEST_F(StoreFixture, FreshFileGetsItsTablesAndAnUnchangedFileStaysUnchanged) {
  EXPECT_EQ(readLaunchHistory(_context), std::vector<HistoryEntry>{});
  EXPECT_EQ(readAppSettings(_context), std::vector<AppSetting>{});
  RawDatabase db(dbPath());
  EXPECT_EQ(
      db.rows("SELECT type, name FROM sqlite_master ORDER BY name"),
      (std::vector<std::string>{
          "table|app_settings", "table|command_answers", "table|kicklets", "table|run_records",
          "index|run_records_by_file", "index|sqlite_autoindex_app_settings_1",
          "index|sqlite_autoindex_command_answers_1", "index|sqlite_autoindex_kicklets_1"}));
  // cid|name|type|notnull|default|pk
  EXPECT_EQ(db.rows("PRAGMA table_info(kicklets)"),
            (std::vector<std::string>{
                "0|path|TEXT|1|NULL|1", "1|name|TEXT|1|NULL|0", "2|open_order|INTEGER|1|0|0",
                "3|last_opened_at|INTEGER|0|NULL|0", "4|icon_path|TEXT|0|NULL|0"}));
  EXPECT_EQ(db.rows("PRAGMA table_info(app_settings)"),
            (std::vector<std::string>{"0|name|TEXT|1|NULL|1", "1|value|INTEGER|1|NULL|0"}));

  const std::string before = readFileBytes(dbPath());
  readLaunchHistory(_context);
  readAppSettings(_context);
  EXPECT_EQ(readFileBytes(dbPath()), before);
}

TEST_F(StoreFixture, OlderKickletsTablesGainTheMissingColumnsInOrder) {
  const struct {
    const char* create;
    std::vector<std::string> columns;  // name|type|notnull|default after the first opening
  } cases[] = {
      {"CREATE TABLE kicklets (path TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL)",
       {"path|TEXT|1|NULL", "name|TEXT|1|NULL", "open_order|INTEGER|1|0",
        "last_opened_at|INTEGER|0|NULL", "icon_path|TEXT|0|NULL"}},
      {"CREATE TABLE kicklets (path TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL, "
       "icon_path TEXT)",
       {"path|TEXT|1|NULL", "name|TEXT|1|NULL", "icon_path|TEXT|0|NULL", "open_order|INTEGER|1|0",
        "last_opened_at|INTEGER|0|NULL"}},
      {"CREATE TABLE kicklets (path TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL, "
       "last_opened_at INTEGER, open_order INTEGER NOT NULL DEFAULT 0)",
       {"path|TEXT|1|NULL", "name|TEXT|1|NULL", "last_opened_at|INTEGER|0|NULL",
        "open_order|INTEGER|1|0", "icon_path|TEXT|0|NULL"}},
      // Column names are compared exactly: a differently cased column is not the one sought.
      {"CREATE TABLE kicklets (path TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL, "
       "Icon_Path_Old TEXT)",
       {"path|TEXT|1|NULL", "name|TEXT|1|NULL", "Icon_Path_Old|TEXT|0|NULL",
        "open_order|INTEGER|1|0", "last_opened_at|INTEGER|0|NULL", "icon_path|TEXT|0|NULL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.create);
    {
      RawDatabase db = prepared();
      db.execute(c.create);
      db.execute("INSERT INTO kicklets (path, name) VALUES ('/a.kxl', 'A'), ('/b.kxl', 'B')");
    }
    // Rows that predate the time column have none, and tie on order: the later row first.
    EXPECT_EQ(
        readLaunchHistory(_context),
        (std::vector<HistoryEntry>{{std::nullopt, "B", "/b.kxl"}, {std::nullopt, "A", "/a.kxl"}}));
    RawDatabase db(dbPath());
    EXPECT_EQ(db.rows("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info("
                      "'kicklets') ORDER BY cid"),
              c.columns);
    EXPECT_EQ(db.rows("SELECT path, name, open_order, last_opened_at, icon_path FROM kicklets "
                      "ORDER BY rowid"),
              (std::vector<std::string>{"/a.kxl|A|0|NULL|NULL", "/b.kxl|B|0|NULL|NULL"}));
    fs::remove_all(_root + "/data");
  }
}

TEST_F(StoreFixture, SchemaStepFailingHalfWayLeavesTheFileAsItWas) {
  {
    // The columns are added before app_settings is created; an index already holding that
    // name makes the creation fail even with IF NOT EXISTS.
    RawDatabase db = prepared();
    db.execute(
        "CREATE TABLE kicklets (path TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL);"
        "INSERT INTO kicklets VALUES ('/a.kxl', 'A');"
        "CREATE INDEX app_settings ON kicklets (name);");
  }
  const std::string before = readFileBytes(dbPath());
  const int descriptors = openDescriptors();

  try {
    readLaunchHistory(_context);
    ADD_FAILURE() << "no DatabaseError";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.message(), "there is already an index named app_settings");
    EXPECT_EQ(error.code(), SQLITE_ERROR);
    EXPECT_NE(std::string(error.what()).find(dbPath()), std::string::npos) << error.what();
  }

  EXPECT_EQ(readFileBytes(dbPath()), before);
  EXPECT_FALSE(fs::exists(dbPath() + "-journal"));
  EXPECT_EQ(openDescriptors(), descriptors);
  RawDatabase db(dbPath());
  EXPECT_EQ(db.execute("BEGIN IMMEDIATE; COMMIT", true), SQLITE_OK) << "the lock was kept";
  EXPECT_EQ(db.rows("SELECT name FROM pragma_table_info('kicklets')"),
            (std::vector<std::string>{"path", "name"}));
}

// The permission bits of what a path leads to.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) ADD_FAILURE() << "no " << path;
  return info.st_mode & 07777;
}

// The process's umask for one test; the earlier one comes back when it goes.
class Umask {
 public:
  explicit Umask(mode_t mask) : _saved(umask(mask)) {}
  ~Umask() { umask(_saved); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t _saved;
};

TEST_F(StoreFixture, ANewStoreIsTheUsersAlone) {
  // No umask to help: what the store asks for is all it gets.
  const Umask none(0);
  readAppSettings(_context);
  EXPECT_EQ(modeOf(_root + "/data/Kicklet"), 0700u);
  EXPECT_EQ(modeOf(dbPath()), 0600u);
  EXPECT_EQ(modeOf(_root + "/data"), 0777u) << "the data folder is not the store's alone";

  // The files SQLite makes beside it while it writes take the file's mode.
  RawDatabase rollback(dbPath());
  rollback.execute("BEGIN IMMEDIATE; INSERT INTO app_settings VALUES ('x', 1)");
  EXPECT_EQ(modeOf(dbPath() + "-journal"), 0600u);
  rollback.execute("ROLLBACK");
  RawDatabase wal(dbPath());
  wal.execute("PRAGMA journal_mode = WAL; INSERT INTO app_settings VALUES ('x', 1)");
  EXPECT_EQ(modeOf(dbPath() + "-wal"), 0600u);
  EXPECT_EQ(modeOf(dbPath() + "-shm"), 0600u);
}

TEST_F(StoreFixture, ALooseStoreOfTheUsersIsTightenedWhenOpened) {
  const std::string folder = _root + "/data/Kicklet";
  RawDatabase wal = prepared();
  // A store that an older build left open to everyone, in the middle of a write-ahead log.
  wal.execute("PRAGMA journal_mode = WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1)");
  writeFileBytes(dbPath() + "-journal", "");
  writeFileBytes(folder + "/notes.txt", "mine");
  const struct {
    std::string path;
    mode_t before;
    mode_t after;
  } files[] = {
      {_root + "/data", 0755, 0755},  // not the store's
      {folder, 02775, 02700},
      {dbPath(), 0664, 0600},
      {dbPath() + "-wal", 0644, 0600},
      {dbPath() + "-shm", 0666, 0600},
      {dbPath() + "-journal", 0604, 0600},
      {dbPath() + "-journal", 0400, 0400},  // already closed: unchanged
      {folder + "/notes.txt", 0644, 0644},  // not a store file
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.path);
    ASSERT_EQ(chmod(file.path.c_str(), file.before), 0);
    readAppSettings(_context);
    EXPECT_EQ(modeOf(file.path), file.after);
  }
  EXPECT_EQ(RawDatabase(dbPath()).rows("SELECT x FROM t"), std::vector<std::string>{"1"});
}

// Only root can give a file to another user; for anyone else the system itself refuses to
// change another user's file.
constexpr uid_t kOtherUser = 65534;

TEST_F(StoreFixture, LinksLeadToWhatIsOursAndAnotherUsersStaysAsItIs) {
  const std::string folder = _root + "/data/Kicklet";
  const std::string elsewhere = _root + "/elsewhere";
  const auto give = [](const std::string& path) {
    ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0) << path;
  };
  const auto makeStore = [](const std::string& path, mode_t mode) {
    RawDatabase(path).execute("CREATE TABLE t (x)");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  };
  const struct {
    const char* description;
    bool otherUser;  // needs root to set up
    std::function<void()> setUp;
    std::string checked;
    mode_t after;
  } cases[] = {
      {"a linked store folder of ours is closed where it is", false,
       [&] {
         fs::create_directories(elsewhere + "/store");
         chmod((elsewhere + "/store").c_str(), 0755);
         fs::create_directories(_root + "/data");
         fs::create_directory_symlink(elsewhere + "/store", folder);
       },
       elsewhere + "/store", 0700},
      {"a linked store file of ours is closed where it is", false,
       [&] {
         fs::create_directories(elsewhere);
         fs::create_directories(folder);
         makeStore(elsewhere + "/real.sqlite3", 0644);
         fs::create_symlink(elsewhere + "/real.sqlite3", dbPath());
       },
       elsewhere + "/real.sqlite3", 0600},
      {"a linked folder of another user's", true,
       [&] {
         fs::create_directories(elsewhere + "/theirs");
         chmod((elsewhere + "/theirs").c_str(), 0777);
         give(elsewhere + "/theirs");
         fs::create_directories(_root + "/data");
         fs::create_directory_symlink(elsewhere + "/theirs", folder);
       },
       elsewhere + "/theirs", 0777},
      {"another user's store file in our folder", true,
       [&] {
         fs::create_directories(folder);
         makeStore(dbPath(), 0666);
         give(dbPath());
       },
       dbPath(), 0666},
      {"a link to another user's file", true,
       [&] {
         fs::create_directories(elsewhere);
         fs::create_directories(folder);
         makeStore(elsewhere + "/theirs.sqlite3", 0666);
         give(elsewhere + "/theirs.sqlite3");
         fs::create_symlink(elsewhere + "/theirs.sqlite3", dbPath());
       },
       elsewhere + "/theirs.sqlite3", 0666},
      {"a new store file in another user's folder is still the user's alone", true,
       [&] {
         fs::create_directories(folder);
         chmod(folder.c_str(), 0777);
         give(folder);
       },
       dbPath(), 0600},
      {"our file in another user's folder, where it could be swapped for a link", true,
       [&] {
         fs::create_directories(folder);
         makeStore(dbPath(), 0644);
         chmod(folder.c_str(), 0777);
         give(folder);
       },
       dbPath(), 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    if (c.otherUser && geteuid() != 0) continue;
    c.setUp();
    readAppSettings(_context);
    EXPECT_EQ(modeOf(c.checked), c.after);
    fs::remove_all(_root + "/data");
    fs::remove_all(elsewhere);
  }
}

TEST_F(StoreFixture, BrokenStoresFailEveryOperationWithoutLeavingAnythingOpen) {
  const auto damage = [](const std::string& path) {
    std::string bytes = readFileBytes(path);
    ASSERT_GT(bytes.size(), 4096u);
    std::fill(bytes.begin() + 4096, bytes.end(), '\xff');
    writeFileBytes(path, bytes);
  };
  const struct {
    const char* description;
    std::function<void()> setUp;
    const char* expectedWhat;  // "@" stands for the temporary folder
    bool fileSystem;           // FileSystemError, else DatabaseError
  } cases[] = {
      {"not a database",
       [&] {
         prepared();
         writeFileBytes(dbPath(), std::string(8192, 'x'));
       },
       "file is not a database: @/data/Kicklet/kicklets.sqlite3", false},
      {"damaged pages",
       [&] {
         rememberKicklet(_context, std::nullopt, "A", "/a.kxl");
         saveAppSetting(_context, AppSetting::gitSupport, true);
         damage(dbPath());
       },
       "database disk image is malformed: @/data/Kicklet/kicklets.sqlite3", false},
      {"file is a folder", [&] { fs::create_directories(dbPath()); },
       "unable to open database file: @/data/Kicklet/kicklets.sqlite3", false},
      {"store folder is a file",
       [&] {
         fs::create_directories(_root + "/data");
         writeFileBytes(_root + "/data/Kicklet", "");
       },
       "@/data/Kicklet", true},
      {"data directory below a file", [&] { writeFileBytes(_root + "/data", ""); },
       "@/data/Kicklet", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    c.setUp();
    std::string expected = c.expectedWhat;
    expected.replace(expected.find('@'), 1, _root);
    const int descriptors = openDescriptors();
    for (const auto& op : kOperations) {
      SCOPED_TRACE(op.name);
      try {
        op.run(_context);
        ADD_FAILURE() << "no error";
      } catch (const FileSystemError& error) {
        EXPECT_TRUE(c.fileSystem) << error.what();
        EXPECT_EQ(error.path(), expected);
      } catch (const DatabaseError& error) {
        EXPECT_FALSE(c.fileSystem) << error.what();
        EXPECT_EQ(error.what(), expected);
      }
    }
    EXPECT_EQ(openDescriptors(), descriptors);
    fs::remove_all(_root + "/data");
  }
}

// Holds the write lock from another connection, as another process's store operation would;
// a lock not released goes with it.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) : _db(path) { _db.execute("BEGIN IMMEDIATE"); }
  void release() { _db.execute("COMMIT"); }

 private:
  RawDatabase _db;
};

TEST_F(StoreFixture, WaitsForALockUntilItsTimeOutThenFailsAsBusy) {
  using namespace std::chrono_literals;
  readLaunchHistory(_context);
  const struct {
    const char* description;
    std::chrono::milliseconds timeout;
    int releaseAtPause;  // 0: held throughout
    int pauses;
    bool written;
  } cases[] = {
      {"released while it waits", 5000ms, 2, 2, true},
      {"released in the last pause before the time-out", 5000ms, 5, 5, true},
      {"held past the time-out", 5000ms, 0, 5, false},
      {"a shorter time-out gives up sooner", 2500ms, 0, 3, false},
      {"no time-out: fails at the first try", 0ms, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    std::optional<LockHolder> holder(std::in_place, dbPath());
    // Each pause moves the store's clock on by a second: nothing waits for real time.
    int pauses = 0;
    _context.lockWait.timeout = c.timeout;
    _context.lockWait.clock = [&] {
      return std::chrono::steady_clock::time_point(1h + pauses * 1s);
    };
    _context.lockWait.pause = [&](int tries) {
      EXPECT_EQ(tries, pauses);
      if (++pauses == c.releaseAtPause) holder->release();
    };
    try {
      rememberKicklet(_context, std::nullopt, c.description, "/a.kxl");
      EXPECT_TRUE(c.written) << "went past the lock";
    } catch (const DatabaseError& error) {
      EXPECT_FALSE(c.written) << error.what();
      EXPECT_EQ(error.code(), SQLITE_BUSY);
      EXPECT_EQ(error.message(), "database is locked");
    }
    EXPECT_EQ(pauses, c.pauses);
    holder.reset();
    const std::vector<std::string> names = RawDatabase(dbPath()).rows("SELECT name FROM kicklets");
    EXPECT_EQ(names,
              c.written ? std::vector<std::string>{c.description} : std::vector<std::string>{});
    RawDatabase(dbPath()).execute("DELETE FROM kicklets");
  }
}

TEST_F(StoreFixture, ProcessesSharingTheFileLoseNoWrite) {
  constexpr int kProcesses = 8;
  constexpr int kPaths = 200;
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(start[1]);
      char ignored;
      [[maybe_unused]] auto n = read(start[0], &ignored, 1);  // all start when the pipe closes
      StoreContext context = StoreContext::fromProcess();
      context.xdgDataHome = _context.xdgDataHome;
      // What counts is that no write is lost, not how long a busy machine takes.
      context.lockWait.timeout = std::chrono::minutes(10);
      try {
        for (int i = 0; i < kPaths; ++i) {
          const std::string path = "/p" + std::to_string(p) + "/" + std::to_string(i) + ".kxl";
          rememberKicklet(context, std::nullopt, "N", path);
          refreshLaunchHistoryTime(context, path);
        }
      } catch (const std::exception& error) {
        std::fprintf(stderr, "process %d: %s\n", p, error.what());
        _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  close(start[0]);
  close(start[1]);
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }

  EXPECT_EQ(readLaunchHistory(_context).size(), std::size_t{kProcesses} * kPaths);
  // Every write raised the largest order number by exactly one, and no two rows share one.
  RawDatabase db(dbPath());
  EXPECT_EQ(db.rows("SELECT COUNT(*), COUNT(DISTINCT open_order), MAX(open_order), "
                    "COUNT(last_opened_at) FROM kicklets"),
            std::vector<std::string>{"1600|1600|3200|1600"});
}

}  // namespace
}  // namespace kicklet
