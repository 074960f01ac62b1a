#include "linux_install/uninstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "linux_install/bundle_private.h"
#include "linux_install/file_system.h"
#include "linux_install/install_private.h"
#include "linux_install/uninstall_private.h"
#include "support/errors.h"
#include "support/lines.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/utf8.h"

namespace kicklet {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultsHeader = "[Default Applications]";
constexpr std::string_view kKeyPrefix = "application/x-kicklet=";

std::string installedProgram(const LinuxContext& context) {
  return _installedFolder(context) + "/kicklet";
}

// The link's target text; none when the path is not a link (or not there).
std::optional<std::string> linkTarget(const std::string& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return std::nullopt;
  const fs::path target = fs::read_symlink(path, ec);
  if (ec) return std::nullopt;
  return target.string();
}

// Removes the entry itself: a link goes, what it points to stays.
void removeEntry(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw FileSystemError(std::strerror(errno), path, errno);
  }
}

bool isHeader(std::string_view line) { return !line.empty() && line.front() == '['; }

bool isOurDefaultLine(std::string_view line) {
  if (!line.starts_with(kKeyPrefix)) return false;
  const std::string value = trimWhiteSpace(line.substr(kKeyPrefix.size()));
  return value == "ostrel-kxl.desktop" || value == "ostrel-kxl.desktop;";
}

void warn(std::string_view prefix, std::string_view text) {
  const std::string line = std::string(prefix) + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void removeDefaultHandler(const LinuxContext& context) {
  const std::string file = _homeFolder(context) + "/.config/mimeapps.list";
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return;
  const std::string bytes = readFileBytes(file);
  // Text we cannot read as ours to edit stays as it is.
  if (!isValidUtf8(bytes)) return;
  std::vector<std::string> lines;
  for (std::string_view line : splitLines(bytes)) lines.emplace_back(line);
  const std::optional<std::vector<std::string>> kept = _withoutOurDefaultHandler(lines);
  if (!kept) return;
  std::string text;
  for (const std::string& line : *kept) {
    text += line;
    text += '\n';
  }
  if (trimWhiteSpace(text).empty()) {
    removeEntry(file);  // installing made it and it holds nothing else
  } else {
    replaceFileBytes(file, text);
  }
}

bool isEmptyOrMissing(const std::string& folder) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (!fs::exists(status)) return true;
  if (!fs::is_directory(status)) return false;
  return fs::directory_iterator(folder, ec) == fs::directory_iterator() && !ec;
}

// The user MIME database is made from its packages alone: with ours gone and none left it
// describes nothing and goes too; otherwise it is made again without ours.
void removeMimePackage(const LinuxContext& context) {
  const std::string home = _homeFolder(context);
  const std::string database = home + "/.local/share/mime";
  const std::string packages = database + "/packages";
  removeEntry(packages + "/ostrel-kxl.xml");
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(database, ec))) return;
  if (isEmptyOrMissing(packages)) {
    removeTree(database);
    return;
  }
  try {
    ProcessSpec processSpec;
    processSpec.program = "update-mime-database";
    processSpec.args = {database};
    processSpec.env = {{"HOME", home}};
    runChecked(processSpec);
  } catch (const ProcessError& e) {
    warn("Could not refresh the user MIME database: ", e.what());
  }
}

}  // namespace

std::string _pathLinkPath(const LinuxContext& context) {
  return _homeFolder(context) + "/.local/bin/kicklet";
}

std::string _windowSettingsFolder(const LinuxContext& context) {
  const std::string config = context.xdgConfigHome && !context.xdgConfigHome->empty()
                                 ? *context.xdgConfigHome
                                 : _homeFolder(context) + "/.config";
  return config + "/com.ferrow.kicklet";
}

PathLink linkKickletOnPath(const LinuxContext& context) {
  const std::string link = _pathLinkPath(context);
  const std::string target = installedProgram(context);
  struct stat st;
  if (::lstat(link.c_str(), &st) == 0) {
    return linkTarget(link) == target ? PathLink::alreadyOurs : PathLink::foreign;
  }
  if (errno != ENOENT) throw FileSystemError(std::strerror(errno), link, errno);
  makeFolders(parentPath(link));
  if (::symlink(target.c_str(), link.c_str()) != 0) {
    // Taken in the meantime: whoever took it keeps it.
    if (errno == EEXIST)
      return linkTarget(link) == target ? PathLink::alreadyOurs : PathLink::foreign;
    throw FileSystemError(std::strerror(errno), link, errno);
  }
  return PathLink::made;
}

bool isInstalledCopy(const LinuxContext& context) {
  return resolvedPath(_installedFolder(context)) == resolvedPath(bundleFolder(context));
}

std::optional<std::vector<std::string>> _withoutOurDefaultHandler(
    const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  bool inSection = false;
  bool dropped = false;
  for (const std::string& line : lines) {
    if (isHeader(line)) inSection = trimWhiteSpace(line) == kDefaultsHeader;
    if (inSection && isOurDefaultLine(line)) {
      dropped = true;
      continue;
    }
    out.push_back(line);
  }
  if (!dropped) return std::nullopt;
  // A defaults section that ends the file with nothing in it was added for our line.
  std::size_t end = out.size();
  while (end > 0 && trimWhiteSpace(out[end - 1]).empty()) --end;
  if (end > 0 && isHeader(out[end - 1]) && trimWhiteSpace(out[end - 1]) == kDefaultsHeader) {
    std::size_t start = end - 1;
    if (start > 0 && out[start - 1].empty()) --start;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
  }
  return out;
}

void _offerOnPath(const LinuxContext& context) {
  try {
    if (linkKickletOnPath(context) == PathLink::foreign) {
      warn("Not linked onto PATH, the name is taken: ", _pathLinkPath(context));
    }
  } catch (const FileSystemError& e) {
    warn("Could not link kicklet onto PATH: ", e.what());
  }
}

void uninstallLinuxApp(const LinuxContext& context, const UninstallOptions& options) {
  const std::string home = _homeFolder(context);
  const std::string installed = _installedFolder(context);
  const std::string link = _pathLinkPath(context);
  if (linkTarget(link) == installedProgram(context)) removeEntry(link);
  const std::string entry = home + "/.local/share/applications/ostrel-kxl.desktop";
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(entry, ec))) removeEntry(entry);
  removeMimePackage(context);
  removeDefaultHandler(context);
  _sweepInstallLeftovers(context);
  // A linked install location loses the link, not what it names.
  removeTree(installed);
  ::rmdir(parentPath(installed).c_str());  // ~/.apps, only when nothing else is in it
  if (!options.removeUserData) return;
  for (const std::string& folder : options.userDataFolders) removeTree(folder);
  removeTree(_windowSettingsFolder(context));
}

}  // namespace kicklet
