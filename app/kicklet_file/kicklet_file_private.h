#pragma once

// The launch-file model's parsing step on its own, for tests and the fuzzer.

#include "kicklet_file/kicklet_file.h"

namespace kicklet {

struct KickletFilePrivate {
  static KickletFile _parse(const std::string& file, std::string text) {
    return KickletFile::_parse(file, std::move(text));
  }
};

}  // namespace kicklet
