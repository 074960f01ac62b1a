// Reads any bytes as one of the files a project's tasks are found in (the first byte picks
// which), and checks that every task found has a name and a command line.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "project_tasks/project_tasks.h"

namespace {

const char* const kFiles[] = {"package.json",      "Makefile",    "justfile",       "Cargo.toml",
                              "CMakePresets.json", "meson.build", "pyproject.toml", "composer.json",
                              "Taskfile.yml",      "compose.yaml"};

// One folder for the whole run, its one file rewritten for every input.
const std::string& folder() {
  static const std::string made = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kicklet-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string name = kFiles[data[0] % std::size(kFiles)];
  const std::string path = folder() + "/" + name;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  for (const kicklet::FoundTask& task : kicklet::discoverProjectTasks(folder())) {
    if (task.name.empty() || task.command.empty()) {
      std::fprintf(stderr, "a task without a name or command from %s\n", name.c_str());
      std::abort();
    }
  }
  unlink(path.c_str());
  return 0;
}
