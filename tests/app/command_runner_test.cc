#include "command_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <optional>
#include <thread>

#include "process_probe.h"
#include "run_until.h"
#include "support/main_loop.h"
#include "support/errors.h"
#include "support/utf8.h"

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

  explicit WatchedRun(const std::string& command)
      : output(std::make_shared<OutputTail>(command)),
        run(std::make_shared<ShellRun>(std::vector<std::string>{"-c", command}, "/tmp", output)) {
    run->start();
    run->watch([this](ShellResult r) { result = std::move(r); });
  }
  WatchedRun(const WatchedRun&) = delete;  // the callback holds `this`
  bool ended(std::chrono::milliseconds limit) {
    return testing::runUntil([&] { return result.has_value(); }, limit);
  }
};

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
      {"invalid UTF-8", "printf 'a\\377b'", 0, "a\xEF\xBF\xBD" "b", ""},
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
  const std::string command = "for i in $(seq 20001); do printf '\\360\\237\\230\\200'; done; printf x";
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
  EXPECT_EQ(r.result.stderrText, std::string(29997, 'e') + "END");
}

TEST(ShellRun, StartFailuresAreProcessErrors) {
  auto output = std::make_shared<OutputTail>("true");
  auto run = std::make_shared<ShellRun>(std::vector<std::string>{"-c", "true"},
                                        "/nonexistent/kicklet-folder", output);
  EXPECT_THROW(run->start(), ProcessError);
}

TEST(ShellRun, StopEndsTheCommandAndItsChildren) {
  WatchedRun watched("sleep 60 & sleep 61; echo never");
  Timer stopper;
  stopper.once(std::chrono::milliseconds(200), [&] { watched.run->stop(SIGTERM); });
  // Ends only once the background sleep is gone too.
  ASSERT_TRUE(watched.ended(std::chrono::seconds(10)));
  EXPECT_EQ(watched.result->exitCode, -SIGTERM);
  EXPECT_EQ(watched.output->text(), "sleep 60 & sleep 61; echo never");
  EXPECT_TRUE(watched.run->finished());
}

TEST(ShellRun, StopEndsTheRunThoughProcessesThatEscapedHoldTheOutput) {
  // Each holder prints its pid, then keeps standard output open outside the shell's group.
  const struct {
    const char* label;
    const char* command;
    bool killedWithTheRun;
  } cases[] = {
      {"left the session", "setsid sh -c 'echo $$; exec sleep 60' & sleep 61", false},
      {"left the group", "perl -e '$| = 1; setpgrp(0, 0); print \"$$\\n\"; sleep 60' & sleep 61",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WatchedRun watched(c.command);
    ASSERT_TRUE(testing::runUntil([&] { return watched.output->text().ends_with('\n'); }));
    // The output is the command line, then the holder's pid.
    const pid_t holder = std::stoi(std::string(watched.output->text().substr(std::strlen(c.command))));
    watched.run->stop(SIGTERM);
    // SIGTERM reaches a holder in the session; one that left it holds the run until SIGKILL.
    EXPECT_EQ(watched.ended(std::chrono::milliseconds(500)), c.killedWithTheRun);
    watched.run->stop(SIGKILL);
    if (!watched.ended(std::chrono::seconds(10))) {
      ADD_FAILURE() << "stop did not end the run";
      kill(holder, SIGKILL);
      continue;
    }
    EXPECT_EQ(watched.result->exitCode, -SIGTERM);
    EXPECT_TRUE(watched.run->finished());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(testing::isRunning(holder), !c.killedWithTheRun);
    kill(holder, SIGKILL);
  }
}

}  // namespace
}  // namespace kicklet
