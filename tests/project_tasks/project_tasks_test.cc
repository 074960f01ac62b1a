#include "project_tasks/project_tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "temporary_folder.h"
#include "unprivileged_user.h"

namespace kicklet {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Files = std::map<std::string, std::string>;

// A task found in the project's own folder.
FoundTask at(const char* name, const char* command, const char* source) {
  return {name, command, std::nullopt, source};
}

struct DiscoveryCase {
  const char* label;
  Files files;
  std::vector<FoundTask> expected;
};

TEST(DiscoverProjectTasks, FindsTheTasksEachSourceNames) {
  const DiscoveryCase cases[] = {
      {"package.json scripts with npm by default",
       {{"package.json", R"({"name":"x","scripts":{"build":"tsc","test:unit":"jest","odd":5,)"
                         R"("with space":"x"}})"}},
       {at("npm: build", "npm run build", "package.json"),
        at("npm: test:unit", "npm run test:unit", "package.json"),
        at("npm: with space", "npm run 'with space'", "package.json")}},
      {"yarn chosen by its lock file",
       {{"package.json", R"({"scripts":{"dev":"vite"}})"}, {"yarn.lock", ""}},
       {at("yarn: dev", "yarn run dev", "package.json")}},
      {"pnpm chosen by its lock file",
       {{"package.json", R"({"scripts":{"dev":"vite"}})"}, {"pnpm-lock.yaml", ""}},
       {at("pnpm: dev", "pnpm run dev", "package.json")}},
      {"bun chosen by its lock file",
       {{"package.json", R"({"scripts":{"dev":"vite"}})"}, {"bun.lockb", ""}},
       {at("bun: dev", "bun run dev", "package.json")}},
      {"package-lock wins over other locks",
       {{"package.json", R"({"scripts":{"dev":"vite"}})"},
        {"package-lock.json", "{}"},
        {"yarn.lock", ""}},
       {at("npm: dev", "npm run dev", "package.json")}},
      {"package.json that is not JSON", {{"package.json", "{scripts"}}, {}},
      {"Makefile: explicit targets, phony ones first, no pattern, special or variable targets",
       {{"Makefile",
         "CC := gcc\n"
         "FLAGS = -a:b\n"
         "all: app\n"
         "app: main.o util.o\n"
         "\t$(CC) -o $@ $^ # a: recipe\n"
         "%.o: %.c\n"
         "\t$(CC) -c $<\n"
         ".SUFFIXES:\n"
         ".c.o:\n"
         "$(OUT): x\n"
         "install uninstall: app\n"
         "debug: FLAGS += -g\n"
         "define RULE\n"
         "fake: x\n"
         "endef\n"
         "# commented: target\n"
         ".PHONY: clean \\\n"
         "  test all\n"
         "clean:\n"
         "test::\n"}},
       {at("make: clean", "make clean", "Makefile"), at("make: test", "make test", "Makefile"),
        at("make: all", "make all", "Makefile"), at("make: app", "make app", "Makefile"),
        at("make: install", "make install", "Makefile"),
        at("make: uninstall", "make uninstall", "Makefile"),
        at("make: debug", "make debug", "Makefile")}},
      {"make reads GNUmakefile before Makefile",
       {{"GNUmakefile", "gnu:\n"}, {"Makefile", "plain:\n"}},
       {at("make: gnu", "make gnu", "GNUmakefile")}},
      {"justfile recipes, not settings, assignments or private ones",
       {{"justfile",
         "set shell := [\"bash\", \"-c\"]\n"
         "version := \"1.0\"\n"
         "export A := \"b\"\n"
         "alias b := build\n"
         "# builds\n"
         "build:\n"
         "    cargo build\n"
         "@test filter='': build\n"
         "    cargo test {{filter}}\n"
         "_helper:\n"
         "    true\n"
         "[private]\n"
         "secret:\n"
         "deploy-prod target=\"x\":\n"}},
       {at("just: build", "just build", "justfile"), at("just: test", "just test", "justfile"),
        at("just: deploy-prod", "just deploy-prod", "justfile")}},
      {"Cargo package",
       {{"Cargo.toml", "[package]\nname = \"x\"\nversion = \"0.1.0\"\n"}},
       {at("cargo: build", "cargo build", "Cargo.toml"),
        at("cargo: test", "cargo test", "Cargo.toml"), at("cargo: run", "cargo run", "Cargo.toml"),
        at("cargo: clippy", "cargo clippy", "Cargo.toml")}},
      {"Cargo workspace has nothing to run",
       {{"Cargo.toml", "[workspace]\nmembers = [\"a\"]\n"}},
       {at("cargo: build", "cargo build", "Cargo.toml"),
        at("cargo: test", "cargo test", "Cargo.toml"),
        at("cargo: clippy", "cargo clippy", "Cargo.toml")}},
      {"Cargo.toml that is not TOML", {{"Cargo.toml", "[package\n"}}, {}},
      {"CMake presets, hidden ones left out",
       {{"CMakePresets.json",
         R"({"version":3,"configurePresets":[{"name":"base","hidden":true},{"name":"dev"}],)"
         R"("buildPresets":[{"name":"dev","configurePreset":"dev"}],"testPresets":[{"name":"ci"}]})"}},
       {at("cmake configure: dev", "cmake --preset dev", "CMakePresets.json"),
        at("cmake build: dev", "cmake --build --preset dev", "CMakePresets.json"),
        at("cmake test: ci", "ctest --preset ci", "CMakePresets.json")}},
      {"meson",
       {{"meson.build", "project('x', 'c')\n"}},
       {at("meson: setup", "meson setup builddir", "meson.build"),
        at("meson: compile", "meson compile -C builddir", "meson.build"),
        at("meson: test", "meson test -C builddir", "meson.build")}},
      {"pyproject: pytest when configured, and script entries",
       {{"pyproject.toml",
         "[tool.pytest.ini_options]\naddopts = \"-q\"\n"
         "[tool.poetry.scripts]\nserve = \"app:main\"\n"
         "[tool.pdm.scripts]\nlint = \"ruff .\"\n_private = \"x\"\n"
         "[tool.hatch.envs.default.scripts]\ncov = \"pytest --cov\"\n"}},
       {at("pytest", "pytest", "pyproject.toml"),
        at("poetry: serve", "poetry run serve", "pyproject.toml"),
        at("pdm: lint", "pdm run lint", "pyproject.toml"),
        at("hatch: cov", "hatch run cov", "pyproject.toml")}},
      {"pyproject without pytest configured",
       {{"pyproject.toml", "[project]\nname = \"x\"\n"}},
       {}},
      {"composer scripts without event hooks",
       {{"composer.json", R"({"scripts":{"test":"phpunit","post-install-cmd":"x","lint":["a"]}})"}},
       {at("composer: test", "composer run-script test", "composer.json"),
        at("composer: lint", "composer run-script lint", "composer.json")}},
      {"Taskfile tasks, internal ones left out",
       {{"Taskfile.yml",
         "version: '3'\ntasks:\n  build:\n    cmds: [go build]\n  gen:\n    internal: true\n"
         "  test: go test ./...\n"}},
       {at("task: build", "task build", "Taskfile.yml"),
        at("task: test", "task test", "Taskfile.yml")}},
      {"compose file",
       {{"compose.yaml", "services:\n  web:\n    image: nginx\n"}},
       {at("compose: up", "docker compose up", "compose.yaml"),
        at("compose: down", "docker compose down", "compose.yaml"),
        at("compose: logs", "docker compose logs -f", "compose.yaml")}},
      {"YAML that is not a mapping", {{"compose.yaml", "- a\n- b\n"}, {"Taskfile.yml", "[[["}}, {}},
      {"one folder level down, with its folder as cwd; deeper and hidden ones not read",
       {{"web/package.json", R"({"scripts":{"dev":"vite"}})"},
        {"web/deeper/Makefile", "deep:\n"},
        {".hidden/Makefile", "hidden:\n"},
        {"node_modules/Makefile", "vendored:\n"},
        {"Makefile", "top:\n"}},
       {at("make: top", "make top", "Makefile"),
        {"npm: dev (web)", "npm run dev", "web", "web/package.json"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const testing::TempFolder project;
    for (const auto& [path, text] : c.files) project.write(path, text);
    EXPECT_EQ(discoverProjectTasks(project.path()), c.expected);
  }
}

// Hostile projects: nothing of them runs, nothing hangs, nothing large is read.
TEST(DiscoverProjectTasks, HostileProjectsRunNothingAndStayBounded) {
  const testing::TempFolder project;
  project.write("Makefile",
                "X := $(shell touch pwned)\n"
                "include other.mk\n"
                "-include $(shell touch pwned2).mk\n"
                "$(shell touch pwned3):\n"
                "build:\n"
                "\ttouch pwned4\n");
  project.write("other.mk", "included:\n");
  project.write("justfile", "x := `touch pwned5`\nrun:\n    touch pwned6\n");
  // 5 MB of package.json is skipped whole, whatever it names.
  project.write("package.json",
                R"({"scripts":{"big":"x"},"pad":")" + std::string(5 << 20, 'a') + "\"}");
  // Nesting deep enough to exhaust a recursive reader's stack.
  project.write("Cargo.toml", "[package]\nx = " + std::string(200000, '[') + "\n");
  project.write("compose.yaml", std::string(200000, '[') + "\n");
  ASSERT_EQ(mkfifo((project / "pyproject.toml").c_str(), 0600), 0);
  fs::create_directory_symlink(".", project / "loop");
  fs::create_directory_symlink("/", project / "root");
  fs::create_symlink("b", project / "a");
  fs::create_symlink("a", project / "b");
  project.write("sub/meson.build", "project('x')\n");
  fs::create_symlink("/etc/passwd", project / "sub/Makefile");

  const std::vector<FoundTask> found = discoverProjectTasks(project.path());
  EXPECT_THAT(
      found,
      ElementsAre(
          at("make: build", "make build", "Makefile"), at("just: run", "just run", "justfile"),
          FoundTask{"meson: setup (sub)", "meson setup builddir", "sub", "sub/meson.build"},
          FoundTask{"meson: compile (sub)", "meson compile -C builddir", "sub", "sub/meson.build"},
          FoundTask{"meson: test (sub)", "meson test -C builddir", "sub", "sub/meson.build"}));
  for (const char* file : {"pwned", "pwned2", "pwned3", "pwned4", "pwned5", "pwned6"})
    EXPECT_FALSE(fs::exists(project / file)) << file;
}

TEST(DiscoverProjectTasks, FilesAndFoldersBeyondTheLimitsAreNotRead) {
  const testing::TempFolder project;
  project.write("Makefile", "a:\n" + std::string(100, '#') + "\n");
  project.write("b/Makefile", "b:\n");
  project.write("c/Makefile", "c:\n");
  EXPECT_THAT(discoverProjectTasks(project.path(), {.maxFileBytes = 104, .maxFolders = 1}),
              ElementsAre(at("make: a", "make a", "Makefile"),
                          FoundTask{"make: b (b)", "make b", "b", "b/Makefile"}));
  EXPECT_THAT(discoverProjectTasks(project.path(), {.maxFileBytes = 103, .maxFolders = 0}),
              IsEmpty());
  EXPECT_THAT(discoverProjectTasks(project / "missing"), IsEmpty());
}

TEST(DiscoverProjectTasks, UnreadableFilesAndFoldersAreSkipped) {
  const testing::TempFolder project;
  project.write("Makefile", "hidden:\n");
  project.write("locked/package.json", R"({"scripts":{"x":"y"}})");
  project.write("open/justfile", "seen:\n");
  fs::permissions(project / "Makefile", fs::perms::none);
  fs::permissions(project / "locked", fs::perms::none);
  const auto user = testing::unprivilegedUser();
  ASSERT_EQ(chown(project.path().c_str(), user.uid, user.gid), 0);
  ASSERT_EQ(chmod(project.path().c_str(), 0755), 0);
  testing::runUnprivileged([&] {
    EXPECT_THAT(discoverProjectTasks(project.path()),
                ElementsAre(FoundTask{"just: seen (open)", "just seen", "open", "open/justfile"}));
  });
}

}  // namespace
}  // namespace kicklet
