#include "linux_install/bundle.h"

#include <charconv>

#include "linux_install/bundle_private.h"
#include "linux_install/file_system.h"
#include "linux_install/update_signature.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/utf8.h"

namespace kicklet {

LinuxContext LinuxContext::fromProcess() {
  LinuxContext context;
  context.home = nonEmptyEnv("HOME");
  context.executablePath = kicklet::executablePath();
  context.updateKeys = updatePublicKeys();
  context.xdgConfigHome = nonEmptyEnv("XDG_CONFIG_HOME");
  return context;
}

std::string _homeFolder(const LinuxContext& context) {
  if (!context.home || context.home->empty()) throw StateError("HOME is unavailable.");
  return *context.home;
}

std::string _installedFolder(const LinuxContext& context) {
  return _homeFolder(context) + "/.apps/ostrel.kxl";
}

std::string updateFolder(const LinuxContext& context) {
  return _installedFolder(context) + "/update";
}

std::string bundleFolder(const LinuxContext& context) { return parentPath(context.executablePath); }

std::string executableName(const LinuxContext& context) {
  std::string_view path = context.executablePath;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return fileName(path);
}

bool isPackagedCopy(const LinuxContext& context) {
  if (context.packagedFolder.empty() || context.executablePath.empty()) return false;
  // Resolved on both sides: /usr/bin/kicklet is a link into the folder, and a folder reached
  // through a link (a merged /usr) is still the package's.
  const std::string folder = resolvedPath(context.packagedFolder);
  const std::string executable = resolvedPath(context.executablePath);
  return executable.starts_with(folder == "/" ? folder : folder + "/");
}

std::optional<nlohmann::ordered_json> _readManifest(const std::string& folder) {
  std::string bytes;
  try {
    bytes = readFileBytes(folder + "/manifest.json");
  } catch (const FileSystemError&) {
    return std::nullopt;
  }
  if (!isValidUtf8(bytes)) return std::nullopt;
  nlohmann::ordered_json value;
  try {
    value = readJson(bytes);
  } catch (const FormatError&) {
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  return value;
}

std::optional<Version> _parseVersion(const nlohmann::ordered_json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  // Groups of ASCII digits joined by single dots, nothing before, between or after.
  Version groups;
  const char* p = text.data();
  const char* const end = p + text.size();
  for (;;) {
    const char* start = p;
    while (p != end && *p >= '0' && *p <= '9') ++p;
    if (p == start) return std::nullopt;
    std::int64_t number = 0;
    const auto [stop, error] = std::from_chars(start, p, number);
    if (error != std::errc() || stop != p) return std::nullopt;
    groups.push_back(number);
    if (p == end) return groups;
    if (*p != '.') return std::nullopt;
    ++p;
  }
}

int _compareVersions(const Version& a, const Version& b) {
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t x = i < a.size() ? a[i] : 0;
    const std::int64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace kicklet
