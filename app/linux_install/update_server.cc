// The update settings fixed when the program is built. Kept in a file of their own so that a
// build variant can compile it with other values and link it before the library.
#include <algorithm>

#include "linux_install/update.h"

#ifndef KICKLET_UPDATE_SERVER_ADDRESS
#define KICKLET_UPDATE_SERVER_ADDRESS ""
#endif
#ifndef KICKLET_UPDATE_MAX_PACKAGE_MIB
#define KICKLET_UPDATE_MAX_PACKAGE_MIB 512
#endif
#ifndef KICKLET_UPDATE_CA_FILE
#define KICKLET_UPDATE_CA_FILE ""
#endif

namespace kicklet {

const std::string& updateServerAddress() {
  static const std::string address = KICKLET_UPDATE_SERVER_ADDRESS;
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

}  // namespace kicklet
