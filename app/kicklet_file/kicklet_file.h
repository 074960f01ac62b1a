#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kicklet_file/launch_entry.h"

namespace kicklet {

// The immutable model of one opened launch file. Changes write the file and return a new
// model parsed from the written text. All operations block (run them off the UI thread).
class KickletFile {
 public:
  using Json = nlohmann::ordered_json;

  // Reads and parses the file. Throws FileSystemError (missing, unreadable, not UTF-8) or
  // FormatError.
  static KickletFile read(const std::string& file);

  KickletFile addCommand(const std::string& name, const std::string& command) const;
  // Throws RangeError for an index outside the list, before anything is written.
  KickletFile editCommand(std::size_t index, const std::string& name,
                          const std::string& command) const;
  KickletFile deleteCommand(std::size_t index) const;

  const std::string& file() const { return file_; }
  const std::string& text() const { return text_; }
  const Json& document() const { return document_; }
  const Json& launchList() const { return launchList_; }
  const std::string& name() const { return name_; }
  const std::vector<LaunchEntry>& entries() const { return entries_; }

 private:
  friend struct KickletFilePrivate;

  KickletFile() = default;
  // Throws FormatError with the messages the page relies on.
  static KickletFile _parse(const std::string& file, const std::string& text);
  // Writes the document with the new launch list through a temporary ".kxl-" folder beside
  // the real file, refusing when the file changed on disk. Throws ChangedOnDiskError.
  KickletFile _save(const Json& newLaunchList) const;

  std::string file_;
  std::string text_;
  Json document_;
  Json launchList_;
  std::string name_;
  std::vector<LaunchEntry> entries_;
};

// Encodes a JSON value as launch files are written: two-space indent, one final line feed,
// integers with all their digits. Throws FormatError for text that is not UTF-8.
std::string encodeLaunchDocument(const nlohmann::ordered_json& document);

// The 48x48 PNG project icon beside a launch file ("icon.png", "doc/icon.png",
// "res/icon.png"), judged by its first 24 bytes only. Blocks.
std::optional<std::string> findProjectIcon(const std::string& launchFile);

}  // namespace kicklet
