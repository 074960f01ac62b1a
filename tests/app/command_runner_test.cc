#include "command_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "process_probe.h"
#include "run_until.h"
#include "support/errors.h"
#include "support/main_loop.h"
#include "support/utf8.h"
#include "temporary_folder.h"

namespace kicklet {
namespace {

struct RunOutcome {
  ShellResult result;
  std::string output;
};

// A started run watched from the main loop, as the page does it.
struct WatchedRun {
  std::shared_ptr<OutputTail> output;
  std::shared_ptr<ShellRun> run;
  std::optional<ShellResult> result;

  explicit WatchedRun(const std::string& command,
                      std::chrono::milliseconds killGrace = std::chrono::seconds(3))
      : output(std::make_shared<OutputTail>(command)),
        run(std::make_shared<ShellRun>(std::vector<std::string>{"-c", command}, "/tmp", output,
                                       killGrace)) {
    run->start();
    run->watch([this](ShellResult r) { result = std::move(r); });
  }
  WatchedRun(const WatchedRun&) = delete;  // the callback holds `this`
  // A test that failed half-way leaves nothing running.
  ~WatchedRun() {
    if (result) return;
    run->stop();
    ended();
  }
  bool ended(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return testing::runUntil([&] { return result.has_value(); }, limit);
  }
  // The numbers the run printed on lines of their own: the pids its command announces.
  std::vector<pid_t> printedPids() const {
    std::vector<pid_t> pids;
    std::istringstream lines(run->outputBytes().text());
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
        pids.push_back(std::stoi(line));
      }
    }
    return pids;
  }
  bool printed(std::size_t count) {
    return testing::runUntil([&] { return printedPids().size() >= count; });
  }
};

bool anyRunning(const std::vector<pid_t>& pids) {
  return std::any_of(pids.begin(), pids.end(), testing::isRunning);
}
bool allRunning(const std::vector<pid_t>& pids) {
  return std::all_of(pids.begin(), pids.end(), testing::isRunning);
}
// Polls from the main loop, where the run's SIGKILL comes from.
bool allEnd(const std::vector<pid_t>& pids) {
  return testing::runUntil([&] { return !anyRunning(pids); }, std::chrono::seconds(20));
}
void killAll(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) kill(pid, SIGKILL);
}

RunOutcome runShell(const std::string& command) {
  WatchedRun watched(command);
  if (!watched.ended(std::chrono::seconds(30))) throw std::runtime_error("run did not end");
  return {*watched.result, std::string(watched.output->text())};
}

TEST(ShellRun, CollectsOutputExitCodeAndErrorText) {
  const struct {
    const char* label;
    std::string command;
    int code;
    std::string output;  // after the command line
    std::string stderrText;
  } cases[] = {
      {"nothing printed", "true", 0, "", ""},
      {"false", "false", 1, "", ""},
      {"error text and exit 2", "echo oops >&2; exit 2", 2, "oops\n", "oops\n"},
      {"several lines run as one script", "a=1\nb=2\necho $((a+b))", 0, "3\n", ""},
      {"invalid UTF-8", "printf 'a\\377b'", 0,
       "a\xEF\xBF\xBD"
       "b",
       ""},
      {"killed by a signal", "kill -9 $$", -9, "", ""},
      {"standard input is at its end", "cat; echo done", 0, "done\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const RunOutcome r = runShell(c.command);
    EXPECT_EQ(r.result.exitCode, c.code);
    EXPECT_EQ(r.result.stderrText, c.stderrText);
    EXPECT_EQ(r.output, c.command + c.output);
  }
}

TEST(ShellRun, KeepsExactlyTheLastUnitsOfLongOutput) {
  // 20000 emoji are 40000 UTF-16 units: the command line is cut away and the tail starts
  // in the middle of a pair, whose lone half shows as U+FFFD.
  const std::string command =
      "for i in $(seq 20001); do printf '\\360\\237\\230\\200'; done; printf x";
  const RunOutcome r = runShell(command);
  const std::u16string units = toUtf16(r.output);
  ASSERT_EQ(units.size(), 30000u);
  EXPECT_EQ(units.back(), u'x');
  EXPECT_EQ(r.output.substr(0, 7), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

TEST(ShellRun, KeepsOnlyTheLastCharactersOfAFloodOnStandardError) {
  const RunOutcome r =
      runShell("head -c 3000000 /dev/zero | tr '\\0' e >&2; printf END >&2; exit 3");
  EXPECT_EQ(r.result.exitCode, 3);
  std::string expected(29997, 'e');
  expected += "END";
  EXPECT_EQ(r.result.stderrText, expected);
}

TEST(ShellRun, StartFailuresAreProcessErrors) {
  auto output = std::make_shared<OutputTail>("true");
  auto run = std::make_shared<ShellRun>(std::vector<std::string>{"-c", "true"},
                                        "/nonexistent/kicklet-folder", output);
  EXPECT_THROW(run->start(), ProcessError);
}

// A launch file's command through its plan and the real runner, in a project folder with a
// sub-folder; every case also proves that nothing ran where it must not.
TEST(CommandLaunch, EachKeyReachesTheShellOrRefusesBeforeAnythingStarts) {
  const testing::TempFolder project;
  project.write("sub/keep", "");
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  const std::string probe = "touch ran; ";
  const struct {
    const char* label;
    CommandOptions options;
    EnvironmentPairs answers;
    std::string command;
    std::string output;        // after the command line; unused when refused
    const char* ranIn;         // where "ran" must be once it ran
    std::string refused = {};  // LaunchRefused's message
  } cases[] = {
      {"no keys: /bin/sh in the file's folder",
       {},
       {},
       probe + "pwd; echo ${BASH_VERSION:-sh}",
       project.path() + "\nsh\n",
       ""},
      {"relative cwd", {.cwd = "sub"}, {}, probe + "pwd", project / "sub\n", "sub/"},
      {"absolute cwd", {.cwd = project / "sub"}, {}, probe + "pwd", project / "sub\n", "sub/"},
      {"missing cwd",
       {.cwd = "gone"},
       {},
       probe,
       "",
       nullptr,
       "Thư mục chạy không tồn tại: " + project / "gone"},
      {"cwd naming a file",
       {.cwd = "sub/keep"},
       {},
       probe,
       "",
       nullptr,
       "Thư mục chạy không tồn tại: " + project / "sub/keep"},
      {"env is seen by the shell, not expanded before",
       {.env = {{"GREETING", "a $HOME `x` b"}, {"EMPTY", ""}}},
       {},
       probe + "printf '%s|%s' \"$GREETING\" \"${EMPTY-unset}\"",
       "a $HOME `x` b|",
       ""},
      {"bash by name",
       {.shell = "bash"},
       {},
       probe + "[[ 1 == 1 ]] && echo ${BASH_VERSION:+bash}",
       "bash\n",
       ""},
      {"shell by absolute path", {.shell = "/bin/sh"}, {}, probe + "echo ok", "ok\n", ""},
      {"shell not installed",
       {.shell = "kicklet-no-such-shell"},
       {},
       probe,
       "",
       nullptr,
       "Shell \"kicklet-no-such-shell\" không có trên máy này."},
      {"absolute shell missing",
       {.shell = project / "nosh"},
       {},
       probe,
       "",
       nullptr,
       "Shell \"" + project / "nosh" + "\" không có trên máy này."},
      {"wrong types refuse with every reason",
       {.problems = {"first reason", "second reason"}},
       {},
       probe,
       "",
       nullptr,
       "first reason\nsecond reason"},
      {"answers reach the command byte for byte and run nothing",
       {.env = {{"V", "from env"}}},
       {{"V", "$(touch pwned) `touch pwned2` ';touch pwned3;' \"\\ \n*"}},
       probe + "printf '%s' \"$V\"",
       "$(touch pwned) `touch pwned2` ';touch pwned3;' \"\\ \n*",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const char* file : {"ran", "sub/ran", "pwned", "pwned2", "pwned3"})
      std::filesystem::remove(project / file);
    const LaunchEntry entry{"n", c.command, c.options};
    if (!c.refused.empty()) {
      try {
        planCommandLaunch(entry, project.path(), c.answers, path);
        ADD_FAILURE() << "not refused";
      } catch (const LaunchRefused& e) {
        EXPECT_EQ(e.message(), c.refused);
      }
      EXPECT_FALSE(std::filesystem::exists(project / "ran"));
      EXPECT_FALSE(std::filesystem::exists(project / "sub/ran"));
      continue;
    }
    auto output = std::make_shared<OutputTail>(c.command);
    auto run = std::make_shared<ShellRun>(planCommandLaunch(entry, project.path(), c.answers, path),
                                          output);
    run->start();
    std::optional<ShellResult> result;
    run->watch([&result](ShellResult r) { result = std::move(r); });
    ASSERT_TRUE(testing::runUntil([&] { return result.has_value(); }, std::chrono::seconds(20)));
    EXPECT_EQ(result->exitCode, 0) << result->stderrText;
    EXPECT_EQ(std::string(output->text()), c.command + c.output);
    EXPECT_TRUE(std::filesystem::exists(project / (std::string(c.ranIn) + "ran")));
    for (const char* file : {"pwned", "pwned2", "pwned3", "sub/pwned"})
      EXPECT_FALSE(std::filesystem::exists(project / file)) << file;
  }
}

TEST(CommandLaunch, ShellsAreFoundOnlyInAbsoluteFoldersOfThePath) {
  const testing::TempFolder project;
  const std::string fake =
      project.write("bin/kicklet-test-shell", "#!/bin/sh\nexec /bin/sh \"$@\"\n");
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  const LaunchEntry entry{"n", "true", {.shell = "kicklet-test-shell"}};
  EXPECT_EQ(planCommandLaunch(entry, project.path(), {}, "/nonexistent:" + project / "bin").program,
            fake);
  // The project's own folder is never searched, even through an empty or relative entry.
  EXPECT_THROW(planCommandLaunch(entry, project.path(), {}, ":.:bin"), LaunchRefused);
}

TEST(ShellRun, StopEndsTheCommandAndItsChildren) {
  WatchedRun watched("sleep 60 & sleep 61; echo never");
  Timer stopper;
  stopper.once(std::chrono::milliseconds(200), [&] { watched.run->stop(); });
  // Ends only once the background sleep is gone too.
  ASSERT_TRUE(watched.ended());
  EXPECT_EQ(watched.result->exitCode, -SIGTERM);
  EXPECT_EQ(watched.output->text(), "sleep 60 & sleep 61; echo never");
  EXPECT_TRUE(watched.run->finished());
  EXPECT_TRUE(watched.run->stopRequested());
}

TEST(ShellRun, StopEndsEveryProcessTheRunStartedWhereverItWent) {
  // Each command prints the pids of the processes that must not outlive the stop, one a line,
  // at least `printed` of them before the stop comes.
  const struct {
    const char* label;
    const char* command;
    std::size_t printed;
    int code;
    const char* note;  // what the run's processes write on SIGTERM, before the kill
  } cases[] = {
      {"left the session", "setsid sh -c 'echo $$; exec sleep 1000' & echo $$; wait", 2, -SIGTERM,
       ""},
      {"left the session, output closed",
       "setsid sh -c 'echo $$; exec sleep 1000 >/dev/null 2>&1' & echo $$; sleep 1000", 2, -SIGTERM,
       ""},
      {"the shell has exited, an escaped process holds the output",
       "setsid sh -c 'echo $$; exec sleep 1000' & exit 0", 1, 0, ""},
      {"double fork", "(sleep 1000 >/dev/null 2>&1 & echo $!); echo $$; sleep 1000", 2, -SIGTERM,
       ""},
      {"daemon: fork, setsid, fork, output closed",
       "perl -MPOSIX=setsid -e 'fork and exit; setsid; fork and exit; $| = 1; print \"$$\\n\";"
       " close STDOUT; close STDERR; sleep 1000'; echo $$; sleep 1000",
       2, -SIGTERM, ""},
      {"nohup in the background of a subshell",
       "(nohup sh -c 'echo $$; exec sleep 1000' 2>/dev/null &); echo $$; sleep 1000", 2, -SIGTERM,
       ""},
      {"ignores SIGTERM, in the session and escaped",
       "trap '' TERM; setsid sh -c 'echo $$; exec sleep 1000' & sh -c 'echo $$; exec sleep 1000' &"
       " echo $$; wait",
       3, -SIGKILL, ""},
      {"an escaped grandchild keeps forking, all of it ignoring SIGTERM",
       "setsid sh -c 'trap \"\" TERM; echo $$; while :; do sleep 1000 & echo $!; sleep 0.01; done'"
       " & echo $$; wait",
       6, -SIGTERM, ""},
      {"an escaped process cleans up on SIGTERM",
       "setsid sh -c 'trap \"echo cleaned; exit 0\" TERM; echo $$; while :; do sleep 0.05; done' &"
       " echo $$; wait",
       2, -SIGTERM, "cleaned\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WatchedRun watched(c.command, std::chrono::milliseconds(300));
    if (!watched.printed(c.printed)) {
      killAll(watched.printedPids());
      ADD_FAILURE() << "the command did not print its pids";
      continue;
    }
    watched.run->stop();
    EXPECT_TRUE(watched.ended());
    const std::vector<pid_t> pids = watched.printedPids();
    EXPECT_TRUE(allEnd(pids)) << "still running after the stop";
    if (watched.result) {
      EXPECT_EQ(watched.result->exitCode, c.code);
    }
    EXPECT_NE(watched.run->outputBytes().text().find(c.note), std::string::npos);
    killAll(pids);
  }
}

TEST(ShellRun, StopSendsSigtermFirstAndSigkillOnlyAfterTheGrace) {
  // The shell takes SIGTERM and goes on: nothing more may come before the (long) grace.
  WatchedRun watched("trap 'echo took-term' TERM; echo $$; while :; do echo tick; sleep 0.02; done",
                     std::chrono::minutes(10));
  ASSERT_TRUE(watched.printed(1));
  const pid_t shell = watched.printedPids().front();
  watched.run->stop();
  const auto tickAfterTerm = [&] {
    const std::string text = watched.run->outputBytes().text();
    const auto term = text.find("took-term\n");
    return term != std::string::npos && text.find("tick\n", term) != std::string::npos;
  };
  EXPECT_TRUE(testing::runUntil(tickAfterTerm)) << "no SIGTERM, or no grace after it";
  EXPECT_FALSE(watched.result.has_value());
  kill(shell, SIGKILL);
  ASSERT_TRUE(watched.ended());
  EXPECT_EQ(watched.result->exitCode, -SIGKILL);
}

TEST(ShellRun, StopOfOneRunLeavesAnotherRunAlone) {
  const std::string command =
      "setsid sh -c 'echo $$; exec sleep 1000' & (sleep 1000 >/dev/null 2>&1 & echo $!); echo $$;"
      " wait";
  WatchedRun first(command, std::chrono::milliseconds(300));
  WatchedRun second(command, std::chrono::milliseconds(300));
  ASSERT_TRUE(first.printed(3));
  ASSERT_TRUE(second.printed(3));
  const std::vector<pid_t> firstPids = first.printedPids(), secondPids = second.printedPids();

  first.run->stop();
  EXPECT_TRUE(first.ended());
  EXPECT_TRUE(allEnd(firstPids));
  EXPECT_TRUE(allRunning(secondPids));
  EXPECT_FALSE(second.result.has_value());

  second.run->stop();
  EXPECT_TRUE(second.ended());
  EXPECT_TRUE(allEnd(secondPids));
  killAll(firstPids);
  killAll(secondPids);
}

TEST(ShellRun, ARunThatEndsByItselfLeavesItsBackgroundProcessAlone) {
  testing::TempFolder folder;
  const std::string beat = folder.path() + "/beat";
  const std::string go = folder.path() + "/go";
  // A run started after this one has a keeper of its own, which must not hold this one back.
  WatchedRun finishing("setsid sh -c 'while :; do echo x >> \"$0\"; sleep 0.02; done' '" + beat +
                       "' </dev/null >/dev/null 2>&1 & echo $!; while [ ! -e '" + go +
                       "' ]; do sleep 0.01; done");
  WatchedRun later("echo $$; exec sleep 1000");
  ASSERT_TRUE(finishing.printed(1));
  ASSERT_TRUE(later.printed(1));
  const pid_t background = finishing.printedPids().front();
  const std::unique_ptr<const pid_t, void (*)(const pid_t*)> killAtTheEnd(
      &background, [](const pid_t* pid) { kill(*pid, SIGKILL); });
  std::ofstream(go).put('\n');

  ASSERT_TRUE(finishing.ended());
  EXPECT_EQ(finishing.result->exitCode, 0);
  // Let go of (no longer below us), and still beating after that.
  EXPECT_TRUE(testing::runUntil([&] { return !testing::descendsFrom(background, getpid()); }));
  const auto beats = [&] {
    std::error_code missing;  // not written yet
    const auto size = std::filesystem::file_size(beat, missing);
    return missing ? 0 : size;
  };
  const auto before = beats();
  EXPECT_TRUE(testing::runUntil([&] { return beats() > before; }));
  EXPECT_TRUE(testing::isRunning(background));
  // What kept the run is reaped: no zombie of it stays with us.
  EXPECT_TRUE(testing::runUntil([] { return testing::zombieChildren(getpid()).empty(); }));

  later.run->stop();
  EXPECT_TRUE(later.ended());
  EXPECT_TRUE(allEnd(later.printedPids()));
}

TEST(ShellRun, KeepsTheRawBytesOfBothStreamsInArrivalOrder) {
  WatchedRun watched("printf 'a\\377' >&2; sleep 0.3; printf 'b\\376'; sleep 0.3; printf c >&2");
  ASSERT_TRUE(watched.ended(std::chrono::seconds(10)));
  EXPECT_EQ(watched.run->outputBytes().text(),
            "a\xff"
            "b\xfe"
            "c");
}

TEST(ByteTail, KeepsExactlyTheLastBytesAcrossWraps) {
  const struct {
    const char* label;
    std::vector<std::string> chunks;
    std::string kept;
  } cases[] = {
      {"nothing", {}, ""},
      {"under the limit", {"ab", "cd"}, "abcd"},
      {"exactly the limit", {"abc", "def", "gh"}, "abcdefgh"},
      {"filling over the limit", {"abcdef", "ghij"}, "cdefghij"},
      {"filling, then wrapping", {"abcdef", "ghij", "klmnop"}, "ijklmnop"},
      {"wrapping twice", {"abcdefgh", "12345", "678", "xyz"}, "45678xyz"},
      {"a chunk larger than the limit", {"ab", "0123456789"}, "23456789"},
      {"raw bytes", {std::string("\0\xff", 2), "\xfe"}, std::string("\0\xff\xfe", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ByteTail tail(8);
    std::size_t written = 0;
    for (const auto& chunk : c.chunks) {
      tail.append(chunk);
      written += chunk.size();
    }
    EXPECT_EQ(tail.text(), c.kept);
    EXPECT_EQ(tail.size(), c.kept.size());
    EXPECT_EQ(tail.dropped(), written - c.kept.size()) << "what went before the kept bytes";
  }
}

TEST(RunNotification, OnlyLongRunsThatEndUnseenAreNotified) {
  using Outcome = RunRecord::Outcome;
  using std::chrono::seconds;
  const std::string longName(70, 'x');
  const std::string accented = [] {
    std::string s = "x";                           // so that the 60th byte is inside a character
    for (int i = 0; i < 40; ++i) s += "\xC3\xA9";  // é
    return s;
  }();
  const struct {
    const char* label;
    RunEnded ended;
    bool focused;
    std::optional<RunNotification> expected;
  } cases[] = {
      {"completed unseen",
       {"Build", Outcome::exited, 0, seconds(11)},
       false,
       RunNotification{"\"Build\" ended", "Command completed."}},
      {"failed",
       {"Test", Outcome::exited, 3, seconds(60)},
       false,
       RunNotification{"\"Test\" ended", "Command failed (exit code 3)."}},
      {"killed by a signal",
       {"Serve", Outcome::exited, -9, seconds(11)},
       false,
       RunNotification{"\"Serve\" ended", "Command failed (exit code -9)."}},
      {"stopped",
       {"Serve", Outcome::stopped, -15, seconds(11)},
       false,
       RunNotification{"\"Serve\" ended", "Lệnh đã bị dừng theo yêu cầu."}},
      {"could not start",
       {"Build", Outcome::notStarted, 0, seconds(11)},
       false,
       RunNotification{"\"Build\" ended", "Could not start the command."}},
      {"window focused", {"Build", Outcome::exited, 0, seconds(60)}, true, std::nullopt},
      {"exactly the threshold", {"Build", Outcome::exited, 0, seconds(10)}, false, std::nullopt},
      {"short", {"Build", Outcome::exited, 1, seconds(2)}, false, std::nullopt},
      {"a script names its first line",
       {"make\nmake test", Outcome::exited, 0, seconds(11)},
       false,
       RunNotification{"\"make…\" ended", "Command completed."}},
      {"a long name is cut",
       {longName, Outcome::exited, 0, seconds(11)},
       false,
       RunNotification{"\"" + longName.substr(0, 60) + "…\" ended", "Command completed."}},
      {"never inside a character",
       {accented, Outcome::exited, 0, seconds(11)},
       false,
       RunNotification{"\"" + accented.substr(0, 59) + "…\" ended", "Command completed."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<RunNotification> got = runNotification(c.ended, c.focused, seconds(10));
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->title, c.expected->title);
      EXPECT_EQ(got->body, c.expected->body);
    }
  }
}

}  // namespace
}  // namespace kicklet
