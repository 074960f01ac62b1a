#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace kicklet {

// One remembered launch file as the page holds it.
struct HistoryEntry {
  std::optional<std::string> iconPath;
  std::string name;
  std::string path;  // absolute, normalised; the key
  bool operator==(const HistoryEntry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const HistoryEntry& entry);

}  // namespace kicklet
