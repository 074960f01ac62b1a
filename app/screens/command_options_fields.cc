#include "screens/command_options_fields.h"

#include <sstream>
#include <vector>

#include "support/utf8.h"

namespace kicklet {
namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!isBlank(line)) out.push_back(line);
  }
  return out;
}

}  // namespace

CommandOptionsFields optionsFields(const CommandOptions& options) {
  CommandOptionsFields fields;
  fields.description = options.description.value_or("");
  fields.cwd = options.cwd.value_or("");
  fields.shell = options.shell.value_or("");
  for (const auto& [name, value] : options.env) {
    fields.env += name;
    fields.env += '=';
    fields.env += value;
    fields.env += '\n';
  }
  for (const CommandQuestion& q : options.ask) {
    fields.ask += q.var;
    if (!q.label.empty() || !q.defaultValue.empty()) fields.ask += " | " + q.label;
    if (!q.defaultValue.empty()) fields.ask += " | " + q.defaultValue;
    fields.ask += "\n";
  }
  if (!fields.env.empty()) fields.env.pop_back();
  if (!fields.ask.empty()) fields.ask.pop_back();
  return fields;
}

ReadOptionsFields readOptionsFields(const CommandOptionsFields& fields) {
  ReadOptionsFields read;
  CommandOptions options;
  const std::string description = trimWhiteSpace(fields.description);
  if (!description.empty()) options.description = description;
  const std::string cwd = trimWhiteSpace(fields.cwd);
  if (!cwd.empty()) options.cwd = cwd;
  const std::string shell = trimWhiteSpace(fields.shell);
  if (!shell.empty()) {
    bool known = shell.starts_with("/") && shell.size() > 1;
    for (const char* name : kKnownShells) known = known || shell == name;
    if (known) {
      options.shell = shell;
    } else {
      read.shellProblem = "Chọn bash, zsh, fish hoặc nhập một đường dẫn tuyệt đối.";
    }
  }
  for (const std::string& line : lines(fields.env)) {
    const auto equals = line.find('=');
    const std::string name =
        equals == std::string::npos ? "" : trimWhiteSpace(line.substr(0, equals));
    if (name.empty()) {
      read.envProblem = "Mỗi dòng cần dạng TÊN=giá trị.";
      break;
    }
    options.env.emplace_back(name, line.substr(equals + 1));
  }
  for (const std::string& line : lines(fields.ask)) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (parts.size() < 2) {
      const auto bar = line.find('|', start);
      if (bar == std::string::npos) break;
      parts.push_back(line.substr(start, bar - start));
      start = bar + 1;
    }
    parts.push_back(line.substr(start));
    CommandQuestion question{.var = trimWhiteSpace(parts[0])};
    if (parts.size() > 1) question.label = trimWhiteSpace(parts[1]);
    if (parts.size() > 2) question.defaultValue = trimWhiteSpace(parts[2]);
    bool repeated = false;
    for (const CommandQuestion& earlier : options.ask)
      repeated = repeated || earlier.var == question.var;
    if (!isShellVariableName(question.var) || repeated) {
      read.askProblem = "Mỗi dòng cần dạng BIẾN | nhãn | mặc định, mỗi biến một lần (chữ, số, _).";
      break;
    }
    options.ask.push_back(std::move(question));
  }
  if (!read.shellProblem && !read.envProblem && !read.askProblem) read.options = std::move(options);
  return read;
}

}  // namespace kicklet
