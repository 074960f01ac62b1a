// The update settings fixed when the program is built. Kept in a file of their own so that a
// build variant can compile it with other values and link it before the library.
#include <algorithm>
#include <fstream>

#include "linux_install/update.h"
#include "linux_install/update_signature.h"

#ifndef KICKLET_UPDATE_SERVER_ADDRESS
#define KICKLET_UPDATE_SERVER_ADDRESS ""
#endif
#ifndef KICKLET_UPDATE_MAX_PACKAGE_MIB
#define KICKLET_UPDATE_MAX_PACKAGE_MIB 512
#endif
#ifndef KICKLET_UPDATE_CA_FILE
#define KICKLET_UPDATE_CA_FILE ""
#endif
#ifndef KICKLET_UPDATE_PUBLIC_KEYS
#define KICKLET_UPDATE_PUBLIC_KEYS ""
#endif

namespace kicklet {

const std::string& updateServerAddress() {
#ifdef KICKLET_UPDATE_SERVER_ADDRESS_FILE
  // Only the end-to-end test build names this file (in the build tree): its server takes
  // whatever port is free and writes its address there.
  static const std::string address = [] {
    std::ifstream file(KICKLET_UPDATE_SERVER_ADDRESS_FILE);
    std::string line;
    std::getline(file, line);
    return line;
  }();
#else
  static const std::string address = KICKLET_UPDATE_SERVER_ADDRESS;
#endif
  return address;
}

const HttpOptions& updateHttpOptions() {
  static const HttpOptions options = [] {
    HttpOptions o;
    o.caFile = KICKLET_UPDATE_CA_FILE;
    return o;
  }();
  return options;
}

const UpdateLimits& updateLimits() {
  static const UpdateLimits limits = [] {
    UpdateLimits l;
    l.packageBytes = std::uint64_t{KICKLET_UPDATE_MAX_PACKAGE_MIB} << 20;
    l.unpackedBytes = std::max(l.unpackedBytes, 4 * l.packageBytes);
    return l;
  }();
  return limits;
}

const std::vector<std::string>& updatePublicKeys() {
  // Comma-separated by the build, which has checked each key's form.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> list;
    std::string_view text = KICKLET_UPDATE_PUBLIC_KEYS;
    while (!text.empty()) {
      const auto comma = text.find(',');
      if (comma != 0) list.emplace_back(text.substr(0, comma));
      if (comma == std::string_view::npos) break;
      text.remove_prefix(comma + 1);
    }
    return list;
  }();
  return keys;
}

}  // namespace kicklet
