#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/http.h"

namespace kicklet {

// Shared by the update check, download and hand-over.
extern const char* const kApplicationId;  // "ostrel.kxl"

// The value under `key`, or null when the key is missing.
nlohmann::ordered_json _field(const nlohmann::ordered_json& object, const char* key);
// Whether the value is the text "ostrel.kxl".
bool _isApplicationId(const nlohmann::ordered_json& value);
// "https://host[:port]" from the server setting, or none when it is empty or not a bare origin.
std::optional<std::string> _serverOrigin(const std::string& server);

// The options with a whole-exchange time limit, `fallback` when they set none.
inline HttpOptions _withTotalTimeout(HttpOptions options, std::chrono::milliseconds fallback) {
  if (!options.totalTimeout) options.totalTimeout = fallback;
  return options;
}

}  // namespace kicklet
