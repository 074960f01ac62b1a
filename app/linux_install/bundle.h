#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kicklet {

// What the install and update operations take from the process, so tests can point them at
// temporary folders.
struct LinuxContext {
  std::optional<std::string> home;  // HOME; unset or empty means unavailable
  std::string executablePath;       // resolved absolute path of the running executable
  // Ed25519 public keys (base64) an update package must be signed by; empty: updates are
  // trusted as the server sends them. The build's keys in a real process.
  std::vector<std::string> updateKeys;
  static LinuxContext fromProcess();
};

enum class LinuxInstallAction { none, install, upgrade };

// Locations; those under the home folder throw StateError("HOME is unavailable.").
std::string _home(const LinuxContext& context);
std::string _installed(const LinuxContext& context);      // <home>/.apps/ostrel.kxl
std::string updateFolder(const LinuxContext& context);    // <installed>/update
std::string bundleFolder(const LinuxContext& context);    // folder of the running executable
std::string executableName(const LinuxContext& context);  // last non-empty component

// The folder's manifest.json as a JSON object, or none when missing, unreadable, not UTF-8,
// not JSON or not an object.
std::optional<nlohmann::ordered_json> _manifest(const std::string& folder);

using Version = std::vector<std::int64_t>;
// Digits groups joined by dots, in full, each fitting a signed 64-bit integer; anything else
// (a JSON number included) is invalid.
std::optional<Version> _version(const nlohmann::ordered_json& value);
// Missing groups count as 0. Negative, zero or positive.
int _compare(const Version& a, const Version& b);

}  // namespace kicklet
