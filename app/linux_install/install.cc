#include "linux_install/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include "linux_install/bundle_private.h"
#include "linux_install/file_system.h"
#include "linux_install/install_private.h"
#include "linux_install/mime_registration.h"
#include "support/errors.h"
#include "support/paths.h"
#include "support/process.h"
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

std::string launcherScript(const std::string& executable) {
  return "#!/bin/sh\n"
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
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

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
  removeTree(installed);
  _copyTree(bundle, installed);

  const std::string executable = installed + "/" + name;
  if (!pathExists(executable))
    throw FileSystemError("The installed executable is missing.", executable);
  const std::string launcher = installed + "/launch.sh";
  // A launch.sh that came with the bundle may be a link; it is replaced, not written through.
  removeTree(launcher);
  writeFileBytes(launcher, launcherScript(name));

  runChecked("chmod", {"u+x", executable, launcher});
  ensureLinuxShortcut(context);
  registerKxlFiles(context);
}

namespace {

[[noreturn]] void failAt(const std::string& path) {
  throw FileSystemError(std::strerror(errno), path);
}

// Writes a copy of `from` under a temporary name beside `to` and renames it over `to`: a
// program that has the old file open or mapped (another running copy) keeps its inode, and an
// interrupted copy leaves the old file or the new one, never half of one.
void replaceFile(const std::string& from, const std::string& to, mode_t mode) {
  const FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) failAt(from);
  std::string temporary = parentPath(to) + "/.kxl-new-XXXXXX";
  FileDescriptor out(::mkostemp(temporary.data(), O_CLOEXEC));
  if (out.get() < 0) failAt(to);
  try {
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failAt(from);
      if (n == 0) break;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) failAt(to);
        done += w;
      }
    }
    if (::fchmod(out.get(), mode & 0777) != 0 || ::fsync(out.get()) != 0 || out.close() != 0 ||
        ::rename(temporary.c_str(), to.c_str()) != 0) {
      failAt(to);
    }
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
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

void copyEntry(const std::string& from, const std::string& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) failAt(from);
  if (S_ISDIR(st.st_mode)) {
    // A link or file where the folder goes is replaced, never written through.
    struct stat there;
    if (::lstat(to.c_str(), &there) == 0 && !S_ISDIR(there.st_mode)) removeTree(to);
    _copyTree(from, to);
  } else if (S_ISREG(st.st_mode)) {
    replaceFile(from, to, st.st_mode);
  } else if (S_ISLNK(st.st_mode)) {
    replaceLink(from, to);
  }
  // sockets, pipes and devices are not part of a bundle
}

// Removes the temporaries a killed copy left in the folder; only a copy makes such names.
void sweepTemporaries(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code step;
    if ((name.starts_with(".kxl-new-") || name.starts_with(".kxl-link-")) &&
        !it->is_directory(step)) {
      fs::remove(it->path(), step);
    }
  }
}

}  // namespace

void _copyTree(const std::string& source, const std::string& target, const std::string& last) {
  makeFolders(target);
  sweepTemporaries(target);
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  bool hasLast = false;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!last.empty() && name == last) {
      hasLast = true;
      continue;
    }
    copyEntry(it->path().string(), (fs::path(target) / name).string());
  }
  if (ec) throw FileSystemError(ec.message(), source);
  if (hasLast) copyEntry(source + "/" + last, target + "/" + last);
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
