#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kicklet_database/store.h"
#include "kicklet_database/store_test_support.h"

namespace kicklet {
namespace {

using testing::RawDatabase;
using testing::StoreFixture;

RunRecord aRun(const std::string& file, std::int64_t startedAt, std::string output = "out\n") {
  RunRecord run;
  run.kickletPath = file;
  run.commandName = "Build";
  run.commandLine = "make -j";
  run.startedAtMillis = startedAt;
  run.durationMillis = 1500;
  run.outcome = RunRecord::Outcome::exited;
  run.exitCode = 2;
  run.output = std::move(output);
  return run;
}

std::vector<std::int64_t> startTimes(const std::vector<RunRecord>& runs) {
  std::vector<std::int64_t> times;
  times.reserve(runs.size());
  for (const RunRecord& run : runs) times.push_back(run.startedAtMillis);
  return times;
}

TEST_F(StoreFixture, CommandAnswersAreKeptPerCommandAndReplacedWhole) {
  using Answers = std::vector<std::pair<std::string, std::string>>;
  const Answers first = {{"VERSION", "1.0 $(x) 'q' \"d\""}, {"A", ""}};
  saveCommandAnswers(_context, "/p/a.kxl", "Tag", "git tag $VERSION", first);
  saveCommandAnswers(_context, "/p/a.kxl", "Tag", "git tag -s $VERSION", {{"VERSION", "2"}});
  saveCommandAnswers(_context, "/p/b.kxl", "Tag", "git tag $VERSION", {{"VERSION", "3"}});
  EXPECT_EQ(readCommandAnswers(_context, "/p/a.kxl", "Tag", "git tag $VERSION"), first);
  EXPECT_EQ(readCommandAnswers(_context, "/p/a.kxl", "Other", "git tag $VERSION"), Answers{});

  saveCommandAnswers(_context, "/p/a.kxl", "Tag", "git tag $VERSION", {{"B", "x"}});
  EXPECT_EQ(readCommandAnswers(_context, "/p/a.kxl", "Tag", "git tag $VERSION"),
            (Answers{{"B", "x"}}));
  // Forgetting a launch file forgets its answers, and only its own.
  deleteLaunchHistory(_context, "/p/a.kxl");
  EXPECT_EQ(readCommandAnswers(_context, "/p/a.kxl", "Tag", "git tag $VERSION"), Answers{});
  EXPECT_EQ(readCommandAnswers(_context, "/p/b.kxl", "Tag", "git tag $VERSION"),
            (Answers{{"VERSION", "3"}}));
}

TEST_F(StoreFixture, RunsAreKeptNewestFirstWithTheirOutputAcrossOpens) {
  RunRecord failed = aRun("/p/a.kxl", 1000, std::string("\x1b[31merror\x1b[0m\n\0tail", 19));
  const std::int64_t id = addRunRecord(_context, failed).value();
  RunRecord stopped = aRun("/p/a.kxl", 2000);
  stopped.commandName.reset();
  stopped.commandLine = "git pull";
  stopped.outcome = RunRecord::Outcome::stopped;
  stopped.exitCode = -15;
  stopped.droppedBytes = 5000000000;  // it wrote gigabytes before its kept output
  addRunRecord(_context, stopped);
  addRunRecord(_context, aRun("/p/other.kxl", 3000));

  // Every operation opens the file anew: what one wrote, the next reads.
  const std::vector<RunRecord> runs = readRunRecords(_context, "/p/a.kxl");
  ASSERT_EQ(runs.size(), 2u);
  RunRecord listedStopped = stopped;
  listedStopped.id = runs[0].id;
  listedStopped.output.clear();
  listedStopped.outputBytes = 4;
  EXPECT_EQ(runs[0], listedStopped);
  EXPECT_EQ(runs[1].id, id);
  EXPECT_EQ(runs[1].outputBytes, 19u);
  EXPECT_EQ(readRunOutput(_context, id), failed.output) << "bytes as read, NUL included";
  EXPECT_EQ(readRunRecords(_context, "/p/none.kxl"), std::vector<RunRecord>{});
}

TEST_F(StoreFixture, EachFileKeepsItsNewestRunsAndTheEndOfLongOutput) {
  for (int i = 0; i < 25; ++i) {
    EXPECT_TRUE(addRunRecord(_context, aRun("/p/a.kxl", 1000 + i))) << "a newer run is kept";
  }
  const std::int64_t other = addRunRecord(_context, aRun("/p/b.kxl", 1)).value();
  // Started before the newest twenty ended: dropped at once, and the insert says so.
  EXPECT_EQ(addRunRecord(_context, aRun("/p/a.kxl", 1004)), std::nullopt);
  std::string big(kKeptRunOutputBytes + 10, 'x');
  big.replace(0, 10, "0123456789");
  big.replace(big.size() - 3, 3, "END");
  const std::int64_t last = addRunRecord(_context, aRun("/p/a.kxl", 5000, big)).value();

  const std::vector<RunRecord> runs = readRunRecords(_context, "/p/a.kxl");
  std::vector<std::int64_t> expected = {5000};
  for (int i = 24; i >= 6; --i) expected.push_back(1000 + i);
  EXPECT_EQ(startTimes(runs), expected) << "the oldest go first";
  EXPECT_EQ(readRunOutput(_context, other), "out\n") << "another file's runs stay";

  const std::optional<std::string> kept = readRunOutput(_context, last);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), kKeptRunOutputBytes);
  EXPECT_EQ(*kept, big.substr(10)) << "the end is kept";
  EXPECT_EQ(runs[0].droppedBytes, 10u) << "the bytes cut are counted";
  RawDatabase db(dbPath());
  EXPECT_EQ(db.rows("SELECT count(*) FROM run_records"), std::vector<std::string>{"21"});
}

// Every kept run as "file@start:output bytes", newest first.
std::vector<std::string> keptRuns(const std::string& dbPath) {
  return RawDatabase(dbPath).rows(
      "SELECT substr(kicklet_path, 4, 1) || '@' || started_at || ':' || length(output)"
      " FROM run_records ORDER BY started_at DESC, id DESC");
}

TEST_F(StoreFixture, AllFilesTogetherKeepTheirNewestRunsUpToTheCap) {
  const struct {
    const char* step;
    std::uint64_t cap;
    std::function<std::optional<std::int64_t>()> run;  // none for a step that adds no run
    bool kept;
    std::vector<std::string> runs;
  } steps[] = {
      {"under the cap, all stay",
       100,
       [&] { return addRunRecord(_context, aRun("/p/a.kxl", 10, std::string(40, 'a'))); },
       true,
       {"a@10:40"}},
      {"a second file",
       100,
       [&] { return addRunRecord(_context, aRun("/p/b.kxl", 20, std::string(40, 'b'))); },
       true,
       {"b@20:40", "a@10:40"}},
      {"over the cap: the oldest of any file goes",
       100,
       [&] { return addRunRecord(_context, aRun("/p/c.kxl", 30, std::string(30, 'c'))); },
       true,
       {"c@30:30", "b@20:40"}},
      {"a run that started earlier is kept while it fits",
       100,
       [&] { return addRunRecord(_context, aRun("/p/a.kxl", 5, std::string(30, 'a'))); },
       true,
       {"c@30:30", "b@20:40", "a@5:30"}},
      {"the oldest by start goes first, not the first one added",
       100,
       [&] { return addRunRecord(_context, aRun("/p/b.kxl", 40, std::string(25, 'b'))); },
       true,
       {"b@40:25", "c@30:30", "b@20:40"}},
      {"a run older than all kept does not fit: not kept",
       100,
       [&] { return addRunRecord(_context, aRun("/p/a.kxl", 1, std::string(10, 'a'))); },
       false,
       {"b@40:25", "c@30:30", "b@20:40"}},
      {"exactly the cap fits",
       100,
       [&] { return addRunRecord(_context, aRun("/p/a.kxl", 50, std::string(5, 'a'))); },
       true,
       {"a@50:5", "b@40:25", "c@30:30", "b@20:40"}},
      {"removing a history entry drops that file's runs",
       100,
       [&] {
         rememberKicklet(_context, std::nullopt, "B", "/p/b.kxl");
         deleteLaunchHistory(_context, "/p/b.kxl");
         return std::nullopt;
       },
       false,
       {"a@50:5", "c@30:30"}},
      {"a smaller cap applies at the next run",
       40,
       [&] { return addRunRecord(_context, aRun("/p/c.kxl", 60, std::string(10, 'c'))); },
       true,
       {"c@60:10", "a@50:5"}},
      {"a run larger than the cap keeps its end, alone",
       40,
       [&] { return addRunRecord(_context, aRun("/p/b.kxl", 70, std::string(60, 'b'))); },
       true,
       {"b@70:40"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    _context.keptRunBytes = s.cap;
    const std::optional<std::int64_t> id = s.run();
    EXPECT_EQ(id.has_value(), s.kept);
    EXPECT_EQ(keptRuns(dbPath()), s.runs);
    if (id) {
      EXPECT_TRUE(readRunOutput(_context, *id)) << "the id given is a kept run's";
    }
  }
  EXPECT_EQ(readLaunchHistory(_context), std::vector<HistoryEntry>{});
}

TEST_F(StoreFixture, AStoreFromAnOlderBuildGainsRunsAndKeepsItsRows) {
  {
    RawDatabase old = prepared();
    old.execute(
        "CREATE TABLE kicklets (path TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL,"
        " open_order INTEGER NOT NULL DEFAULT 0, last_opened_at INTEGER, icon_path TEXT);"
        "CREATE TABLE app_settings (name TEXT NOT NULL PRIMARY KEY, value INTEGER NOT NULL);"
        "INSERT INTO kicklets VALUES ('/p/a.kxl', 'A', 1, 10, NULL);"
        "INSERT INTO app_settings VALUES ('git_support', 1);");
  }
  addRunRecord(_context, aRun("/p/a.kxl", 1000));
  EXPECT_EQ(readRunRecords(_context, "/p/a.kxl").size(), 1u);
  EXPECT_EQ(readLaunchHistory(_context),
            (std::vector<HistoryEntry>{{std::nullopt, "A", "/p/a.kxl"}}));
  EXPECT_EQ(readAppSettings(_context), std::vector<AppSetting>{AppSetting::gitSupport});
  // An older build's statements still work on the file: they never name the new table.
  RawDatabase db(dbPath());
  db.execute("INSERT INTO kicklets (path, name) VALUES ('/p/b.kxl', 'B')");
  EXPECT_EQ(readLaunchHistory(_context).size(), 2u);
}

TEST_F(StoreFixture, RunsKeptByAnEarlierBuildGainTheirCutSize) {
  {
    RawDatabase old = prepared();
    old.execute(
        "CREATE TABLE run_records (id INTEGER PRIMARY KEY, kicklet_path TEXT NOT NULL,"
        " command_name TEXT, command_line TEXT NOT NULL, started_at INTEGER NOT NULL,"
        " duration_ms INTEGER NOT NULL, outcome TEXT NOT NULL, exit_code INTEGER NOT NULL,"
        " output BLOB NOT NULL);"
        "INSERT INTO run_records VALUES (1, '/p/a.kxl', 'Old', 'make', 500, 10, 'exited', 0,"
        " x'6f6b0a');");
  }
  RunRecord cut = aRun("/p/a.kxl", 1000);
  cut.droppedBytes = 7;
  addRunRecord(_context, cut);
  const std::vector<RunRecord> runs = readRunRecords(_context, "/p/a.kxl");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].droppedBytes, 7u);
  EXPECT_EQ(runs[1].commandName, "Old");
  EXPECT_EQ(runs[1].droppedBytes, 0u) << "an older record says nothing was cut";
  EXPECT_EQ(readRunOutput(_context, runs[1].id), "ok\n");
}

}  // namespace
}  // namespace kicklet
