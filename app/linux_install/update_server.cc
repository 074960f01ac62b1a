// The update settings fixed when the program is built. Kept in a file of their own so that a
// build variant can compile it with other values and link it before the library.
#include "linux_install/update.h"

#ifndef KICKLET_UPDATE_SERVER_ADDRESS
#define KICKLET_UPDATE_SERVER_ADDRESS ""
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

}  // namespace kicklet
