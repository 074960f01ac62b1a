#include "command_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <future>
#include <thread>

#include "process_probe.h"
#include "support/errors.h"
#include "support/utf8.h"

namespace kicklet {
namespace {

struct RunOutcome {
  ShellResult result;
  std::u16string output;
};

RunOutcome runShell(const std::string& command, const std::string& folder = "/tmp") {
  auto output = std::make_shared<OutputTail>(command);
  ShellRun run({"-c", command}, folder, output);
  run.start();
  RunOutcome r{run.wait(), {}};
  r.output = output->snapshot().text;
  return r;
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
    EXPECT_EQ(toUtf8(r.output), c.command + c.output);
  }
}

TEST(ShellRun, KeepsExactlyTheLastUnitsOfLongOutput) {
  // 20000 emoji are 40000 UTF-16 units: the command line is cut away and the tail starts
  // in the middle of a pair, which shows as U+FFFD.
  const std::string command = "for i in $(seq 20001); do printf '\\360\\237\\230\\200'; done; printf x";
  const RunOutcome r = runShell(command);
  ASSERT_EQ(r.output.size(), 30000u);
  EXPECT_EQ(r.output.back(), u'x');
  EXPECT_EQ(r.output.front(), 0xDE00);  // the low half of the cut pair
  EXPECT_EQ(toUtf8(r.output.substr(1, 2)), "\xF0\x9F\x98\x80");
}

TEST(ShellRun, KeepsOnlyTheLastCharactersOfAFloodOnStandardError) {
  const RunOutcome r =
      runShell("head -c 3000000 /dev/zero | tr '\\0' e >&2; printf END >&2; exit 3");
  EXPECT_EQ(r.result.exitCode, 3);
  EXPECT_EQ(r.result.stderrText, std::string(29997, 'e') + "END");
}

TEST(ShellRun, StartFailuresAreProcessErrors) {
  auto output = std::make_shared<OutputTail>("true");
  ShellRun run({"-c", "true"}, "/nonexistent/kicklet-folder", output);
  EXPECT_THROW(run.start(), ProcessError);
}

TEST(ShellRun, StopEndsTheCommandAndItsChildren) {
  auto output = std::make_shared<OutputTail>("");
  ShellRun run({"-c", "sleep 60 & sleep 61; echo never"}, "/tmp", output);
  run.start();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run.stop(SIGTERM);
  });
  const ShellResult result = run.wait();  // returns only once the background sleep is gone too
  stopper.join();
  EXPECT_EQ(result.exitCode, -SIGTERM);
  EXPECT_TRUE(run.finished());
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
    auto output = std::make_shared<OutputTail>("");
    ShellRun run({"-c", c.command}, "/tmp", output);
    run.start();
    auto waiting = std::async(std::launch::async, [&] { return run.wait(); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!output->snapshot().text.ends_with(u'\n') && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const pid_t holder = std::stoi(toUtf8(output->snapshot().text));
    run.stop(SIGTERM);
    // SIGTERM reaches a holder in the session; one that left it holds the run until SIGKILL.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(500)),
              c.killedWithTheRun ? std::future_status::ready : std::future_status::timeout);
    run.stop(SIGKILL);
    if (waiting.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "stop did not end the run";
      kill(holder, SIGKILL);
    }
    EXPECT_EQ(waiting.get().exitCode, -SIGTERM);
    EXPECT_TRUE(run.finished());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(testing::isRunning(holder), !c.killedWithTheRun);
    kill(holder, SIGKILL);
  }
}

}  // namespace
}  // namespace kicklet
