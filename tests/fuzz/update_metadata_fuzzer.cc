// Reads any bytes as an update metadata body and applies the update check's rules to it, as
// the check does after the download: UTF-8, one JSON object, version and package names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "linux_install/bundle.h"
#include "linux_install/bundle_private.h"
#include "linux_install/update.h"
#include "linux_install/update_internal.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Json = nlohmann::ordered_json;
  const std::string body(reinterpret_cast<const char*>(data), size);
  if (!kicklet::isValidUtf8(body)) return 0;
  Json document;
  try {
    document = kicklet::readJson(body);
  } catch (const kicklet::FormatError&) {
    return 0;
  }
  if (!document.is_object()) return 0;
  if (document.contains("applicationId") &&
      !kicklet::_isApplicationId(kicklet::_jsonField(document, "applicationId")))
    return 0;
  Json offered;
  for (const char* key : {"version", "appVersion", "latestVersion"}) {
    offered = kicklet::_jsonField(document, key);
    if (!offered.is_null()) break;
  }
  const auto version = kicklet::_parseVersion(offered);
  if (!version || kicklet::_compareVersions(*version, kicklet::Version{1, 0, 0, 0}) <= 0) return 0;
  const std::string label = offered.get<std::string>();
  for (const char* key : {"linuxZipX64Filename", "linuxUpdatePackageFilename",
                          "updatePackageFilename", "linuxPackageFilename", "packageFilename"}) {
    const Json candidate = kicklet::_jsonField(document, key);
    if (candidate.is_string())
      kicklet::_linuxPackageUri("updates.example.org", label, candidate.get<std::string>());
  }
  return 0;
}
