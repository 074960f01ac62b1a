#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kicklet_file/command_options.h"

namespace kicklet {

// One command of a launch file: its display name, its command line and its optional keys.
struct LaunchEntry {
  std::string name;
  std::string command;
  CommandOptions options;
  bool operator==(const LaunchEntry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const LaunchEntry& entry);

// A launch entry as a menu, question or dialog saw it when it opened. Indexes shift when
// another program edits the file, so an action finds its entry again by what it was.
struct CommandRef {
  std::string file;  // the open path of the launch file it belongs to
  LaunchEntry entry;
  // Entries equal to it (name and command line) when it was taken, itself included, and its
  // place among them counted from 0: identical entries are told apart by their order.
  std::size_t equals = 1;
  std::size_t occurrence = 0;
  bool operator==(const CommandRef&) const = default;
};
std::ostream& operator<<(std::ostream& os, const CommandRef& ref);

// The reference to the entry at `index` of `entries`; `index` must be inside.
CommandRef commandRef(const std::string& file, const std::vector<LaunchEntry>& entries,
                      std::size_t index);

// Where the entry `ref` names is in `entries` now: the one equal entry, or among as many equal
// entries as there were, the one in the same place. None when it is gone, or when entries
// equal to it were added or removed, which leaves it ambiguous.
std::optional<std::size_t> locateCommand(const std::vector<LaunchEntry>& entries,
                                         const CommandRef& ref);

}  // namespace kicklet
