#include "support/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "support/errors.h"

namespace kicklet {
namespace {

ProcessSpec shell(const std::string& script) { return {"/bin/sh", {"-c", script}}; }

TEST(RunProcess, CollectsStreamsAndExitCodes) {
  const struct {
    const char* script;
    int code;
    const char* out;
    const char* err;
  } cases[] = {
      {"printf out; printf err >&2; exit 3", 3, "out", "err"},
      {"true", 0, "", ""},
      {"kill -9 $$", -9, "", ""},
      {"read line; echo \"got:$line\"", 0, "got:\n", ""},  // stdin is at end-of-file
      {"yes | head -n 2", 0, "y\ny\n", ""},                // no "Broken pipe" from yes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const ProcessResult r = runProcess(shell(c.script));
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(r.timedOut);
  }
}

TEST(RunProcess, RunsInTheFolderWithAddedEnvironment) {
  ProcessSpec processSpec = shell("pwd; echo \"$KICKLET_TEST_VAR\"");
  processSpec.workingDir = "/tmp";
  processSpec.env = {{"KICKLET_TEST_VAR", "v1"}};
  EXPECT_EQ(runProcess(processSpec).out, "/tmp\nv1\n");
}

TEST(RunProcess, StartFailuresAreProcessErrors) {
  EXPECT_THROW(runProcess({"kicklet-no-such-program", {}}), ProcessError);
  ProcessSpec processSpec = shell("true");
  processSpec.workingDir = "/nonexistent/folder";
  EXPECT_THROW(runProcess(processSpec), ProcessError);
}

TEST(RunProcess, TimeLimitSendsSigterm) {
  // The background sleep holds the pipes open; the wait must still end with the child.
  const ProcessResult r = runProcess(shell("sleep 30 & exec sleep 30"), std::chrono::milliseconds(200));
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitCode, -SIGTERM);
}

TEST(RunProcess, TimeLimitCoversTheChildNotItsLateOutput) {
  // The child exits in time; what its background job writes later is still collected.
  const ProcessResult r =
      runProcess(shell("(sleep 0.4; printf late) & printf early; exit 4"), std::chrono::milliseconds(200));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.out, "earlylate");
}

TEST(ChildProcess, SignalReachesTheWholeGroup) {
  ProcessSpec processSpec = shell("sleep 30 & sleep 30; echo never");
  processSpec.ownProcessGroup = true;
  ChildProcess child = ChildProcess::start(processSpec);
  std::string out;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    child.signal(SIGTERM);
  });
  const ExitStatus status = child.wait([&](Stream, std::string_view b) { out.append(b); });
  stopper.join();
  EXPECT_EQ(status.code, -SIGTERM);
  EXPECT_EQ(out, "");
}

TEST(ChildProcess, WaitsForExitWithinALimitWithoutSignalling) {
  ChildProcess running = ChildProcess::start(shell("echo started >&2; exec sleep 30"));
  std::string err;
  const OutputHandler collect = [&](Stream, std::string_view b) { err.append(b); };
  EXPECT_EQ(running.waitForExit(collect, std::chrono::milliseconds(200)), std::nullopt);
  EXPECT_EQ(running.poll(), std::nullopt);  // still running: not terminated at the limit
  EXPECT_EQ(err, "started\n");
  running.signal(SIGKILL);
  EXPECT_EQ(running.waitForExit(nullptr, std::chrono::seconds(10)), -SIGKILL);

  // The background sleep keeps the error pipe open; draining stops at its limit.
  ChildProcess exiting = ChildProcess::start(shell("sleep 30 & echo $!; echo bye >&2; exit 5"));
  std::string out;
  const OutputHandler both = [&](Stream s, std::string_view b) {
    (s == Stream::Stdout ? out : err).append(b);
  };
  err.clear();
  EXPECT_EQ(exiting.waitForExit(both, std::chrono::seconds(10)), 5);
  exiting.drainOutput(both, std::chrono::milliseconds(100));
  EXPECT_EQ(err, "bye\n");
  const pid_t grandchild = std::stoi(out);
  EXPECT_EQ(kill(grandchild, 0), 0);
  kill(grandchild, SIGKILL);
}

}  // namespace
}  // namespace kicklet
