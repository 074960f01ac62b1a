#pragma once

#include <string>

namespace kicklet {

// Release side of signed updates; linked by the signing tool and the tests, never shipped.

// The base64 Ed25519 signature of the package's statement, made with the private key in the
// PEM file (as `openssl genpkey -algorithm ed25519` writes it). The package is named by the
// last component of its path. Throws FileSystemError or FormatError.
std::string signUpdatePackage(const std::string& privateKeyFile, const std::string& packageFile,
                              const std::string& version);

// The base64 public key that belongs to the private key in the PEM file.
std::string updatePublicKeyOf(const std::string& privateKeyFile);

}  // namespace kicklet
