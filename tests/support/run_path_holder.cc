#include "run_path_holder.h"

#include <stdexcept>

#include "support/shared_library.h"

namespace kicklet {

std::string valueFromRunPathProbe() {
  try {
    const SharedLibrary probe("libkicklet_run_path_probe.so", "the probe",
                              failAs<std::runtime_error>);
    int (*value)() = nullptr;
    probe.bind("kickletRunPathProbe", value);
    return std::to_string(value());
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

}  // namespace kicklet
