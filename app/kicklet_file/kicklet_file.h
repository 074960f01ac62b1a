#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kicklet_file/launch_entry.h"

namespace kicklet {

// The immutable model of one opened launch file. Changes write the file and return a new
// model of the written document. All operations block (run them off the UI thread).
class KickletFile {
 public:
  using Json = nlohmann::ordered_json;

  // Reads and parses the file. Throws FileSystemError (missing, unreadable, not UTF-8) or
  // FormatError.
  static KickletFile read(const std::string& file);

  KickletFile addCommand(const std::string& name, const std::string& command,
                         const CommandOptions& options = {}) const;
  // Appends every entry in one rewrite; an empty list writes nothing.
  KickletFile addCommands(const std::vector<LaunchEntry>& added) const;
  // Throws RangeError for an index outside the list, before anything is written.
  KickletFile editCommand(std::size_t index, const std::string& name,
                          const std::string& command) const;
  // Also sets the optional keys (writeCommandOptions).
  KickletFile editCommand(std::size_t index, const std::string& name, const std::string& command,
                          const CommandOptions& options) const;
  KickletFile deleteCommand(std::size_t index) const;
  // Moves the element at `index` to `to`, the others keeping their order. RangeError for
  // either index outside the list.
  KickletFile moveCommand(std::size_t index, std::size_t to) const;
  // Inserts a copy of the element at `index` right after it, named "<name> (bản sao)".
  KickletFile duplicateCommand(std::size_t index) const;

  const std::string& file() const;
  const std::string& text() const;
  const Json& document() const;
  const Json& launchList() const;
  const std::string& name() const;
  const std::vector<LaunchEntry>& entries() const;

 private:
  friend struct KickletFilePrivate;

  // Shared between copies, so handing a model of a large file to a worker and back costs
  // nothing; it never changes once built. Its JSON stays out of this header, which the page
  // and the screens include.
  struct State;

  explicit KickletFile(std::shared_ptr<const State> state) : _state(std::move(state)) {}
  // Throws FormatError with the messages the page relies on.
  static KickletFile _parse(const std::string& file, std::string text);
  // The model of `document`, whose text is `text`; throws FormatError.
  static KickletFile _fromDocument(const std::string& file, std::string text, Json document);
  // Writes the document with the new launch list through a temporary ".kxl-" folder beside
  // the real file, refusing when the file changed on disk. Throws ChangedOnDiskError.
  KickletFile _save(Json newLaunchList) const;

  void _checkIndex(std::size_t index) const;

  std::shared_ptr<const State> _state;
};

// Encodes a JSON value as launch files are written: two-space indent, one final line feed,
// integers with all their digits. Throws FormatError for text that is not UTF-8. `expectedSize`
// is room made for the text at once.
std::string encodeLaunchDocument(const nlohmann::ordered_json& document,
                                 std::size_t expectedSize = 0);

// The 48x48 PNG project icon beside a launch file ("icon.png", "doc/icon.png",
// "res/icon.png"), judged by its first 24 bytes only. Blocks.
std::optional<std::string> findProjectIcon(const std::string& launchFile);

}  // namespace kicklet
