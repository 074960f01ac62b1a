/*
 * Reads and writes the optional keys of one launch-list element in an order-keeping JSON object.
 * parseCommandOptions judges each key on its own: a good value is kept, and a wrong one adds a
 * single message to problems, so one bad key never blocks the others. A null counts as absent.
 * writeCommandOptions first parses what the element holds now. For each option it then sets the
 * key, removes it, or leaves a wrongly typed value untouched when the option is unset.
 */
#include "kicklet_file/command_options.h"

#include <nlohmann/json.hpp>

#include "support/utf8.h"

namespace kicklet {
namespace {

using Json = nlohmann::ordered_json;

// The pointer aims into element, so callers use it before element is changed again.
const Json* member(const Json& element, const char* key) {
  const auto it = element.find(key);
  // A null counts as absent: nothing set.
  if (it == element.end() || it->is_null()) return nullptr;
  return &*it;
}

// Any absolute path other than "/" alone passes without a check that it exists. Otherwise the name
// must equal an entry of kKnownShells exactly, so "sh" or "Bash" fail.
bool isKnownShell(const std::string& shell) {
  if (shell.starts_with("/")) return shell.size() > 1;
  for (const char* known : kKnownShells) {
    if (shell == known) return true;
  }
  return false;
}

// An empty name, or one holding '=' or NUL, could not form a NAME=value environment entry.
bool isEnvName(const std::string& name) {
  return !name.empty() && name.find('=') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Stops at the first bad item and returns none, so one bad question leaves options.ask empty and
// adds exactly one problem.
std::optional<std::vector<CommandQuestion>> parseQuestions(const Json& list,
                                                           std::vector<std::string>& problems) {
  if (!list.is_array()) {
    problems.emplace_back("\"ask\" phải là một danh sách câu hỏi.");
    return std::nullopt;
  }
  std::vector<CommandQuestion> questions;
  for (const Json& item : list) {
    const Json* var = item.is_object() ? member(item, "var") : nullptr;
    // A non-object item also lands here, since var is then null.
    if (var == nullptr || !var->is_string() || !isShellVariableName(var->get<std::string>())) {
      problems.emplace_back("Mỗi câu hỏi trong \"ask\" cần \"var\" là tên biến (chữ, số, dấu _).");
      return std::nullopt;
    }
    CommandQuestion question{.var = var->get<std::string>()};
    const Json* label = member(item, "label");
    const Json* fallback = member(item, "default");
    if ((label != nullptr && !label->is_string()) ||
        (fallback != nullptr && !fallback->is_string())) {
      problems.emplace_back("\"label\" và \"default\" của câu hỏi " + question.var +
                            " phải là văn bản.");
      return std::nullopt;
    }
    if (label != nullptr) question.label = label->get<std::string>();
    if (fallback != nullptr) question.defaultValue = fallback->get<std::string>();
    // Duplicates are judged by var alone. For example, [{"var":"A"},{"var":"A","label":"x"}] is
    // rejected as a whole.
    for (const CommandQuestion& earlier : questions) {
      if (earlier.var == question.var) {
        problems.emplace_back("Câu hỏi " + question.var + " có hai lần trong \"ask\".");
        return std::nullopt;
      }
    }
    questions.push_back(std::move(question));
  }
  return questions;
}

// Assigning to an existing key keeps its place in the ordered object, while a new key is appended.
// An unset value removes the key only when wasValid is true.
void setOrErase(Json& element, const char* key, const std::optional<Json>& value, bool wasValid) {
  if (value) {
    element[key] = *value;
  } else if (wasValid) {
    element.erase(key);
  }
}

}  // namespace

// ASCII letters, digits and underscore only, and no leading digit: "_1" passes, while "1a", "a-b"
// and "" fail.
bool isShellVariableName(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Strings go through Json dump, so they print quoted and escaped.
std::ostream& operator<<(std::ostream& os, const CommandOptions& options) {
  os << "CommandOptions{";
  if (options.cwd) os << "cwd: " << Json(*options.cwd).dump() << ", ";
  for (const auto& [name, value] : options.env)
    os << "env " << name << "=" << Json(value).dump() << ", ";
  if (options.shell) os << "shell: " << Json(*options.shell).dump() << ", ";
  for (const CommandQuestion& q : options.ask)
    os << "ask " << q.var << " " << Json(q.label).dump() << " " << Json(q.defaultValue).dump()
       << ", ";
  if (options.description) os << "description: " << Json(*options.description).dump() << ", ";
  if (options.background) os << "background, ";
  for (const std::string& problem : options.problems) os << "problem: " << problem << ", ";
  return os << "}";
}

// An element that is not an object yields empty options and no problems.
CommandOptions parseCommandOptions(const Json& element) {
  CommandOptions options;
  if (!element.is_object()) return options;
  auto& problems = options.problems;
  if (const Json* cwd = member(element, "cwd")) {
    // A blank cwd counts as a problem, not as absence.
    if (cwd->is_string() && !isBlank(cwd->get_ref<const std::string&>())) {
      options.cwd = cwd->get<std::string>();
    } else {
      problems.emplace_back("\"cwd\" phải là đường dẫn của một thư mục.");
    }
  }
  if (const Json* env = member(element, "env")) {
    // Pairs are gathered apart, so one bad name or value rejects the whole env and none of it is
    // kept.
    bool valid = env->is_object();
    std::vector<std::pair<std::string, std::string>> pairs;
    if (valid) {
      for (auto it = env->begin(); it != env->end(); ++it) {
        if (!isEnvName(it.key()) || !it.value().is_string() ||
            it.value().get_ref<const std::string&>().find('\0') != std::string::npos) {
          valid = false;
          break;
        }
        pairs.emplace_back(it.key(), it.value().get<std::string>());
      }
    }
    if (valid) {
      options.env = std::move(pairs);
    } else {
      problems.emplace_back("\"env\" phải là một đối tượng tên biến → văn bản.");
    }
  }
  if (const Json* shell = member(element, "shell")) {
    if (shell->is_string() && isKnownShell(shell->get_ref<const std::string&>())) {
      options.shell = shell->get<std::string>();
    } else {
      problems.emplace_back(
          "\"shell\" phải là \"bash\", \"zsh\", \"fish\" hoặc một đường dẫn tuyệt đối.");
    }
  }
  if (const Json* ask = member(element, "ask")) {
    if (auto questions = parseQuestions(*ask, problems)) options.ask = std::move(*questions);
  }
  if (const Json* description = member(element, "description")) {
    if (description->is_string()) {
      options.description = description->get<std::string>();
    } else {
      problems.emplace_back("\"description\" phải là văn bản.");
    }
  }
  // Unlike the other keys, a non-boolean background records no problem; it simply reads as false.
  if (const Json* background = member(element, "background"))
    options.background = background->is_boolean() && background->get<bool>();
  return options;
}

void writeCommandOptions(Json& element, const CommandOptions& options) {
  // What the element holds now decides whether an unset option may remove its key.
  const CommandOptions before = parseCommandOptions(element);
  const auto present = [&](const char* key) { return member(element, key) != nullptr; };
  const auto valid = [&](const char* key, bool parsed) { return !present(key) || parsed; };

  // The keys are handled in this order, so new keys are appended as description, cwd, env, shell,
  // background, ask.
  std::optional<Json> description;
  if (options.description) description = *options.description;
  setOrErase(element, "description", description,
             valid("description", before.description.has_value()));

  std::optional<Json> cwd;
  if (options.cwd) cwd = *options.cwd;
  setOrErase(element, "cwd", cwd, valid("cwd", before.cwd.has_value()));

  std::optional<Json> env;
  if (!options.env.empty()) {
    env = Json::object();
    for (const auto& [name, value] : options.env) (*env)[name] = value;
  }
  // An empty object is valid and means nothing set.
  const Json* oldEnv = member(element, "env");
  // Removal is allowed when env is absent, parsed non-empty, or an empty object. For example,
  // "env": {} is erased, but "env": "x" stays.
  setOrErase(element, "env", env,
             !present("env") || !before.env.empty() || (oldEnv->is_object() && oldEnv->empty()));

  std::optional<Json> shell;
  if (options.shell) shell = *options.shell;
  setOrErase(element, "shell", shell, valid("shell", before.shell.has_value()));

  std::optional<Json> ask;
  if (!options.ask.empty()) {
    ask = Json::array();
    for (const CommandQuestion& q : options.ask) {
      Json item = Json::object();
      item["var"] = q.var;
      // An empty label or default is written as no key, which parsing reads back as the same empty
      // text.
      if (!q.label.empty()) item["label"] = q.label;
      if (!q.defaultValue.empty()) item["default"] = q.defaultValue;
      ask->push_back(std::move(item));
    }
  }
  // Off takes the key away only when it held a true or false.
  const Json* background = member(element, "background");
  if (options.background) {
    element["background"] = true;
  } else if (background != nullptr && background->is_boolean()) {
    element.erase("background");
  }

  const Json* oldAsk = member(element, "ask");
  // The same rule as env: "ask": [] may be removed, while a list that failed to parse stays as
  // written.
  setOrErase(element, "ask", ask,
             !present("ask") || !before.ask.empty() || (oldAsk->is_array() && oldAsk->empty()));
}

}  // namespace kicklet
