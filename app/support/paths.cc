#include "paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "errors.h"
#include "retry_on_interrupt.h"

namespace kicklet {

std::string normalizePath(std::string_view path, std::string_view workingDir) {
  namespace fs = std::filesystem;
  const fs::path given(path);
  // An absolute path drops the working folder; ".." at the root stays at the root.
  std::string out = (fs::path(workingDir) / given).lexically_normal().string();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string currentDirectory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) throw FileSystemError(std::strerror(errno), ".");
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

std::string parentPath(std::string_view path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

std::string fileName(std::string_view path) {
  return std::filesystem::path(path).filename().string();
}

std::optional<std::string> nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string executablePath() {
  std::vector<char> buffer(4096);
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string bundleDirectory() {
  const std::string exe = executablePath();
  return exe.empty() ? currentDirectory() : parentPath(exe);
}

std::string readFileBytes(const std::string& path) {
  // A FIFO would block the open or the reads for ever and a device such as /dev/zero never
  // ends, so only regular files are read; O_NONBLOCK keeps the open of a FIFO from waiting.
  struct stat info {};
  const auto notRegular = [&] { return S_ISDIR(info.st_mode) ? EISDIR : ENXIO; };
  if (stat(path.c_str(), &info) != 0) throw FileSystemError(std::strerror(errno), path, errno);
  if (!S_ISREG(info.st_mode)) throw FileSystemError("Not a regular file", path, notRegular());
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw FileSystemError(std::strerror(errno), path, errno);
  const auto fail = [&](const std::string& message, int code) {
    close(fd);
    throw FileSystemError(message, path, code);
  };
  if (fstat(fd, &info) != 0) fail(std::strerror(errno), errno);
  if (!S_ISREG(info.st_mode)) fail("Not a regular file", notRegular());
  std::string out;
  // The size read at open is only a first guess for the buffer; the reads decide.
  out.reserve(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), kMaxReadBytes));
  char buffer[65536];
  for (;;) {
    const ssize_t n = retryOnInterrupt([&] { return read(fd, buffer, sizeof buffer); });
    if (n < 0) fail(std::strerror(errno), errno);
    if (n == 0) break;
    // Counted while reading: the size that stat reports may grow, or be 0 as in /proc.
    if (out.size() + static_cast<std::size_t>(n) > kMaxReadBytes)
      fail("File is larger than " + std::to_string(kMaxReadBytes >> 20) + " MiB", EFBIG);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

void writeFileBytes(const std::string& path, std::string_view bytes, bool flushToDisk) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw FileSystemError(std::strerror(errno), path, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        retryOnInterrupt([&] { return write(fd, bytes.data() + done, bytes.size() - done); });
    if (n < 0) {
      const int err = errno;
      close(fd);
      throw FileSystemError(std::strerror(err), path, err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (flushToDisk && fsync(fd) != 0) {
    const int err = errno;
    close(fd);
    throw FileSystemError(std::strerror(err), path, err);
  }
  if (close(fd) != 0) throw FileSystemError(std::strerror(errno), path, errno);
}

namespace {
// Read, not set and restored: umask(0) would let another thread's file be made with no mask.
mode_t currentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:"))
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}
}  // namespace

FileReplacement::FileReplacement(const std::string& path, ReplaceOptions options)
    : _path(path), _target(path) {
  std::error_code ec;
  if (options.followLink && std::filesystem::is_symlink(path, ec)) {
    _target = std::filesystem::weakly_canonical(path, ec).string();
    if (ec) throw FileSystemError(ec.message(), path, ec.value());
  }
  struct stat info {};
  if (options.exactMode) {
    _mode = options.mode;
  } else if (lstat(_target.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
    _mode = info.st_mode & 07777;
  } else {
    _mode = options.mode & ~currentUmask();
  }
  _temporary = options.temporary.empty()
                   ? parentPath(_target) + "/." + fileName(_target) + ".new-XXXXXX"
                   : std::move(options.temporary);
  _fd = _temporary.ends_with("XXXXXX")
            ? mkostemp(_temporary.data(), O_CLOEXEC)
            : open(_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (_fd < 0) throw FileSystemError(std::strerror(errno), _path, errno);
}

FileReplacement::~FileReplacement() {
  if (_fd >= 0) close(_fd);
  if (!_done) unlink(_temporary.c_str());
}

void FileReplacement::fail(int error) {
  if (_fd >= 0) close(_fd);
  _fd = -1;
  unlink(_temporary.c_str());
  _done = true;
  throw FileSystemError(std::strerror(error), _path, error);
}

void FileReplacement::write(std::string_view bytes) {
  const off_t start = lseek(_fd, 0, SEEK_CUR);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n =
        retryOnInterrupt([&] { return ::write(_fd, bytes.data() + done, bytes.size() - done); });
    if (n < 0) fail(errno);
    done += static_cast<std::size_t>(n);
  }
  // The disk starts on the new content now, while the caller prepares what follows; commit's
  // fsync still waits for all of it. Only a hint, so its failure is no failure.
  if (start >= 0 && !bytes.empty())
    sync_file_range(_fd, start, static_cast<off_t>(bytes.size()), SYNC_FILE_RANGE_WRITE);
}

void FileReplacement::commit(const std::function<void()>& beforeRename) {
  if (fchmod(_fd, _mode) != 0 || fsync(_fd) != 0) fail(errno);
  const int fd = _fd;
  _fd = -1;
  if (close(fd) != 0) fail(errno);
  if (beforeRename) beforeRename();
  if (rename(_temporary.c_str(), _target.c_str()) != 0) fail(errno);
  _done = true;
  // A failure here only leaves the rename to the file system's own pace.
  const int folder = open(parentPath(_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
}

void replaceFileBytes(const std::string& path, std::string_view bytes, mode_t mode) {
  FileReplacement replacement(path, {.mode = mode});
  replacement.write(bytes);
  replacement.commit();
}

}  // namespace kicklet
