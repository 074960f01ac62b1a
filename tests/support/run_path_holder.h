#pragma once

#include <string>

namespace kicklet {

// Lives in a shared library whose run path names a folder nothing else searches; opens the
// probe library from there through SharedLibrary and gives the value of its function, or the
// failure's text.
__attribute__((visibility("default"))) std::string valueFromRunPathProbe();

}  // namespace kicklet
