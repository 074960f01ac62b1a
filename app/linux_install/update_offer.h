#pragma once

#include <ostream>
#include <string>

namespace kicklet {

// An available update as the update server offers it.
struct UpdateOffer {
  std::string filename;  // the package file name
  std::string kind;      // always "update" from the check
  std::string label;     // the offered version text as the server wrote it
  bool operator==(const UpdateOffer&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const UpdateOffer& offer) {
  return os << "UpdateOffer{filename: \"" << offer.filename << "\", kind: \"" << offer.kind
            << "\", label: \"" << offer.label << "\"}";
}

}  // namespace kicklet
