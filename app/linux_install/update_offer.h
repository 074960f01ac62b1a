#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace kicklet {

// What a release signed for its package, as the metadata document states it.
struct UpdateSignature {
  std::string ed25519;     // base64 of the 64-byte signature
  std::uint64_t size = 0;  // the package's length in bytes
  bool operator==(const UpdateSignature&) const = default;
};

// An available update as the update server offers it.
struct UpdateOffer {
  std::string filename;                      // the package file name
  std::string kind;                          // always "update" from the check
  std::string label;                         // the offered version text as the server wrote it
  std::optional<UpdateSignature> signature;  // none when the document carries none
  bool operator==(const UpdateOffer&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const UpdateOffer& offer) {
  os << "UpdateOffer{filename: \"" << offer.filename << "\", kind: \"" << offer.kind
     << "\", label: \"" << offer.label << "\"";
  if (offer.signature) {
    os << ", signature: {ed25519: \"" << offer.signature->ed25519
       << "\", size: " << offer.signature->size << "}";
  }
  return os << "}";
}

}  // namespace kicklet
