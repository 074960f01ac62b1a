#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "linux_install/bundle_private.h"
#include "linux_install/file_system.h"
#include "linux_install/install.h"
#include "linux_install/install_private.h"
#include "linux_install/update.h"
#include "linux_install/update_internal.h"
#include "linux_install/update_library.h"
#include "linux_install/update_signature.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/lines.h"
#include "support/process.h"
#include "support/retry_on_interrupt.h"

namespace kicklet {
namespace {

const char* const kDownloading = "Đang tải gói cập nhật…";
const char* const kUnsafePath = "Unsafe path in Linux update ZIP.";
const char* const kTooLarge = "The Linux update package is too large.";
// A link target is a short path; a larger "link" entry is not one we would ship.
constexpr std::uint64_t kMaxLinkTargetBytes = 4096;

// The non-empty lines of a tool's listing.
std::vector<std::string> listedLines(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string_view line : splitLines(text)) {
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::string withSlashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

bool hasDotDot(std::string_view path) {
  const auto parts = components(path);
  return std::find(parts.begin(), parts.end(), "..") != parts.end();
}

void checkEntryName(const std::string& listed, const std::string& top) {
  const std::string name = withSlashes(listed);
  if (name.starts_with("/") || hasDotDot(name)) throw FormatError(kUnsafePath);
  if (name == top) return;
  if (!name.starts_with(top + "/")) throw FormatError(kUnsafePath);
}

// Links in the archive: unzip recreates them, and a later entry written through a link that
// points outside the top folder would land outside it. Every link must point, without "..",
// to a place inside the top folder. ".." is refused outright: judged by its text alone it can
// look harmless while a chain of links (a -> ".", b -> "a/a/../../x") still climbs out.
void checkLinks(const std::string& package, const std::vector<std::string>& names,
                const std::string& top, const std::map<std::string, std::string>& targets) {
  if (names.empty()) return;
  const std::vector<std::string> args = {"-Z", "-s", package, "*"};
  const std::vector<std::string> lines = listedLines(runChecked("unzip", args).out);
  if (lines.size() != names.size()) throw FormatError(kUnsafePath);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& line = lines[i];
    const std::string& name = names[i];
    if (!line.ends_with(" " + name)) throw FormatError(kUnsafePath);
    // Unix-style attributes only: unzip also makes links from entries of other origins (VMS)
    // whose attributes the listing does not show as a link.
    if (line[0] != '-' && line[0] != 'd' && line[0] != 'l') throw FormatError(kUnsafePath);
    if (line[0] != 'l') continue;

    std::string linkName = withSlashes(name);
    while (linkName.ends_with("/")) linkName.pop_back();
    if (linkName == top) throw FormatError(kUnsafePath);
    if (std::count(names.begin(), names.end(), name) != 1) throw FormatError(kUnsafePath);
    // Both readers must see the same link: a name libarchive reads otherwise is refused. Its
    // target, and so its size, libarchive has checked.
    const auto target = targets.find(name);
    if (target == targets.end()) throw FormatError(kUnsafePath);
  }
}

// What the ZIP's central directory says, read with libarchive before anything is unpacked:
// the entry count, the unpacked size (declared, and counted while inflating to nowhere, since
// a declared size can lie), hard links (never part of a bundle) and the link targets, each of
// which must stay inside the top folder. Returns the link targets by entry name.
std::map<std::string, std::string> inspectPackage(const std::string& package,
                                                  const std::string& top,
                                                  const UpdateLimits& limits) {
  std::map<std::string, std::string> targets;
  std::uint64_t entries = 0, declared = 0, inflated = 0;
  const bool read = updateLibrary().readZip(
      package,
      [&](const ZipEntry& entry) {
        if (++entries > limits.entries) {
          throw FormatError("The Linux update ZIP has too many entries.");
        }
        if (entry.name == nullptr || entry.hardLink) throw FormatError(kUnsafePath);
        checkEntryName(entry.name, top);
        if (entry.size) {
          declared += *entry.size;
          if (declared > limits.unpackedBytes) throw FormatError(kTooLarge);
        }
        if (entry.symbolicLink) {
          const std::string text = withSlashes(entry.linkTarget ? entry.linkTarget : "");
          if (text.empty() || text.size() > kMaxLinkTargetBytes || text.starts_with("/") ||
              hasDotDot(text) || !targets.emplace(entry.name, text).second) {
            throw FormatError(kUnsafePath);
          }
        }
      },
      [&](std::size_t size) {
        inflated += size;
        if (inflated > limits.unpackedBytes) throw FormatError(kTooLarge);
      });
  if (!read) throw FormatError("The Linux update ZIP cannot be read.");
  return targets;
}

// The plain `filename=` parameter of a content-disposition value: the first place, at the
// start or after a ';', where optional white space, "filename=", an optional quote and at least
// one character other than '"' and ';' follow. The extended "filename*=" form does not count.
std::optional<std::string> dispositionFilename(std::string_view value) {
  const auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  const auto at = [&](std::size_t start) -> std::optional<std::string> {
    std::size_t pos = start;
    while (pos < value.size() && isSpace(value[pos])) ++pos;
    if (value.substr(pos, 9) != "filename=") return std::nullopt;
    pos += 9;
    if (pos < value.size() && value[pos] == '"') ++pos;
    const std::size_t end = std::min(value.find_first_of("\";", pos), value.size());
    if (end == pos) return std::nullopt;
    return std::string(value.substr(pos, end - pos));
  };
  if (auto name = at(0)) return name;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != ';') continue;
    if (auto name = at(i + 1)) return name;
  }
  return std::nullopt;
}

// The update folder, emptied: a file or link in its place is refused, never followed.
void freshUpdateFolder(const std::string& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw FileSystemError("Invalid Linux update directory.", folder);
    removeTree(folder);
  } else if (errno != ENOENT) {
    throw FileSystemError(std::strerror(errno), folder);
  }
  makeFolders(folder);
}

// Deletes the file when dropped unless kept: a failed download leaves nothing behind.
class PartialFile {
 public:
  explicit PartialFile(std::string path) : _path(std::move(path)) {}
  ~PartialFile() {
    if (!_kept) ::unlink(_path.c_str());
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  void keep() { _kept = true; }

 private:
  std::string _path;
  bool _kept = false;
};

void download(const std::string& url, const std::string& packageFile, const UpdateOffer& offer,
              const UpdateProgress& progress, const HttpOptions& http, const UpdateLimits& limits,
              const std::stop_token& stop) {
  HttpOptions options = _withTotalTimeout(http, kPackageTotalTimeout);
  if (!options.lowSpeed) options.lowSpeed = kPackageLowSpeed;
  // Created only once the head has passed its checks, so a refused answer leaves no file.
  std::optional<FileDescriptor> file;
  std::optional<PartialFile> partial;

  std::optional<std::uint64_t> declared;
  std::uint64_t received = 0;
  HttpResponse response;
  try {
    response = updateLibrary().get(
        options, url, {},
        [&](const HttpResponse& head) {
          if (head.status != 200) return false;
          const auto named = dispositionFilename(head.header("content-disposition").value_or(""));
          if (named && *named != offer.filename) {
            throw FormatError("Downloaded ZIP filename does not match metadata.");
          }
          declared = head.contentLength();
          if (declared && *declared > limits.packageBytes) throw FormatError(kTooLarge);
          file.emplace(::open(packageFile.c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
          if (file->get() < 0) throw FileSystemError(std::strerror(errno), packageFile);
          partial.emplace(packageFile);
          return true;
        },
        [&](std::string_view chunk) {
          if (received + chunk.size() > limits.packageBytes) throw FormatError(kTooLarge);
          for (std::size_t done = 0; done < chunk.size();) {
            const ssize_t n = retryOnInterrupt(
                [&] { return ::write(file->get(), chunk.data() + done, chunk.size() - done); });
            if (n < 0) throw FileSystemError(std::strerror(errno), packageFile);
            done += static_cast<std::size_t>(n);
          }
          received += chunk.size();
          std::optional<double> fraction;
          if (declared && *declared > 0) {
            fraction = std::clamp(static_cast<double>(received) / static_cast<double>(*declared),
                                  0.0, 1.0);
          }
          progress(kDownloading, fraction);
        },
        stop);
  } catch (const HttpStalledError&) {
    throw HttpError("The Linux update download stalled.", url);
  }
  if (response.status != 200) throw HttpError("HTTP " + std::to_string(response.status), url);
  if (file->close() != 0) throw FileSystemError(std::strerror(errno), packageFile);

  if (declared) {
    struct stat st;
    if (::stat(packageFile.c_str(), &st) != 0)
      throw FileSystemError(std::strerror(errno), packageFile);
    if (static_cast<std::uint64_t>(st.st_size) != *declared) {
      throw FormatError("Incomplete Linux update download.");
    }
  }
  partial->keep();
}

// The ZIP magic, "PK", at the start of the file: anything else is no package of ours.
void checkZipMagic(const std::string& packageFile) {
  FileDescriptor file(::open(packageFile.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw FileSystemError(std::strerror(errno), packageFile);
  unsigned char head[2] = {0, 0};
  std::size_t got = 0;
  while (got < 2) {
    const ssize_t n = retryOnInterrupt([&] { return ::read(file.get(), head + got, 2 - got); });
    if (n < 0) throw FileSystemError(std::strerror(errno), packageFile);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < 2 || head[0] != 0x50 || head[1] != 0x4B)
    throw FormatError("Expected a ZIP update package.");
}

}  // namespace

void startLinuxUpdate(const LinuxContext& context, const std::string& server,
                      const UpdateOffer& offer, const UpdateProgress& progress,
                      const HttpOptions& http, const UpdateLimits& limits, std::stop_token stop) {
  if (isPackagedCopy(context)) {
    throw StateError("A copy installed from a system package is updated by the package manager.");
  }
  const auto url = _linuxPackageUri(server, offer.label, offer.filename);
  if (!url) throw FormatError("Invalid Linux update metadata.");

  const std::string folder = updateFolder(context);
  freshUpdateFolder(folder);
  // What an interrupted earlier hand-over left beside the install goes with its update folder.
  _sweepInstallLeftovers(context);
  // Between the steps: a stop ends the update, and what it fetched goes with it.
  const auto goOn = [&] {
    if (stop.stop_requested()) throw CancelledError();
  };
  std::string launcher;
  try {
    progress(kDownloading, 0.0);

    // The file name was checked by _linuxPackageUri: a plain name without any slash.
    const std::string packageFile = folder + "/" + offer.filename;
    download(*url, packageFile, offer, progress, http, limits, stop);

    goOn();
    progress("Đang kiểm tra gói ZIP…", std::nullopt);
    // Before a single byte of it is read as an archive.
    verifyUpdatePackage(context.updateKeys, offer, packageFile);
    checkZipMagic(packageFile);
    const std::vector<std::string> names =
        listedLines(runChecked("unzip", {"-Z1", packageFile}).out);
    const std::string top = "ostrel-kxl-" + offer.label;
    for (const auto& name : names) checkEntryName(name, top);
    checkLinks(packageFile, names, top, inspectPackage(packageFile, top, limits));

    const std::string bundle = folder + "/" + top;
    removeTree(bundle);
    goOn();
    progress("Đang giải nén bản cập nhật…", std::nullopt);
    try {
      runChecked("unzip", {"-oq", packageFile, "-d", folder});
    } catch (const ProcessError&) {
      removeTree(bundle);  // a half-unpacked bundle (a full disk) is of no use to anyone
      throw;
    }

    goOn();
    const auto manifest = _readManifest(bundle);
    const auto version = manifest ? _jsonField(*manifest, "version") : nlohmann::ordered_json();
    if (!manifest || !_isApplicationId(_jsonField(*manifest, "applicationId")) ||
        !version.is_string() || version.get<std::string>() != offer.label) {
      throw FormatError("Extracted Linux update version is invalid.");
    }
    launcher = bundle + "/launch.sh";
    const std::string executable = bundle + "/kicklet";
    if (!isRegularFile(launcher) || !isRegularFile(executable)) {
      throw FormatError("Extracted Linux update is missing its launcher.");
    }
    goOn();
    progress("Đã giải nén. Đang cấp quyền chạy cho " + launcher + "…", std::nullopt);
    runChecked("chmod", {"+x", launcher, executable});
    progress("Đã giải nén. Đang chạy " + launcher + "…", std::nullopt);
    goOn();
  } catch (const CancelledError&) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    throw;
  }
  // From here the new bundle takes over; a stop comes too late.
  _startLinuxLauncher(launcher, {{"KICKLET_UPDATE_PARENT_PID", std::to_string(::getpid())}});
}

}  // namespace kicklet
