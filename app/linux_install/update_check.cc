#include <array>
#include <cctype>

#include "linux_install/bundle_private.h"
#include "linux_install/update.h"
#include "linux_install/update_internal.h"
#include "linux_install/update_library.h"
#include "linux_install/update_signature.h"
#include "linux_install/update_signature_private.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/utf8.h"

namespace kicklet {

const char* const kApplicationId = "ostrel.kxl";

namespace {

// The metadata document is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxMetadataBytes = 1 << 20;

bool isPackageVersion(std::string_view text) {
  int groups = 0;
  while (true) {
    const auto dot = text.find('.');
    const std::string_view group = text.substr(0, dot);
    if (group.empty()) return false;
    for (char c : group) {
      if (c < '0' || c > '9') return false;
    }
    ++groups;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return groups == 4;
}

}  // namespace

nlohmann::ordered_json _jsonField(const nlohmann::ordered_json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nlohmann::ordered_json() : *it;
}

bool _isApplicationId(const nlohmann::ordered_json& value) {
  return value.is_string() && value.get_ref<const std::string&>() == kApplicationId;
}

std::optional<std::string> _serverOrigin(const std::string& server) {
  std::string_view host = server;
  if (host.starts_with("https://")) host.remove_prefix(8);
  while (!host.empty() && host.back() == '/') host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '/' || c == '\\' || c == '?' || c == '#' || c == '@') {
      return std::nullopt;
    }
  }
  return "https://" + std::string(host);
}

std::optional<std::string> _linuxPackageUri(const std::string& server, const std::string& version,
                                            const std::string& filename) {
  if (!isPackageVersion(version)) return std::nullopt;
  std::string channel;
  if (filename == "ostrel-kxl_" + version + "_amd64.zip") {
    channel = "zip-x64";
  } else if (filename == "ostrel-kxl-" + version + "_amd64.zip") {
    channel = "update";
  } else {
    return std::nullopt;
  }
  const auto origin = _serverOrigin(server);
  if (!origin) return std::nullopt;
  return *origin + "/download/" + kApplicationId + "/" + channel;
}

std::optional<std::string> readInstalledLinuxVersion(const LinuxContext& context) {
  try {
    const auto manifest = _readManifest(bundleFolder(context));
    if (!manifest) return std::nullopt;
    const auto version = _jsonField(*manifest, "version");
    if (!_parseVersion(version)) return std::nullopt;
    return version.get<std::string>();
  } catch (const Error&) {
    return std::nullopt;
  }
}

namespace {

std::optional<UpdateOffer> check(const LinuxContext& context, const std::string& server,
                                 const HttpOptions& http) {
  const auto manifest = _readManifest(bundleFolder(context));
  if (!manifest) return std::nullopt;
  const auto current = _parseVersion(_jsonField(*manifest, "version"));
  if (!current || !_isApplicationId(_jsonField(*manifest, "applicationId"))) return std::nullopt;
  const auto origin = _serverOrigin(server);
  if (!origin) return std::nullopt;

  std::string body;
  HttpResponse response;
  response = updateLibrary().get(
      _withTotalTimeout(http, kMetadataTotalTimeout), *origin + "/ostrel.kxl.json",
      {"cache-control: no-cache"}, [](const HttpResponse& head) { return head.status == 200; },
      [&](std::string_view chunk) {
        if (body.size() + chunk.size() > kMaxMetadataBytes) {
          throw FormatError("The update metadata is too large.");
        }
        body.append(chunk);
      },
      {});
  if (response.status != 200) return std::nullopt;
  if (const auto length = response.contentLength(); length && *length != body.size()) {
    return std::nullopt;
  }
  if (!isValidUtf8(body)) return std::nullopt;
  const auto document = readJson(body);
  if (!document.is_object()) return std::nullopt;
  if (document.contains("applicationId") && !_isApplicationId(document["applicationId"])) {
    return std::nullopt;
  }

  nlohmann::ordered_json offered;
  for (const char* key : {"version", "appVersion", "latestVersion"}) {
    offered = _jsonField(document, key);
    if (!offered.is_null()) break;
  }
  const auto offeredVersion = _parseVersion(offered);
  if (!offeredVersion || _compareVersions(*offeredVersion, *current) <= 0) return std::nullopt;
  const std::string label = offered.get<std::string>();

  for (const char* key : {"linuxZipX64Filename", "linuxUpdatePackageFilename",
                          "updatePackageFilename", "linuxPackageFilename", "packageFilename"}) {
    const auto candidate = _jsonField(document, key);
    if (!candidate.is_string()) continue;
    const std::string filename = candidate.get<std::string>();
    if (_linuxPackageUri(server, label, filename)) {
      return UpdateOffer{filename, "update", label, _offeredSignature(document)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<UpdateOffer> checkLinuxUpdate(const LinuxContext& context, const std::string& server,
                                            const HttpOptions& http) {
  // The package manager updates a packaged copy.
  if (isPackagedCopy(context)) return std::nullopt;
  // Network, time-out, format and file-system failures all mean "no update"; the check is
  // quiet by design. Anything else is a programming fault and propagates.
  try {
    return check(context, server, http);
  } catch (const Error&) {
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace kicklet
