#pragma once

// The command dialog's "Nâng cao" fields as text, apart from their widgets (no GTK).

#include <optional>
#include <string>

#include "kicklet_file/command_options.h"

namespace kicklet {

// What the fields hold: "env" one NAME=value per line, "ask" one VAR | label | default per
// line.
struct CommandOptionsFields {
  std::string description;
  std::string cwd;
  std::string shell;
  std::string env;
  std::string ask;
  bool operator==(const CommandOptionsFields&) const = default;
};

CommandOptionsFields optionsFields(const CommandOptions& options);

// The options the fields say, or a message per field that cannot be read. Empty fields set
// nothing; names and folders are trimmed, values kept as typed.
struct ReadOptionsFields {
  std::optional<CommandOptions> options;
  std::optional<std::string> shellProblem;
  std::optional<std::string> envProblem;
  std::optional<std::string> askProblem;
};
ReadOptionsFields readOptionsFields(const CommandOptionsFields& fields);

}  // namespace kicklet
