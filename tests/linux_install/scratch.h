#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/paths.h"
#include "environment.h"
#include "temporary_folder.h"

namespace kicklet::scratch {

// A temporary folder, deleted with everything in it when the test ends.
using Folder = testing::TempFolder;

// Changes environment variables for one test and puts the earlier values back afterwards.
using Environment = testing::Environment;

// Writes a file, creating its folder, with the given permission bits.
inline void writeFile(const std::string& path, std::string_view bytes, mode_t mode = 0644) {
  std::filesystem::create_directories(parentPath(path));
  writeFileBytes(path, bytes);
  chmod(path.c_str(), mode);
}

// A shell script that can be started directly.
inline void writeScript(const std::string& path, std::string_view body) {
  writeFile(path, "#!/bin/sh\n" + std::string(body) + "\n", 0755);
}

inline std::string readFile(const std::string& path) { return readFileBytes(path); }

}  // namespace kicklet::scratch
