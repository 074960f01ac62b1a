#pragma once

#include <ostream>
#include <string>

namespace kicklet {

// One command of a launch file: its display name and its command line.
struct LaunchEntry {
  std::string name;
  std::string command;
  bool operator==(const LaunchEntry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const LaunchEntry& entry);

}  // namespace kicklet
