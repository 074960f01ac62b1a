// Signs update packages for release; see the README's update section.
//
//   kicklet-sign-update sign KEY_FILE PACKAGE VERSION   prints the package's signature (base64)
//   kicklet-sign-update public KEY_FILE                 prints the key's public half (base64)
//
// KEY_FILE is an Ed25519 private key in PEM form, as `openssl genpkey -algorithm ed25519`
// writes it.
#include <cstdio>
#include <exception>
#include <string>

#include "linux_install/update_signing.h"

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "sign" && argc == 5) {
      std::printf("%s\n", kicklet::signUpdatePackage(argv[2], argv[3], argv[4]).c_str());
      return 0;
    }
    if (command == "public" && argc == 3) {
      std::printf("%s\n", kicklet::updatePublicKeyOf(argv[2]).c_str());
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kicklet-sign-update: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: kicklet-sign-update sign KEY_FILE PACKAGE VERSION\n"
               "       kicklet-sign-update public KEY_FILE\n");
  return 2;
}
