// What the Git check of a whole history costs beyond the pauses between projects: each
// iteration checks 20 local repositories, each with a bare repository as `origin`.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "git_check/git_check.h"
#include "git_check/git_check_private.h"
#include "support/paths.h"
#include "support/process.h"

namespace kicklet {
namespace {

namespace fs = std::filesystem;

constexpr int kProjects = 20;

void git(const std::vector<std::string>& args, const fs::path& folder) {
  ProcessSpec processSpec;
  processSpec.program = "git";
  processSpec.args = args;
  processSpec.workingDir = folder.string();
  const ProcessResult r = runProcess(processSpec);
  if (r.exitCode != 0) throw std::runtime_error("git " + args.front() + " failed: " + r.err);
}

void commitAll(const fs::path& folder) {
  git({"add", "-A"}, folder);
  git({"commit", "-q", "--allow-empty", "-m", "c"}, folder);
}

// Projects in a temporary folder, with a git that reads no user or system configuration.
// `inStep` holds projects level with their origin, `behind` projects two commits behind it
// (so a check also lists the incoming files: three git processes).
struct Projects {
  fs::path root;
  std::vector<std::string> inStep;
  std::vector<std::string> behind;

  Projects() {
    std::string pattern = (fs::temp_directory_path() / "kicklet-git-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    root = pattern;
    fs::create_directories(root / "home");
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("GIT_CEILING_DIRECTORIES", root.c_str(), 1);
    for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) setenv(name, "Bench", 1);
    for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) {
      setenv(name, "bench@example.invalid", 1);
    }
    for (int i = 0; i < kProjects; ++i) {
      inStep.push_back(make("in-step-" + std::to_string(i), false));
      behind.push_back(make("behind-" + std::to_string(i), true));
    }
  }
  ~Projects() { fs::remove_all(root); }

  std::string make(const std::string& name, bool leaveBehind) {
    const fs::path bare = root / (name + ".git");
    const fs::path work = root / name;
    git({"init", "-q", "--bare", "-b", "main", bare.string()}, root);
    git({"init", "-q", "-b", "main", work.string()}, root);
    // A small project: a few dozen files in a few folders, one of them locally modified.
    for (int d = 0; d < 4; ++d) {
      fs::create_directories(work / ("dir" + std::to_string(d)));
      for (int f = 0; f < 10; ++f) {
        writeFileBytes((work / ("dir" + std::to_string(d)) / ("f" + std::to_string(f))).string(),
                       "line\n");
      }
    }
    writeFileBytes((work / "tools.kxl").string(), "{}\n");
    commitAll(work);
    git({"remote", "add", "origin", bare.string()}, work);
    git({"push", "-q", "-u", "origin", "main"}, work);
    if (leaveBehind) {
      const fs::path other = root / (name + "-other");
      git({"clone", "-q", bare.string(), other.string()}, root);
      for (const char* file : {"dir0/f0", "dir1/f1"}) {
        writeFileBytes((other / file).string(), "upstream\n");
        commitAll(other);
      }
      git({"push", "-q", "origin", "main"}, other);
      git({"fetch", "-q", "origin"}, work);
    }
    writeFileBytes((work / "dir2" / "f2").string(), "edited\n");
    return (work / "tools.kxl").string();
  }
};

Projects& projects() {
  static Projects instance;
  return instance;
}

void checkAll(benchmark::State& state, const std::vector<std::string>& paths, bool fetch) {
  for (auto _ : state) {
    for (const auto& path : paths) {
      const GitStatus status = checkProjectGit(path, fetch);
      if (status.error) {
        state.SkipWithError(status.error->c_str());
        return;
      }
      benchmark::DoNotOptimize(status);
    }
  }
  // Seconds per project, shown with an SI prefix (m = milliseconds).
  state.counters["per_project"] = benchmark::Counter(
      static_cast<double>(paths.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CheckAllInStepWithFetch(benchmark::State& state) {
  checkAll(state, projects().inStep, true);
}
void BM_CheckAllBehindWithFetch(benchmark::State& state) {
  checkAll(state, projects().behind, true);
}
void BM_CheckAllWithoutFetch(benchmark::State& state) { checkAll(state, projects().inStep, false); }

// One git process that does next to nothing: the floor under every step of a check.
void BM_RunGitVersion(benchmark::State& state) {
  const std::string folder = projects().root.string();
  for (auto _ : state) benchmark::DoNotOptimize(_runGit({"--version"}, folder));
}

BENCHMARK(BM_CheckAllInStepWithFetch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckAllBehindWithFetch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CheckAllWithoutFetch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunGitVersion)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kicklet

BENCHMARK_MAIN();
