#include "linux_install/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "linux_install/bundle_private.h"
#include "linux_install/file_system.h"
#include "linux_install/install_private.h"
#include "linux_install/mime_registration.h"
#include "linux_install/uninstall_private.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/retry_on_interrupt.h"
#include "support/utf8.h"

namespace kicklet {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLauncherErrorLimit = 4096;

bool isSameOrInside(const std::string& path, const std::string& folder) {
  return path == folder || path.rfind(folder == "/" ? folder : folder + "/", 0) == 0;
}

std::optional<Version> manifestVersion(const std::string& folder) {
  const auto manifest = _readManifest(folder);
  if (!manifest || !manifest->contains("version")) return std::nullopt;
  return _parseVersion((*manifest)["version"]);
}

// Inside the double quotes of launch.sh only these characters keep a meaning to the shell.
std::string shellDoubleQuoted(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

// Before it changes into its own folder, the launcher notes the folder it was called in, with
// its process id, which the program keeps once the launcher has replaced itself with it.
std::string launcherScript(const std::string& executable) {
  return "#!/bin/sh\n"
         "export KICKLET_LAUNCHED_FROM=\"$$:$PWD\"\n"
         "cd \"$(dirname \"$0\")\"\n"
         "exec \"./" +
         shellDoubleQuoted(executable) + "\" \"$@\"\n";
}

// The escapes every string value of a desktop entry needs.
std::string desktopString(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// An Exec argument stays bare unless it holds a character the Exec rules reserve; then it is
// quoted, so a home folder with blanks still starts the launcher.
std::string execArgument(std::string_view path) {
  constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string argument;
  if (path.find_first_of(reserved) == std::string_view::npos) {
    argument = path;
  } else {
    argument = "\"";
    for (const char c : path) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
      argument += c;
    }
    argument += "\"";
  }
  std::string fieldSafe;
  for (const char c : argument) {
    fieldSafe += c;
    if (c == '%') fieldSafe += '%';  // a lone % would start a field code
  }
  return desktopString(fieldSafe);
}

std::string desktopEntry(const std::string& installed) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Kicko\n"
         "Comment=Kicklet\n"
         "Exec=" +
         execArgument(installed + "/launch.sh") +
         " %U\n"
         "Icon=" +
         desktopString(installed + "/icon.png") +
         "\n"
         "Terminal=false\n"
         "Categories=Utility;Development;\n"
         "StartupNotify=true\n"
         "MimeType=application/x-kicklet;\n";
}

// Keeps the last `limit` characters (UTF-16 code units, never splitting a character) of valid
// UTF-8 text.
void keepLastCharacters(std::string& text, std::size_t limit) {
  text.erase(0, utf16TailStart(text, limit));
}

// The started launcher outlives the judgement and usually us; while we still run, a thread
// reaps it when it ends so it does not linger as a zombie.
void leaveRunning(ChildProcess& child) {
  const pid_t pid = child.pid();
  child.detach();
  std::thread([pid] {
    int status;
    retryOnInterrupt([&] { return waitpid(pid, &status, 0); });
  }).detach();
}

}  // namespace

void _addUserExecute(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0) {
    throw FileSystemError(std::strerror(errno), path, errno);
  }
}

std::optional<std::string> _launchedFrom(const std::optional<std::string>& value, pid_t self) {
  if (!value) return std::nullopt;
  const std::string_view text = *value;
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + colon, pid);
  if (ec != std::errc() || end != text.data() + colon || pid != self) return std::nullopt;
  const std::string_view folder = text.substr(colon + 1);
  if (!folder.starts_with('/')) return std::nullopt;
  return std::string(folder);
}

std::string callerFolder() {
  const std::optional<std::string> launched =
      _launchedFrom(nonEmptyEnv("KICKLET_LAUNCHED_FROM"), ::getpid());
  if (!launched) return currentDirectory();
  // Links resolved, as the kernel does for the current folder: "../x.kxl" typed in a folder
  // reached through a link means the x.kxl its real parent holds.
  std::error_code ec;
  const fs::path real = fs::canonical(*launched, ec);
  return ec ? *launched : real.string();
}

LinuxInstallAction checkLinuxInstall(const LinuxContext& context) {
  const std::string installed = _installedFolder(context);
  const std::string bundle = bundleFolder(context);
  // Resolved: a home folder reached through a link still names this very copy.
  if (resolvedPath(installed) == resolvedPath(bundle)) return LinuxInstallAction::none;
  const std::optional<Version> current = manifestVersion(bundle);
  if (!isFolder(installed) || isEmptyFolder(installed) ||
      !pathExists(installed + "/manifest.json")) {
    return LinuxInstallAction::install;
  }
  const std::optional<Version> existing = manifestVersion(installed);
  if (!current || !existing) return LinuxInstallAction::none;
  return _compareVersions(*current, *existing) > 0 ? LinuxInstallAction::upgrade
                                                   : LinuxInstallAction::none;
}

void installLinuxApp(const LinuxContext& context) {
  const std::string name = executableName(context);
  const std::string bundle = bundleFolder(context);
  if (!_readManifest(bundle)) throw FormatError("Linux bundle manifest is missing.");
  const std::string installed = _installedFolder(context);
  // Deleting the install location must not delete the bundle being copied, and a copy must not
  // land inside its own source.
  const std::string from = resolvedPath(bundle), to = resolvedPath(installed);
  if (isSameOrInside(from, to) || isSameOrInside(to, from)) {
    throw FileSystemError("The bundle folder and the install location overlap.", bundle);
  }
  const std::string executable = installed + "/" + name;
  const std::string launcher = installed + "/launch.sh";
  // The whole new install is put together beside the old one, which it then replaces in one
  // step: a failure or an interruption before that leaves the old install as it was.
  _replaceInstall(
      context,
      [&](const std::string& staged) {
        _copyTree(bundle, staged, context.afterDiskStep);
        if (!pathExists(staged + "/" + name)) {
          throw FileSystemError("The installed executable is missing.", executable);
        }
        // A launch.sh that came with the bundle may be a link; it is replaced, not written
        // through.
        removeTree(staged + "/launch.sh");
        writeFileBytes(staged + "/launch.sh", launcherScript(name), true);
        // Runnable from the moment it is switched in, whatever happens after.
        _addUserExecute(staged + "/" + name);
        _addUserExecute(staged + "/launch.sh");
      },
      false);

  runChecked("chmod", {"u+x", executable, launcher});
  ensureLinuxShortcut(context);
  registerKxlFiles(context);
  _offerOnPath(context);
}

namespace {

[[noreturn]] void failAt(const std::string& path) {
  const int error = errno;
  throw FileSystemError(std::strerror(error), path, error);
}

// Writes a copy of `from` under a temporary name beside `to` and renames it over `to`: a
// program that has the old file open or mapped (another running copy) keeps its inode, and an
// interrupted copy leaves the old file or the new one, never half of one.
void replaceFile(const std::string& from, const std::string& to, mode_t mode) {
  const FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) failAt(from);
  FileReplacement out(to, {.mode = mode & 0777,
                           .exactMode = true,
                           .followLink = false,
                           .temporary = parentPath(to) + "/.kxl-new-XXXXXX"});
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = retryOnInterrupt([&] { return ::read(in.get(), buffer, sizeof buffer); });
    if (n < 0) failAt(from);
    if (n == 0) break;
    out.write(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  out.commit();
}

// A link made under a temporary name and renamed over `to`, so a link the target already
// has is replaced in one step.
void replaceLink(const std::string& from, const std::string& to) {
  std::error_code step;
  const fs::path link = fs::read_symlink(from, step);
  if (step) throw FileSystemError(step.message(), from);
  const std::string temporary = parentPath(to) + "/.kxl-link-" + std::to_string(::getpid());
  ::unlink(temporary.c_str());
  if (::symlink(link.c_str(), temporary.c_str()) != 0) failAt(to);
  if (::rename(temporary.c_str(), to.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    failAt(to);
  }
}

void copyEntry(const std::string& from, const std::string& to,
               const std::function<void()>& afterEach) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) failAt(from);
  if (S_ISDIR(st.st_mode)) {
    // A link or file where the folder goes is replaced, never written through.
    struct stat there;
    if (::lstat(to.c_str(), &there) == 0 && !S_ISDIR(there.st_mode)) removeTree(to);
    _copyTree(from, to, afterEach);
    return;
  }
  if (S_ISREG(st.st_mode)) {
    replaceFile(from, to, st.st_mode);
  } else if (S_ISLNK(st.st_mode)) {
    replaceLink(from, to);
  } else {
    return;  // sockets, pipes and devices are not part of a bundle
  }
  if (afterEach) afterEach();
}

// The names an interrupted copy of an earlier version left in the install folder itself.
bool isCopyTemporary(const std::string& name) {
  return name.starts_with(".kxl-new-") || name.starts_with(".kxl-link-");
}

std::vector<std::string> entryNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) throw FileSystemError(ec.message(), folder, ec.value());
  return names;
}

void keepEntries(const std::string& from, const std::string& to, bool top,
                 const std::function<void()>& afterEach) {
  for (const std::string& name : entryNames(from)) {
    if ((top && name == "update") || isCopyTemporary(name)) continue;
    const std::string source = (fs::path(from) / name).string();
    const std::string target = (fs::path(to) / name).string();
    struct stat old, there;
    if (::lstat(source.c_str(), &old) != 0) failAt(source);
    if (::lstat(target.c_str(), &there) == 0) {
      // The new bundle has this name: its entry wins, but a folder keeps the old-only
      // entries below it.
      if (S_ISDIR(old.st_mode) && S_ISDIR(there.st_mode))
        keepEntries(source, target, false, afterEach);
      continue;
    }
    if (S_ISDIR(old.st_mode)) {
      if (::mkdir(target.c_str(), (old.st_mode & 07777) | S_IRWXU) != 0) failAt(target);
      keepEntries(source, target, false, afterEach);
      continue;
    }
    if (S_ISREG(old.st_mode)) {
      // A second name for the same file costs neither time nor space.
      if (::link(source.c_str(), target.c_str()) != 0) replaceFile(source, target, old.st_mode);
    } else if (S_ISLNK(old.st_mode)) {
      replaceLink(source, target);
    } else {
      continue;
    }
    if (afterEach) afterEach();
  }
}

// Leftovers beside the install location are named after it and the process that made them:
// ".ostrel.kxl-staged-<pid>" (a new install being put together) and
// ".ostrel.kxl-replaced-<pid>" (an old one on its way out). Neither name is ever read as an
// install.
constexpr const char* kLeftoverKinds[] = {"staged", "replaced"};

std::string sidePath(const std::string& location, const char* kind) {
  return parentPath(location) + "/." + fileName(location) + "-" + kind + "-" +
         std::to_string(::getpid());
}

std::optional<pid_t> leftoverOwner(const std::string& name, const std::string& base) {
  for (const char* kind : kLeftoverKinds) {
    const std::string prefix = "." + base + "-" + kind + "-";
    if (!name.starts_with(prefix)) continue;
    const std::string_view digits = std::string_view(name).substr(prefix.size());
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec == std::errc() && end == digits.data() + digits.size() && pid > 0) return pid;
  }
  return std::nullopt;
}

// The install location with the links of its parent resolved: what is put beside it must be
// on its file system, in the folder that really holds it.
std::string switchLocation(const std::string& installed) {
  return resolvedPath(parentPath(installed)) + "/" + fileName(installed);
}

void removeQuietly(const std::string& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// Makes a rename in the folder reach the disk; a failure only weakens that.
void syncFolder(const std::string& folder) {
  const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

void _copyTree(const std::string& source, const std::string& target,
               const std::function<void()>& afterEach) {
  makeFolders(target);
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    copyEntry(it->path().string(), (fs::path(target) / name).string(), afterEach);
  }
  if (ec) throw FileSystemError(ec.message(), source, ec.value());
}

void _keepOldEntries(const std::string& installed, const std::string& staged,
                     const std::function<void()>& afterEach) {
  struct stat st;
  // Nothing installed, or no folder there: nothing to keep.
  if (::stat(installed.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  keepEntries(installed, staged, true, afterEach);
}

bool _processPresent(pid_t pid) {
  struct stat st;
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

void _sweepInstallLeftovers(const LinuxContext& context) {
  const std::string location = switchLocation(_installedFolder(context));
  const std::string parent = parentPath(location), base = fileName(location);
  std::vector<std::string> names;
  try {
    names = entryNames(parent);
  } catch (const FileSystemError&) {
    return;
  }
  for (const std::string& name : names) {
    const std::optional<pid_t> owner = leftoverOwner(name, base);
    // A live owner may still be at work; our own id can only be a dead namesake's.
    if (!owner || (*owner != ::getpid() && _processPresent(*owner))) continue;
    removeQuietly((fs::path(parent) / name).string());
  }
}

std::string _switchFolder(const std::string& staged, const std::string& location, bool mayExchange,
                          const std::function<void()>& afterStep) {
  const auto step = [&] {
    if (afterStep) afterStep();
  };
  struct stat st;
  if (::lstat(location.c_str(), &st) != 0) {
    if (errno != ENOENT) failAt(location);
    if (::rename(staged.c_str(), location.c_str()) != 0) failAt(location);
    step();
    return {};
  }
  if (mayExchange) {
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, location.c_str(), RENAME_EXCHANGE) == 0) {
      step();
      return staged;  // now holding the old install
    }
    // Only a file system that cannot exchange (EINVAL) falls back to two renames.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) failAt(location);
  }
  std::string replaced = sidePath(location, "replaced");
  removeTree(replaced);
  if (::rename(location.c_str(), replaced.c_str()) != 0) failAt(location);
  step();
  if (::rename(staged.c_str(), location.c_str()) != 0) {
    const int error = errno;
    ::rename(replaced.c_str(), location.c_str());
    errno = error;
    failAt(location);
  }
  step();
  return replaced;
}

void _replaceInstall(const LinuxContext& context,
                     const std::function<void(const std::string& staged)>& build,
                     bool keepUpdateFolder) {
  const std::string location = switchLocation(_installedFolder(context));
  makeFolders(parentPath(location));
  _sweepInstallLeftovers(context);
  const std::string staged = sidePath(location, "staged");
  removeTree(staged);
  try {
    makeFolders(staged);
    build(staged);
  } catch (...) {
    removeQuietly(staged);
    throw;
  }
  const std::string replaced = _switchFolder(staged, location, true, context.afterDiskStep);
  syncFolder(parentPath(location));
  if (replaced.empty()) return;
  // The new bundle runs from the update folder, and the installed copy it starts removes it.
  if (keepUpdateFolder &&
      ::rename((replaced + "/update").c_str(), (location + "/update").c_str()) == 0 &&
      context.afterDiskStep) {
    context.afterDiskStep();
  }
  // What fails to go now is swept by the next attempt.
  removeQuietly(replaced);
  if (context.afterDiskStep) context.afterDiskStep();
}

void launchInstalledLinuxApp(const LinuxContext& context, bool handOver) {
  const std::string installed = _installedFolder(context);
  const std::string launcher = installed + "/launch.sh";
  if (!pathExists(launcher) || !pathExists(installed + "/kicklet")) {
    throw FileSystemError("Installed app is incomplete.", installed);
  }
  EnvironmentAdditions env;
  if (handOver) env.emplace_back("KICKLET_UPDATE_INSTALLER_PID", std::to_string(getpid()));
  _startLinuxLauncher(launcher, env);
}

void _startLinuxLauncher(const std::string& launcher, const EnvironmentAdditions& extraEnv) {
  ProcessSpec processSpec;
  // The child starts in the launcher's folder.
  processSpec.program = fs::absolute(launcher).lexically_normal().string();
  processSpec.workingDir = parentPath(processSpec.program);
  processSpec.env = extraEnv;
  processSpec.captureStdout = false;
  ChildProcess child = ChildProcess::start(processSpec);

  Utf8StreamDecoder decoder;
  std::string errors;
  const OutputHandler collect = [&](Stream stream, std::string_view bytes) {
    if (stream != Stream::Stderr) return;
    errors += decoder.decode(bytes);
    keepLastCharacters(errors, kLauncherErrorLimit);
  };
  const std::optional<int> code = child.waitForExit(collect, std::chrono::milliseconds(500));
  if (!code) {
    leaveRunning(child);
    return;
  }
  if (*code == 0) return;
  child.drainOutput(collect, std::chrono::milliseconds(100));
  errors += decoder.finish();
  keepLastCharacters(errors, kLauncherErrorLimit);
  throw ProcessError(trimWhiteSpace(errors), launcher);
}

void ensureLinuxShortcut(const LinuxContext& context) {
  const std::string installed = _installedFolder(context);
  if (!pathExists(installed + "/launch.sh")) return;
  const std::string folder = _homeFolder(context) + "/.local/share/applications";
  makeFolders(folder);
  const std::string entry = folder + "/ostrel-kxl.desktop";
  replaceFileBytes(entry, desktopEntry(installed), 0755);
}

}  // namespace kicklet
