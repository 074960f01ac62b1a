#include "linux_install/mime_registration.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "linux_install/bundle_private.h"
#include "linux_install/file_system.h"
#include "linux_install/mime_registration_private.h"
#include "support/errors.h"
#include "support/lines.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/utf8.h"

namespace kicklet {
namespace {

constexpr std::string_view kDefaultsHeader = "[Default Applications]";
constexpr std::string_view kKeyPrefix = "application/x-kicklet=";
constexpr std::string_view kEntryLine = "application/x-kicklet=ostrel-kxl.desktop;";

// stdio rather than <iostream>: the stream objects' set-up would run at every start of the program.
void warn(std::string_view prefix, std::string_view text) {
  const std::string line = std::string(prefix) + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::vector<std::string> withDefaultHandler(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  bool inSection = false;
  bool written = false;
  for (const std::string& line : lines) {
    if (!line.empty() && line.front() == '[') {
      if (inSection && !written) {
        out.emplace_back(kEntryLine);
        written = true;
      }
      inSection = trimWhiteSpace(line) == kDefaultsHeader;
      out.push_back(line);
    } else if (!(inSection && line.rfind(kKeyPrefix, 0) == 0)) {
      out.push_back(line);
    }
  }
  if (inSection && !written) {
    out.emplace_back(kEntryLine);
  } else if (!written) {
    if (!out.empty() && !out.back().empty()) out.emplace_back();
    out.emplace_back(kDefaultsHeader);
    out.emplace_back(kEntryLine);
  }
  return out;
}

// Desktop tools see the home folder we work in.
ProcessSpec toolSpec(const std::string& program, const std::vector<std::string>& args,
                     const std::string& home) {
  ProcessSpec processSpec;
  processSpec.program = program;
  processSpec.args = args;
  processSpec.env = {{"HOME", home}};
  return processSpec;
}

std::string errorOutput(const ProcessResult& result) {
  return trimWhiteSpace(decodeUtf8Lossy(result.err));
}

}  // namespace

void registerKxlFiles(const LinuxContext& context) {
  const std::string home = _homeFolder(context);
  const std::string definition = _installedFolder(context) + "/kicklet-mime.xml";
  if (!pathExists(definition)) {
    throw FileSystemError("The .kxl MIME definition is missing.", definition);
  }
  const std::string database = home + "/.local/share/mime";
  const std::string packages = database + "/packages";
  makeFolders(packages);
  writeFileBytes(packages + "/ostrel-kxl.xml", readFileBytes(definition));

  try {
    runChecked(toolSpec("update-mime-database", {database}, home));
  } catch (const ProcessError& e) {
    warn("Could not refresh the user MIME database: ", e.what());
  }
  try {
    const ProcessResult result = runProcess(
        toolSpec("xdg-mime", {"default", "ostrel-kxl.desktop", "application/x-kicklet"}, home));
    if (result.exitCode == 0) return;
    warn("Could not set the default .kxl handler: ", errorOutput(result));
  } catch (const ProcessError& e) {
    warn("xdg-mime is unavailable: ", e.what());
  }
  _setUserDefaultMimeHandler(context);
}

void _setUserDefaultMimeHandler(const LinuxContext& context) {
  const std::string folder = _homeFolder(context) + "/.config";
  makeFolders(folder);
  const std::string file = folder + "/mimeapps.list";
  std::vector<std::string> lines;
  if (pathExists(file)) {
    const std::string bytes = readFileBytes(file);
    if (!isValidUtf8(bytes)) throw FileSystemError("The file is not UTF-8 text.", file);
    for (std::string_view line : splitLines(bytes)) lines.emplace_back(line);
  }
  std::string text;
  for (const std::string& line : withDefaultHandler(lines)) {
    text += line;
    text += '\n';
  }
  replaceFileBytes(file, text);
}

}  // namespace kicklet
