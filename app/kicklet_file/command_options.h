#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kicklet {

// One question asked before a command runs; the answer reaches the command only as the
// environment variable `var`, never as text of the command line.
struct CommandQuestion {
  std::string var;
  std::string label;         // empty: the variable's name is the label
  std::string defaultValue;  // the answer offered when none is remembered
  bool operator==(const CommandQuestion&) const = default;
};

// The optional keys of one launch entry beyond its name and command line. Each is written only
// when set, so a file that uses none of them reads and writes exactly as before.
struct CommandOptions {
  std::optional<std::string> cwd;  // relative to the launch file's folder, or absolute
  std::vector<std::pair<std::string, std::string>> env;  // in file order
  std::optional<std::string> shell;  // "bash", "zsh", "fish" or an absolute path
  std::vector<CommandQuestion> ask;
  std::optional<std::string> description;
  // "background": true — a click starts it straight in the runs panel, without the dialog.
  // Only the value true counts; any other value is left as written.
  bool background = false;
  // Why keys of the wrong type were left unused, one reason per key: the file still opens,
  // the row shows the reasons and a run refuses with them.
  std::vector<std::string> problems;

  bool empty() const {
    return !cwd && env.empty() && !shell && ask.empty() && !description && !background &&
           problems.empty();
  }
  bool operator==(const CommandOptions&) const = default;
};
std::ostream& operator<<(std::ostream& os, const CommandOptions& options);

// The shells a command may name without a path; looked up on PATH when it runs.
inline constexpr const char* kKnownShells[] = {"bash", "zsh", "fish"};

// Whether `name` can be a variable the shell reads as $name.
bool isShellVariableName(const std::string& name);

// The options of one element of the launch list. Never throws for a key of the wrong type:
// the key is left unused and its reason is kept in `problems`.
CommandOptions parseCommandOptions(const nlohmann::ordered_json& element);

// Sets `options` into `element`: a key already there keeps its place, a new one goes last, an
// unset one is removed. A key that `element` holds with the wrong type stays as the user wrote
// it when the option is unset, so saving a dialog never drops what it could not show.
void writeCommandOptions(nlohmann::ordered_json& element, const CommandOptions& options);

}  // namespace kicklet
