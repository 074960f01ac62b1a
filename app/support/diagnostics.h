#pragma once

#include <exception>
#include <string_view>

namespace kicklet {

// Writes one diagnostic line to standard output: prefix, then the text ("Could not ...: " + error).
// Never shown in the window. Safe from any thread.
void writeDiagnostic(std::string_view prefix, std::string_view text);

// The readable text of the exception in flight or given.
std::string describe(const std::exception_ptr& error);

}  // namespace kicklet
