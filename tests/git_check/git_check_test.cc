#include "git_check/git_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "environment.h"
#include "git_check/git_check_private.h"
#include "support/paths.h"
#include "support/process.h"
#include "temporary_folder.h"

namespace kicklet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::optional<std::string> none;

using ScopedEnv = testing::Environment;

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void writeExecutable(const fs::path& path, const std::string& text) {
  writeFileBytes(path.string(), text);
  fs::permissions(path, fs::perms::owner_all);
}

// A folder of its own with a git that cannot see the user's or the system's configuration,
// and that never walks up out of the folder looking for a repository.
class GitCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(folder_.path());
    fs::create_directories(root_ / "home");
    env_.set("HOME", (root_ / "home").string());
    env_.set("XDG_CONFIG_HOME", (root_ / "home" / ".config").string());
    env_.set("GIT_CONFIG_NOSYSTEM", "1");
    env_.set("GIT_CEILING_DIRECTORIES", root_.string());
    for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) env_.set(name, "Test");
    for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) {
      env_.set(name, "test@example.invalid");
    }
    for (const char* name : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CONFIG_GLOBAL",
                             "GIT_CONFIG_PARAMETERS", "GIT_ASKPASS", "SSH_ASKPASS"}) {
      env_.set(name, none);
    }
  }
  // Runs the real git for setting a scene; any failure ends the test.
  std::string git(const std::vector<std::string>& args, const fs::path& folder) {
    ProcessSpec processSpec;
    processSpec.program = "git";
    processSpec.args = args;
    processSpec.workingDir = folder.string();
    const ProcessResult r = runProcess(processSpec);
    if (r.exitCode != 0) {
      ADD_FAILURE() << "git failed in " << folder << ": " << r.err;
      throw std::runtime_error("scene not set");
    }
    return r.out;
  }

  void write(const fs::path& file, const std::string& text) { writeFileBytes(file.string(), text); }

  void commitAll(const fs::path& folder, const std::string& message) {
    git({"add", "-A"}, folder);
    git({"commit", "-q", "--allow-empty", "-m", message}, folder);
  }

  // A working tree with a.txt, b.txt and c.txt committed on main and pushed to a bare
  // repository that is its `origin`.
  fs::path makeProject(const std::string& name) {
    const fs::path bare = root_ / (name + ".git");
    const fs::path work = root_ / name;
    git({"init", "-q", "--bare", "-b", "main", bare.string()}, root_);
    git({"init", "-q", "-b", "main", work.string()}, root_);
    for (const char* file : {"a.txt", "b.txt", "c.txt"}) write(work / file, "one\n");
    commitAll(work, "first");
    git({"remote", "add", "origin", bare.string()}, work);
    git({"push", "-q", "-u", "origin", "main"}, work);
    return work;
  }

  // Pushes commits to the project's origin from a second clone.
  void pushUpstream(const std::string& name,
                    const std::vector<std::map<std::string, std::string>>& commits) {
    const fs::path other = root_ / (name + "-other");
    git({"clone", "-q", (root_ / (name + ".git")).string(), other.string()}, root_);
    for (const auto& files : commits) {
      for (const auto& [file, text] : files) write(other / file, text);
      commitAll(other, "upstream");
    }
    git({"push", "-q", "origin", "main"}, other);
  }

  // Puts a folder holding only `git` (or nothing) in front of the search path.
  void useGitScript(const std::optional<std::string>& script, bool keepPath = true) {
    const fs::path bin = root_ / "bin";
    fs::create_directories(bin);
    if (script) writeExecutable(bin / "git", *script);
    const char* path = std::getenv("PATH");
    env_.set("PATH", keepPath && path ? bin.string() + ":" + path : bin.string());
  }

  std::string launchFileIn(const fs::path& folder) { return (folder / "tools.kxl").string(); }

  testing::TempFolder folder_;
  fs::path root_;
  ScopedEnv env_;
};

GitStatus ok(int changes, std::optional<int> incoming = std::nullopt,
             std::optional<int> outgoing = std::nullopt) {
  return {changes, std::nullopt, incoming, outgoing};
}
GitStatus failed(const std::string& error, int changes = 0) {
  return {changes, error, std::nullopt};
}

TEST_F(GitCheckTest, ReadsRealRepositories) {
  struct Case {
    const char* name;
    // Sets the scene in the project made for the case; returns the folder to check.
    std::function<fs::path(const std::string& name, const fs::path& work)> arrange;
    GitStatus withFetch;
    GitStatus withoutFetch;
  };
  const Case cases[] = {
      {"clean and in step", [](auto&, auto& work) { return work; }, ok(0), ok(0)},
      {"behind by 2 with two files changed upstream",
       [&](auto& name, auto& work) {
         pushUpstream(name, {{{"a.txt", "two\n"}}, {{"new.txt", "new\n"}}});
         return work;
       },
       ok(0, 2), ok(0)},
      {"ahead by 1",
       [&](auto&, auto& work) {
         write(work / "a.txt", "mine\n");
         commitAll(work, "local");
         return work;
       },
       ok(0, std::nullopt, 1), ok(0)},
      {"ahead and behind with a local change",
       [&](auto& name, auto& work) {
         write(work / "c.txt", "mine\n");
         commitAll(work, "local");
         write(work / "a.txt", "edited\n");
         pushUpstream(name, {{{"b.txt", "two\n"}, {"e.txt", "new\n"}}});
         return work;
       },
       ok(1, 2, 1), ok(1)},
      {"behind, but no file differs",
       [&](auto& name, auto& work) {
         pushUpstream(name, {{}});
         return work;
       },
       ok(0, 0), ok(0)},
      {"branch without upstream, changes still counted",
       [&](auto& name, auto& work) {
         pushUpstream(name, {{{"a.txt", "two\n"}}});
         git({"checkout", "-q", "-b", "feature"}, work);
         write(work / "a.txt", "edited\n");
         write(work / "new.txt", "new\n");
         return work;
       },
       ok(2), ok(2)},
      {"three modified and one untracked",
       [&](auto&, auto& work) {
         for (const char* file : {"a.txt", "b.txt", "c.txt"}) write(work / file, "two\n");
         write(work / "d.txt", "new\n");
         return work;
       },
       ok(4), ok(4)},
      {"no remote named origin",
       [&](auto&, auto& work) {
         git({"remote", "remove", "origin"}, work);
         write(work / "a.txt", "two\n");
         return work;
       },
       failed("git fetch origin lỗi (mã 128)."), ok(1)},
      {"folder outside any repository",
       [&](auto& name, auto&) {
         const fs::path plain = root_ / (name + "-plain");
         fs::create_directories(plain);
         return plain;
       },
       failed("git fetch origin lỗi (mã 128)."), failed("git status --short lỗi (mã 128).")},
      {"folder that does not exist", [&](auto& name, auto&) { return root_ / (name + "-gone"); },
       failed("Không chạy được git fetch origin."), failed("Không chạy được git status --short.")},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "p" + std::to_string(index++);
    const fs::path folder = c.arrange(name, makeProject(name));
    const std::string path = launchFileIn(folder);
    // Without fetching first, so the remote-tracking branch is still the old one.
    EXPECT_EQ(checkProjectGit(path, false), c.withoutFetch);
    EXPECT_EQ(checkProjectGit(path), c.withFetch);
  }
}

TEST_F(GitCheckTest, GitMissingFromSearchPath) {
  const fs::path work = makeProject("p");
  useGitScript(std::nullopt, /*keepPath=*/false);
  EXPECT_EQ(checkProjectGit(launchFileIn(work)), failed("Không chạy được git fetch origin."));
  EXPECT_EQ(checkProjectGit(launchFileIn(work), false),
            failed("Không chạy được git status --short."));
  EXPECT_THROW(_runGit({"status"}, work.string()), ProcessError);
}

// Answers every HTTP request on 127.0.0.1 with 401 and a Basic challenge, like a server that
// wants credentials.
class ChallengeServer {
 public:
  ChallengeServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no loopback socket");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ChallengeServer() {
    shutdown(fd_, SHUT_RDWR);  // ends the blocked accept()
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int requests() const { return requests_; }

 private:
  void serve() {
    for (;;) {
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      ++requests_;
      static const std::string reply =
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"kicklet\"\r\n"
          "Content-Length: 0\r\nConnection: close\r\n\r\n";
      send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(client);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST_F(GitCheckTest, FetchNeedingCredentialsFailsWithoutWaiting) {
  ChallengeServer server;
  const fs::path work = makeProject("p");
  git({"remote", "set-url", "origin",
       "http://127.0.0.1:" + std::to_string(server.port()) + "/p.git"},
      work);
  // A prompt that waited would show up as a time-out instead of git's own failure.
  EXPECT_EQ(checkProjectGit(launchFileIn(work), true, {.timeLimit = 20s}),
            failed("git fetch origin lỗi (mã 128)."));
  EXPECT_GT(server.requests(), 0);
}

TEST_F(GitCheckTest, RunsNoProgramTheRepositoryConfigures) {
  ChallengeServer server;
  const std::string challenge = "http://127.0.0.1:" + std::to_string(server.port()) + "/p.git";
  const std::string touch = "touch '" + (root_ / "marker").string() + "'";
  const fs::path script = root_ / "touch-marker";
  writeExecutable(script, "#!/bin/sh\n" + touch + "\nexit 1\n");
  const std::vector<std::string> fetch = {"fetch", "origin"};
  const std::vector<std::string> status = {"status", "--short"};
  struct Case {
    const char* name;
    // Sets the scene in a fresh project; returns the environment variables it needs.
    std::function<std::vector<std::pair<std::string, std::string>>(const std::string& name,
                                                                   const fs::path& work)>
        arrange;
    std::vector<std::string> probe;  // what a plain git runs the program for
    GitStatus check;
  };
  using Env = std::vector<std::pair<std::string, std::string>>;
  const auto setUrl = [&](const fs::path& work, const std::string& url) {
    git({"remote", "set-url", "origin", url}, work);
  };
  const Case cases[] = {
      {"fsmonitor",
       [&](auto&, auto& work) {
         git({"config", "core.fsmonitor", touch + "; false"}, work);
         return Env{};
       },
       status, ok(0)},
      {"reference-transaction hook",
       [&](auto& name, auto& work) {
         writeExecutable(work / ".git" / "hooks" / "reference-transaction", "#!/bin/sh\n" + touch);
         pushUpstream(name, {{{"a.txt", "two\n"}}});
         return Env{};
       },
       fetch, ok(0, 1)},
      {"upload-pack of a local remote",
       [&](auto&, auto& work) {
         git({"config", "remote.origin.uploadpack", touch + "; git-upload-pack"}, work);
         return Env{};
       },
       fetch, failed("git fetch origin bị chặn (kho tự đặt uploadpack).")},
      {"alternates command",
       [&](auto& name, auto& work) {
         write(work / ".git" / "objects" / "info" / "alternates",
               (root_ / (name + ".git") / "objects").string() + "\n");
         git({"config", "core.alternateRefsCommand", touch + "; true"}, work);
         return Env{};
       },
       fetch, ok(0)},
      {"clean filter of a file status must read",
       [&](auto&, auto& work) {
         write(work / ".gitattributes", "*.txt filter=mark\n");
         commitAll(work, "attributes");
         git({"config", "filter.mark.clean", touch + "; cat"}, work);
         // Same size, older time than the index records: only the content can tell.
         fs::last_write_time(work / "a.txt", fs::last_write_time(work / "a.txt") - 1h);
         return Env{};
       },
       status, ok(0)},
      {"ssh command",
       [&](auto&, auto& work) {
         setUrl(work, "ssh://kicklet.invalid/p.git");
         git({"config", "core.sshCommand", touch + "; false"}, work);
         return Env{};
       },
       fetch, failed("git fetch origin lỗi (mã 128).")},
      {"ext:: remote",
       [&](auto&, auto& work) {
         git({"config", "protocol.allow", "always"}, work);
         setUrl(work, "ext::" + script.string());
         return Env{};
       },
       fetch, failed("git fetch origin lỗi (mã 128).")},
      {"proxy command of the git protocol",
       [&](auto&, auto& work) {
         setUrl(work, "git://kicklet.invalid/p.git");
         git({"config", "core.gitProxy", script.string()}, work);
         return Env{};
       },
       fetch, failed("git fetch origin lỗi (mã 128).")},
      {"credential helper",
       [&](auto&, auto& work) {
         setUrl(work, challenge);
         git({"config", "credential.helper", "!" + touch + "; false"}, work);
         return Env{};
       },
       fetch, failed("git fetch origin lỗi (mã 128).")},
      {"credential helper for the remote's address",
       [&](auto&, auto& work) {
         setUrl(work, challenge);
         git({"config", "credential." + challenge + ".helper", "!" + touch + "; false"}, work);
         return Env{};
       },
       fetch, failed("git fetch origin lỗi (mã 128).")},
      {"core.askPass",
       [&](auto&, auto& work) {
         setUrl(work, challenge);
         git({"config", "core.askPass", script.string()}, work);
         return Env{};
       },
       fetch, failed("git fetch origin lỗi (mã 128).")},
      {"GIT_ASKPASS",
       [&](auto&, auto& work) {
         setUrl(work, challenge);
         return Env{{"GIT_ASKPASS", script.string()}};
       },
       fetch, failed("git fetch origin lỗi (mã 128).")},
      {"SSH_ASKPASS",
       [&](auto&, auto& work) {
         setUrl(work, challenge);
         return Env{{"SSH_ASKPASS", script.string()}, {"DISPLAY", ":0"}};
       },
       fetch, failed("git fetch origin lỗi (mã 128).")},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ / "marker");
    // A plain git in the same scene runs the program: the scene is live.
    const std::string probeName = "probe" + std::to_string(index);
    const fs::path probe = makeProject(probeName);
    ProcessSpec plain{.program = "git", .args = c.probe, .workingDir = probe.string()};
    plain.env = c.arrange(probeName, probe);
    plain.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
    runProcess(plain, 20s);
    EXPECT_TRUE(fs::exists(root_ / "marker")) << "the scene does not run the program";
    fs::remove(root_ / "marker");

    const std::string name = "p" + std::to_string(index++);
    const fs::path work = makeProject(name);
    ScopedEnv env;
    for (const auto& [variable, value] : c.arrange(name, work)) env.set(variable, value);
    EXPECT_EQ(checkProjectGit(launchFileIn(work), c.probe == fetch, {.timeLimit = 20s}), c.check);
    EXPECT_FALSE(fs::exists(root_ / "marker")) << "the check ran the program";
  }
}

TEST_F(GitCheckTest, KeepsTheUsersOwnFilterDrivers) {
  // A driver from the user's configuration (as large-file tools install) still cleans files.
  const fs::path work = makeProject("p");
  write(work / ".gitattributes", "*.txt filter=mine\n");
  commitAll(work, "attributes");
  git({"config", "--global", "filter.mine.clean",
       "touch '" + (root_ / "marker").string() + "'; cat"},
      work);
  fs::last_write_time(work / "a.txt", fs::last_write_time(work / "a.txt") - 1h);
  EXPECT_EQ(checkProjectGit(launchFileIn(work), false), ok(0));
  EXPECT_TRUE(fs::exists(root_ / "marker"));
}

TEST_F(GitCheckTest, RunGitPassesArgumentsFolderAndEnvironment) {
  useGitScript(
      "#!/bin/sh\npwd\nprintf '%s\\n' \"$@\"\n"
      "echo \"$GIT_TERMINAL_PROMPT|$GCM_INTERACTIVE|$LC_ALL|$KICKLET_TEST_MARK\"\n"
      // The session field of its /proc stat: a leader has no terminal ssh could prompt on.
      "set -- $(sed 's/.*) //' /proc/$$/stat)\n[ \"$4\" = $$ ] && echo own-session\n");
  env_.set("GIT_TERMINAL_PROMPT", "1");
  env_.set("GCM_INTERACTIVE", "always");
  env_.set("LC_ALL", "de_DE.UTF-8");
  env_.set("KICKLET_TEST_MARK", "kept");
  const GitRunResult r = _runGit({"status", "-sb", "two words"}, root_.string());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, root_.string() + "\nstatus\n-sb\ntwo words\n0|never|C|kept\nown-session\n");
}

TEST_F(GitCheckTest, RunGitDecodesOutputAndDropsErrors) {
  useGitScript("#!/bin/sh\nprintf 'a\\377b\\0c'\necho noise >&2\nexit 3\n");
  const GitRunResult r = _runGit({}, root_.string());
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.output, std::string("a\357\277\275b\0c", 7));
}

TEST_F(GitCheckTest, RunGitReadsOutputWrittenAfterGitExited) {
  // The late text comes a second after git exited, within the time limit.
  useGitScript("#!/bin/sh\nprintf early\n(sleep 1; printf late) &\n");
  const double cpuBefore = processCpuSeconds();
  const GitRunResult r = _runGit({}, root_.string(), {.timeLimit = 20s});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "earlylate");
  // Waiting for the late text blocks instead of spinning.
  EXPECT_LT(processCpuSeconds() - cpuBefore, 0.1);
}

TEST_F(GitCheckTest, RunGitTimeOutDoesNotWaitForHelpersHoldingTheOutput) {
  // The helper leaves git's process group, so the SIGTERM does not reach it, and keeps
  // git's standard output open.
  const fs::path pidFile = root_ / "helper.pid";
  useGitScript("#!/bin/sh\nsetsid sh -c 'echo $$ > \"" + pidFile.string() +
               "\"; exec sleep 30' &\n"
               "while [ ! -s \"" +
               pidFile.string() +
               "\" ]; do sleep 0.01; done\n"
               "printf partial\nexec sleep 100\n");
  EXPECT_THROW(_runGit({"fetch", "origin"}, root_.string(), {.timeLimit = 500ms}), GitTimeout);
  // On a loaded machine the limit may pass before the helper has written its pid.
  const auto end = std::chrono::steady_clock::now() + 10s;
  const auto written = [&] { return fs::exists(pidFile) && fs::file_size(pidFile) > 0; };
  while (!written() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  const pid_t helper = std::stoi(readFileBytes(pidFile.string()));
  EXPECT_EQ(kill(helper, 0), 0) << "the run waited for the helper to end";
  kill(helper, SIGKILL);
}

// A stand-in git whose every step prints a prepared text and exits with a prepared status,
// or hangs; it logs each call.
struct FakeStep {
  std::string output;
  std::string exit = "0";  // "hang": never ends by itself
};

TEST_F(GitCheckTest, ReadsStatusAndIncomingFilesFromGitOutput) {
  const fs::path fake = root_ / "fake";
  fs::create_directories(fake);
  // The listing of the repository's programs before the first step finds none.
  useGitScript("#!/bin/sh\nF='" + fake.string() + "'\n" +
               R"([ "$1" = config ] && exit 1
printf '%s\n' "$*" >> "$F/calls"
cat "$F/$1.out"
code=$(cat "$F/$1.exit")
[ "$code" = hang ] && exec sleep 100
[ "$code" = ignore-term ] && { trap '' TERM; exec sleep 100; }
[ "$code" = hold-output ] && { sleep 100 >&2 & exit 0; }
exit "$code"
)");
  const std::string fetchCall = "fetch origin\n";
  const std::string statusCall = "status -sb --ahead-behind\n";
  const std::string diffCall = "diff --no-ext-diff --name-only -z HEAD...@{upstream} --\n";
  const FakeStep hang{"", "hang"};
  const std::string behind1 = "## main...origin/main [behind 1]\n M a\n";

  const struct {
    const char* name;
    FakeStep fetch, status, diff;
    GitStatus withFetch;
    int callsWithFetch;
    GitStatus withoutFetch;
  } cases[] = {
      {"behind, every kind of line end and blank line",
       {},
       {"## main...origin/main [behind 3]\n M a\r\n?? b\rD  c\n  \n\t\r\n\xC2\xA0\n"},
       {std::string("a\0b\0", 4)},
       ok(3, 2),
       3,
       ok(3)},
      {"ahead and behind, empty name pieces",
       {},
       {"## main...origin/main [ahead 1, behind 3]"},
       {std::string("x\0\0y", 4)},
       ok(0, 2, 1),
       3,
       ok(0)},
      {"behind, no file differs", {}, {behind1 + " M b\n"}, {""}, ok(2, 0), 3, ok(2)},
      {"ahead only",
       {},
       {"## main...origin/main [ahead 1]\n M a\n"},
       {},
       ok(1, std::nullopt, 1),
       2,
       ok(1)},
      {"behind 0 is not behind", {}, {"## main...origin/main [behind 0]\n"}, {}, ok(0), 2, ok(0)},
      {"case matters", {}, {"## main...origin/main [Behind 2]\n"}, {}, ok(0), 2, ok(0)},
      {"upstream gone", {}, {"## main...origin/main [gone]\n"}, {}, ok(0), 2, ok(0)},
      {"branch line not first",
       {},
       {" M a\n## main...origin/main [behind 2]\n"},
       {},
       ok(1),
       2,
       ok(1)},
      {"no output", {}, {""}, {}, ok(0), 2, ok(0)},
      {"listing incoming files fails, changes kept",
       {},
       {behind1},
       {"", "2"},
       failed("git diff upstream lỗi (mã 2).", 1),
       3,
       ok(1)},
      {"status fails",
       {},
       {"", "129"},
       {},
       failed("git status -sb lỗi (mã 129)."),
       2,
       failed("git status --short lỗi (mã 129).")},
      {"fetch fails", {"", "1"}, {" M a\n"}, {}, failed("git fetch origin lỗi (mã 1)."), 1, ok(1)},
      {"fetch hangs",
       hang,
       hang,
       {},
       failed("git fetch origin quá thời gian chờ."),
       1,
       failed("git status --short quá thời gian chờ.")},
      {"fetch ignores SIGTERM",
       {"", "ignore-term"},
       {"", "ignore-term"},
       {},
       failed("git fetch origin quá thời gian chờ."),
       1,
       failed("git status --short quá thời gian chờ.")},
      {"fetch exits, a helper holds its error output",
       {"", "hold-output"},
       {"", "hold-output"},
       {},
       failed("git fetch origin quá thời gian chờ."),
       1,
       failed("git status --short quá thời gian chờ.")},
      {"listing incoming files hangs",
       {},
       {behind1},
       hang,
       failed("git diff upstream quá thời gian chờ."),
       3,
       ok(1)},
  };
  const std::string path = launchFileIn(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::pair<const char*, const FakeStep*> steps[] = {
        {"fetch", &c.fetch}, {"status", &c.status}, {"diff", &c.diff}};
    for (const auto& [step, fakeStep] : steps) {
      write(fake / (std::string(step) + ".out"), fakeStep->output);
      write(fake / (std::string(step) + ".exit"), fakeStep->exit);
    }
    write(fake / "calls", "");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(checkProjectGit(path, true, {.timeLimit = 1s}), c.withFetch);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "a step outlived its limit";
    const std::string allCalls = fetchCall + statusCall + diffCall;
    std::size_t end = 0;
    for (int i = 0; i < c.callsWithFetch; ++i) end = allCalls.find('\n', end) + 1;
    EXPECT_EQ(readFileBytes((fake / "calls").string()), allCalls.substr(0, end));

    write(fake / "calls", "");
    EXPECT_EQ(checkProjectGit(path, false, {.timeLimit = 1s}), c.withoutFetch);
    EXPECT_EQ(readFileBytes((fake / "calls").string()), "status --short\n");
  }
}

TEST(BranchLine, ReadsAheadBehindGoneAndDetached) {
  const struct {
    const char* line;
    BranchState expected;
  } cases[] = {
      {"## main...origin/main", {}},
      {"## main...origin/main [ahead 2]", {.ahead = 2}},
      {"## main...origin/main [behind 3]", {.behind = 3}},
      {"## main...origin/main [ahead 1, behind 12]", {.ahead = 1, .behind = 12}},
      {"## main...origin/main [gone]", {.gone = true}},
      {"## HEAD (no branch)", {.detached = true}},
      {"## main", {}},
      {"## No commits yet on main", {}},
      {"## main...origin/main [behind 0]", {}},
      {"## main...origin/main [ahead 01, behind 02]", {}},
      {"## main...origin/main [behind 4", {}},
      {"## main...origin/main [ahead 5x]", {}},
      {"## main...origin/main [Ahead 2, Behind 3]", {}},
      {"## main...origin/main [ahead 99999999999]", {.ahead = INT_MAX}},
      {" M a.txt", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parseBranchLine(c.line), c.expected);
  }
}

TEST(SecretNames, MatchTheUsualKeyAndEnvironmentFiles) {
  for (const char* name : {".env", "app/.env.local", "server.pem", "tls/Server.KEY", "id_rsa",
                           "home/.ssh/id_rsa.pub", "cert.p12"}) {
    EXPECT_TRUE(looksSecret(name)) << name;
  }
  for (const char* name :
       {"env", "src/environment.ts", "keys.txt", "pem", "my.env/readme", "rsa_id", "a.p12x"}) {
    EXPECT_FALSE(looksSecret(name)) << name;
  }
}

PushEntry entry(PushEntry::State state, const std::string& path, bool untracked = false,
                bool secret = false, bool large = false) {
  return {state, path, std::nullopt, untracked, secret, large};
}

TEST_F(GitCheckTest, ListsWhatGitPushWouldCommitUnderTheFolder) {
  using State = PushEntry::State;
  const fs::path work = makeProject("p");
  fs::create_directories(work / "sub");
  write(work / "sub" / "kept.txt", "one\n");
  commitAll(work, "sub");
  git({"push", "-q", "origin", "main"}, work);
  write(work / "a.txt", "edited\n");
  fs::remove(work / "b.txt");
  git({"mv", "c.txt", "moved.txt"}, work);
  write(work / "new.txt", "new\n");
  write(work / ".env", "TOKEN=1\n");
  fs::create_directories(work / "build" / "keys");
  write(work / "build" / "keys" / "id_rsa", "key\n");
  write(work / "build" / "big.bin", "");
  fs::resize_file(work / "build" / "big.bin", kLargeFileBytes + 1);
  write(work / "build" / "edge.bin", "");
  fs::resize_file(work / "build" / "edge.bin", kLargeFileBytes);
  write(work / ".gitignore", "*.log\n");
  write(work / "ignored.log", "noise\n");
  write(work / "sub" / "kept.txt", "two\n");
  write(work / "sub" / "more.txt", "new\n");
  write(work / "odd \"name\".txt", "x\n");

  PushPreview all = listPushChanges(work.string());
  std::sort(all.entries.begin(), all.entries.end(),
            [](const PushEntry& a, const PushEntry& b) { return a.path < b.path; });
  PushEntry moved = entry(State::renamed, "moved.txt");
  moved.renamedFrom = "c.txt";
  EXPECT_EQ(all.entries, (std::vector<PushEntry>{
                             entry(State::added, ".env", true, true),
                             entry(State::added, ".gitignore", true),
                             entry(State::modified, "a.txt"),
                             entry(State::deleted, "b.txt"),
                             entry(State::added, "build/big.bin", true, false, true),
                             entry(State::added, "build/edge.bin", true),
                             entry(State::added, "build/keys/id_rsa", true, true),
                             moved,
                             entry(State::added, "new.txt", true),
                             entry(State::added, "odd \"name\".txt", true),
                             entry(State::modified, "sub/kept.txt"),
                             entry(State::added, "sub/more.txt", true),
                         }));
  EXPECT_EQ(all.branch, BranchState{});

  // From a launch file in a subfolder, `git add .` reaches only that folder; paths stay
  // relative to the top of the repository.
  const PushPreview sub = listPushChanges((work / "sub").string());
  EXPECT_EQ(sub.entries, (std::vector<PushEntry>{entry(State::modified, "sub/kept.txt"),
                                                 entry(State::added, "sub/more.txt", true)}));
}

TEST_F(GitCheckTest, ListingAndBranchStateFollowTheLastFetch) {
  const fs::path work = makeProject("p");
  write(work / "a.txt", "mine\n");
  commitAll(work, "local");
  pushUpstream("p", {{{"b.txt", "theirs\n"}}});
  const PushPreview clean = listPushChanges(work.string());
  EXPECT_TRUE(clean.entries.empty());
  EXPECT_EQ(clean.branch, (BranchState{.ahead = 1}));
  EXPECT_EQ(readBranchState(work.string()), (BranchState{.ahead = 1}));
  git({"fetch", "-q", "origin"}, work);
  EXPECT_EQ(readBranchState(work.string()), (BranchState{.ahead = 1, .behind = 1}));
  EXPECT_TRUE(readBranchState(work.string()).diverged());
  git({"checkout", "-q", "--detach"}, work);
  EXPECT_EQ(readBranchState(work.string()), (BranchState{.detached = true}));

  const fs::path plain = root_ / "plain";
  fs::create_directories(plain);
  EXPECT_THROW(listPushChanges(plain.string()), ProcessError);
  EXPECT_THROW(readBranchState(plain.string()), ProcessError);
}

}  // namespace
}  // namespace kicklet
