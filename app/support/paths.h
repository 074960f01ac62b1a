#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kicklet {

// Makes `path` absolute against `workingDir` and removes "." and ".." segments lexically;
// symbolic links are not resolved. ".." at the root stays at the root.
std::string normalizePath(std::string_view path, std::string_view workingDir);

// The current working folder of the process.
std::string currentDirectory();

// The folder part of a path ("/a/b/c.kxl" -> "/a/b", "/c" -> "/", "c" -> ".").
std::string parentPath(std::string_view path);

// The last segment of a path.
std::string fileName(std::string_view path);

// The value of an environment variable when it is set and not empty.
std::optional<std::string> nonEmptyEnv(const char* name);

// Path of the running executable (/proc/self/exe resolved), or empty when unknown.
std::string executablePath();

// The folder holding the running executable: the bundle's top folder.
std::string bundleDirectory();

// Largest file readFileBytes reads.
inline constexpr std::size_t kMaxReadBytes = std::size_t{64} << 20;

// Reads a whole regular file of at most kMaxReadBytes as bytes; throws FileSystemError for
// anything else (FIFOs and devices included, without blocking on them).
std::string readFileBytes(const std::string& path);

// Writes a whole file (created or truncated), flushed to disk when asked; throws
// FileSystemError.
void writeFileBytes(const std::string& path, std::string_view bytes, bool flushToDisk = false);

// Replaces a file's content in one step: written and flushed under a temporary name beside it,
// then renamed over it, so a crash leaves the old content or the new, never half. A link is
// followed and its target replaced. An existing file keeps its mode; a new one gets `mode`
// (less the umask). Throws FileSystemError.
void replaceFileBytes(const std::string& path, std::string_view bytes, mode_t mode = 0644);

}  // namespace kicklet
