#include "project_tasks/project_tasks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <toml.hpp>

#include "support/json.h"
#include "support/utf8.h"

namespace kicklet {
namespace {

using Json = nlohmann::ordered_json;

// The tasks of one source, in the order found: (task name, command).
using Tasks = std::vector<std::pair<std::string, std::string>>;

struct CloseFd {
  void operator()(const int* fd) const {
    close(*fd);
    delete fd;
  }
};

// The bytes of `name` inside `dir` when it is a regular file of at most `limit` bytes. A
// symbolic link is not followed (a project's link could lead anywhere), nor a FIFO or device
// opened in a way that could block.
std::optional<std::string> readBounded(int dir, const char* name, std::size_t limit) {
  const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const std::unique_ptr<const int, CloseFd> owner(new int(fd));
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > limit)
    return std::nullopt;
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    // The file grew while it was read.
    if (bytes.size() > limit) return std::nullopt;
  }
  if (!isValidUtf8(bytes)) return std::nullopt;
  return bytes;
}

bool isTaskName(const std::string& name) {
  return !name.empty() && name.find_first_of("\n\r\t\0", 0, 4) == std::string::npos;
}

// Quotes a name for the shell only when it needs it: task names come from the project's files.
std::string shellWord(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("-_.:/+=@,").find(c) != std::string_view::npos;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// --- package.json and composer.json: their "scripts" object -------------------------------

std::vector<std::string> scriptNames(const std::string& text) {
  std::vector<std::string> names;
  try {
    const Json document = readJson(text);
    const auto scripts = document.is_object() ? document.find("scripts") : document.end();
    if (scripts == document.end() || !scripts->is_object()) return names;
    for (auto it = scripts->begin(); it != scripts->end(); ++it) {
      const bool runnable = it.value().is_string() || it.value().is_array();
      if (runnable && isTaskName(it.key())) names.push_back(it.key());
    }
  } catch (const FormatError&) {
  }
  return names;
}

std::string packageRunner(const std::function<bool(const char*)>& exists) {
  const std::pair<const char*, const char*> locks[] = {
      {"package-lock.json", "npm"}, {"npm-shrinkwrap.json", "npm"}, {"yarn.lock", "yarn"},
      {"pnpm-lock.yaml", "pnpm"},   {"bun.lockb", "bun"},           {"bun.lock", "bun"},
  };
  for (const auto& [lock, runner] : locks) {
    if (exists(lock)) return runner;
  }
  return "npm";
}

// --- Makefile: explicit targets, read line by line, never run --------------------------------

// The logical lines of a make file: continuation lines joined, comments cut. Recipe lines
// (starting with a tab) are kept with their tab so that they can be told apart.
std::vector<std::string> makeLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  std::string joined;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.back() == '\\') {
      line.pop_back();
      joined += line + " ";
      continue;
    }
    joined += line;
    if (!joined.starts_with("\t")) {
      const auto hash = joined.find('#');
      if (hash != std::string::npos) joined.resize(hash);
    }
    lines.push_back(std::move(joined));
    joined.clear();
  }
  if (!joined.empty()) lines.push_back(joined);
  return lines;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

Tasks makeTargets(const std::string& text) {
  std::vector<std::string> phony;
  std::vector<std::string> others;
  bool inDefine = false;
  for (const std::string& line : makeLines(text)) {
    if (line.starts_with("\t")) continue;
    const std::vector<std::string> lineWords = words(line);
    if (lineWords.empty()) continue;
    if (inDefine) {
      if (lineWords[0] == "endef") inDefine = false;
      continue;
    }
    if (lineWords[0] == "define") {
      inDefine = true;
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // A variable assignment whose value holds a colon: "A = b:c", "A := b", "A ::= b".
    const auto equals = line.find('=');
    if (equals != std::string::npos && equals < colon) continue;
    if (line.compare(colon, 2, ":=") == 0 || line.compare(colon, 3, "::=") == 0) continue;
    const std::string head = line.substr(0, colon);
    if (head.find_first_of("$%()") != std::string::npos) continue;
    const std::vector<std::string> targets = words(head);
    if (targets.size() == 1 && targets[0] == ".PHONY") {
      const auto rest = words(line.substr(colon + 1));
      phony.insert(phony.end(), rest.begin(), rest.end());
      continue;
    }
    for (const std::string& target : targets) {
      // Special and dot targets (.DEFAULT, .o.c suffix rules) are not tasks.
      if (target.starts_with(".") || target.find_first_of("*?[]\\") != std::string::npos) continue;
      others.push_back(target);
    }
  }
  Tasks tasks;
  std::set<std::string> seen;
  const std::set<std::string> defined(others.begin(), others.end());
  for (const std::string& name : phony) {
    if (defined.count(name) != 0 && seen.insert(name).second) tasks.emplace_back(name, "");
  }
  for (const std::string& name : others) {
    if (seen.insert(name).second) tasks.emplace_back(name, "");
  }
  return tasks;
}

// --- justfile: recipes at the start of a line --------------------------------------------------

Tasks justRecipes(const std::string& text) {
  Tasks tasks;
  std::istringstream in(text);
  bool privateNext = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ' ' || line[0] == '\t' || line[0] == '#') continue;
    if (line.starts_with("[")) {
      if (line.find("private") != std::string::npos) privateNext = true;
      continue;
    }
    const bool hidden = std::exchange(privateNext, false);
    std::size_t at = line[0] == '@' ? 1 : 0;
    std::size_t end = at;
    while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) ||
                                 line[end] == '_' || line[end] == '-'))
      ++end;
    if (end == at) continue;
    const std::string name = line.substr(at, end - at);
    static const std::set<std::string> keywords = {"set", "alias", "export", "import",
                                                   "mod", "if",    "else",   "unexport"};
    if (keywords.count(name) != 0 && end < line.size() && line[end] == ' ') continue;
    // The recipe's colon, after any parameters; ":=" is an assignment.
    const auto colon = line.find(':', end);
    if (colon == std::string::npos || line.compare(colon, 2, ":=") == 0) continue;
    const std::string between = line.substr(end, colon - end);
    if (between.find('=') != std::string::npos &&
        between.find_first_of("\"'") == std::string::npos && words(between).empty())
      continue;
    if (hidden || name.starts_with("_")) continue;
    tasks.emplace_back(name, "");
  }
  return tasks;
}

// --- TOML ----------------------------------------------------------------------------------

using Toml = toml::basic_value<toml::discard_comments, std::map, std::vector>;

// The TOML reader recurses once per level of nesting; a deeper text than any project needs is
// refused before it is parsed.
bool shallowEnough(const std::string& text) {
  constexpr int kMaxDepth = 64;
  int depth = 0;
  char quote = 0;
  bool comment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (comment) {
      comment = c != '\n';
    } else if (quote != 0) {
      if (c == '\\' && quote == '"') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#') {
      comment = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::optional<Toml> readToml(const std::string& text, const std::string& name) {
  if (!shallowEnough(text)) return std::nullopt;
  try {
    std::istringstream in(text);
    return toml::parse<toml::discard_comments, std::map, std::vector>(in, name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

const Toml* tomlAt(const Toml& root, std::initializer_list<const char*> path) {
  const Toml* at = &root;
  for (const char* key : path) {
    if (!at->is_table()) return nullptr;
    const auto& table = at->as_table();
    const auto it = table.find(key);
    if (it == table.end()) return nullptr;
    at = &it->second;
  }
  return at;
}

std::vector<std::string> tomlKeys(const Toml& root, std::initializer_list<const char*> path) {
  std::vector<std::string> keys;
  const Toml* table = tomlAt(root, path);
  if (table == nullptr || !table->is_table()) return keys;
  for (const auto& [key, value] : table->as_table()) {
    if (isTaskName(key)) keys.push_back(key);
  }
  return keys;
}

Tasks cargoTasks(const std::string& text) {
  const auto root = readToml(text, "Cargo.toml");
  if (!root) return {};
  const bool package = tomlAt(*root, {"package"}) != nullptr;
  if (!package && tomlAt(*root, {"workspace"}) == nullptr) return {};
  Tasks tasks = {{"build", "cargo build"}, {"test", "cargo test"}};
  if (package) tasks.emplace_back("run", "cargo run");
  tasks.emplace_back("clippy", "cargo clippy");
  return tasks;
}

Tasks pyprojectTasks(const std::string& text) {
  const auto root = readToml(text, "pyproject.toml");
  if (!root) return {};
  Tasks tasks;
  if (tomlAt(*root, {"tool", "pytest"}) != nullptr) tasks.emplace_back("pytest", "pytest");
  for (const std::string& key : tomlKeys(*root, {"tool", "poetry", "scripts"}))
    tasks.emplace_back("poetry: " + key, "poetry run " + shellWord(key));
  for (const std::string& key : tomlKeys(*root, {"tool", "pdm", "scripts"})) {
    if (!key.starts_with("_")) tasks.emplace_back("pdm: " + key, "pdm run " + shellWord(key));
  }
  for (const std::string& key : tomlKeys(*root, {"tool", "hatch", "envs", "default", "scripts"}))
    tasks.emplace_back("hatch: " + key, "hatch run " + shellWord(key));
  return tasks;
}

// --- YAML ----------------------------------------------------------------------------------

std::optional<YAML::Node> readYaml(const std::string& text) {
  try {
    YAML::Node node = YAML::Load(text);
    if (!node.IsMap()) return std::nullopt;
    return node;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Tasks taskfileTasks(const std::string& text) {
  Tasks tasks;
  const auto root = readYaml(text);
  if (!root) return tasks;
  try {
    const YAML::Node list = (*root)["tasks"];
    if (!list.IsMap()) return tasks;
    for (const auto& item : list) {
      const std::string name = item.first.as<std::string>();
      const YAML::Node body = item.second;
      if (body.IsMap() && body["internal"] && body["internal"].IsScalar() &&
          body["internal"].as<std::string>() == "true")
        continue;
      if (isTaskName(name)) tasks.emplace_back("task: " + name, "task " + shellWord(name));
    }
  } catch (const std::exception&) {
    return {};
  }
  return tasks;
}

Tasks composeTasks(const std::string& text) {
  const auto root = readYaml(text);
  try {
    if (!root || !(*root)["services"]) return {};
  } catch (const std::exception&) {
    return {};
  }
  return {{"compose: up", "docker compose up"},
          {"compose: down", "docker compose down"},
          {"compose: logs", "docker compose logs -f"}};
}

// --- CMakePresets.json -------------------------------------------------------------------

Tasks cmakePresets(const std::string& text) {
  Tasks tasks;
  try {
    const Json document = readJson(text);
    if (!document.is_object()) return tasks;
    const std::pair<const char*, const char*> kinds[] = {
        {"configurePresets", "cmake --preset "},
        {"buildPresets", "cmake --build --preset "},
        {"testPresets", "ctest --preset "}};
    for (const auto& [kind, command] : kinds) {
      const auto list = document.find(kind);
      if (list == document.end() || !list->is_array()) continue;
      const std::string label = std::string(kind).substr(0, std::string(kind).size() - 7);
      for (const Json& preset : *list) {
        if (!preset.is_object()) continue;
        const auto name = preset.find("name");
        const auto hidden = preset.find("hidden");
        if (name == preset.end() || !name->is_string()) continue;
        if (hidden != preset.end() && hidden->is_boolean() && hidden->get<bool>()) continue;
        const std::string presetName = name->get<std::string>();
        if (!isTaskName(presetName)) continue;
        std::string taskName = "cmake " + label;
        taskName += ": ";
        taskName += presetName;
        tasks.emplace_back(std::move(taskName), command + shellWord(presetName));
      }
    }
  } catch (const FormatError&) {
  }
  return tasks;
}

struct Folder {
  int fd;
  std::string relative;  // "" for the project's own folder
  std::function<bool(const char*)> exists;
  std::size_t limit;
  std::optional<std::string> read(const char* name) const { return readBounded(fd, name, limit); }
};

void scanFolder(const Folder& folder, std::vector<FoundTask>& found) {
  const auto add = [&](const char* file, const Tasks& tasks) {
    for (const auto& [name, command] : tasks) {
      FoundTask task{name, command, std::nullopt, file};
      if (!folder.relative.empty()) {
        task.name += " (" + folder.relative + ")";
        task.cwd = folder.relative;
        task.source = folder.relative + "/" + file;
      }
      found.push_back(std::move(task));
    }
  };
  const auto prefixed = [](const std::vector<std::string>& names, const std::string& label,
                           const std::string& command) {
    Tasks tasks;
    for (const std::string& name : names)
      tasks.emplace_back(label + name, command + shellWord(name));
    return tasks;
  };

  if (const auto text = folder.read("package.json")) {
    const std::string runner = packageRunner(folder.exists);
    add("package.json", prefixed(scriptNames(*text), runner + ": ", runner + " run "));
  }
  for (const char* name : {"GNUmakefile", "makefile", "Makefile"}) {
    // make itself reads the first of these that exists, and only that one.
    if (!folder.exists(name)) continue;
    if (const auto text = folder.read(name)) {
      Tasks tasks;
      for (const auto& [target, unused] : makeTargets(*text))
        tasks.emplace_back("make: " + target, "make " + shellWord(target));
      add(name, tasks);
    }
    break;
  }
  for (const char* name : {"justfile", "Justfile", ".justfile"}) {
    if (!folder.exists(name)) continue;
    if (const auto text = folder.read(name)) {
      Tasks tasks;
      for (const auto& [recipe, unused] : justRecipes(*text))
        tasks.emplace_back("just: " + recipe, "just " + shellWord(recipe));
      add(name, tasks);
    }
    break;
  }
  if (const auto text = folder.read("Cargo.toml")) {
    Tasks tasks = cargoTasks(*text);
    for (auto& [name, command] : tasks) name.insert(0, "cargo: ");
    add("Cargo.toml", tasks);
  }
  if (const auto text = folder.read("CMakePresets.json"))
    add("CMakePresets.json", cmakePresets(*text));
  if (folder.read("meson.build")) {
    add("meson.build", {{"meson: setup", "meson setup builddir"},
                        {"meson: compile", "meson compile -C builddir"},
                        {"meson: test", "meson test -C builddir"}});
  }
  if (const auto text = folder.read("pyproject.toml")) add("pyproject.toml", pyprojectTasks(*text));
  if (const auto text = folder.read("composer.json")) {
    std::vector<std::string> names;
    for (const std::string& name : scriptNames(*text)) {
      // Event hooks run around other commands, not on their own.
      if (!name.starts_with("pre-") && !name.starts_with("post-")) names.push_back(name);
    }
    add("composer.json", prefixed(names, "composer: ", "composer run-script "));
  }
  for (const char* name : {"Taskfile.yml", "Taskfile.yaml", "taskfile.yml", "taskfile.yaml"}) {
    if (!folder.exists(name)) continue;
    if (const auto text = folder.read(name)) add(name, taskfileTasks(*text));
    break;
  }
  for (const char* name :
       {"compose.yaml", "compose.yml", "docker-compose.yaml", "docker-compose.yml"}) {
    if (!folder.exists(name)) continue;
    if (const auto text = folder.read(name)) add(name, composeTasks(*text));
    break;
  }
}

struct CloseDir {
  void operator()(DIR* dir) const { closedir(dir); }
};

void scanWithin(int fd, const std::string& relative, const ScanLimits& limits,
                std::vector<FoundTask>& found) {
  const auto exists = [fd](const char* name) {
    struct stat info {};
    return fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
  };
  scanFolder({fd, relative, exists, limits.maxFileBytes}, found);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const FoundTask& task) {
  os << "FoundTask{" << Json(task.name).dump() << ", " << Json(task.command).dump();
  if (task.cwd) os << ", cwd " << Json(*task.cwd).dump();
  return os << ", from " << task.source << "}";
}

std::vector<FoundTask> discoverProjectTasks(const std::string& folder, const ScanLimits& limits) {
  std::vector<FoundTask> found;
  const int root = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return found;
  const std::unique_ptr<const int, CloseFd> rootOwner(new int(root));
  scanWithin(root, "", limits, found);

  // One level down, by name, without following links: a link could lead out of the project
  // or back into it.
  const int listFd = dup(root);
  if (listFd < 0) return found;
  std::unique_ptr<DIR, CloseDir> listing(fdopendir(listFd));
  if (!listing) {
    close(listFd);
    return found;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string name = entry->d_name;
    if (name.starts_with(".") || name == "node_modules") continue;
    names.push_back(name);
  }
  listing.reset();
  std::sort(names.begin(), names.end());
  std::size_t looked = 0;
  for (const std::string& name : names) {
    if (looked >= limits.maxFolders) break;
    const int sub =
        openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (sub < 0) continue;
    const std::unique_ptr<const int, CloseFd> subOwner(new int(sub));
    ++looked;
    if (!isValidUtf8(name)) continue;
    scanWithin(sub, name, limits, found);
  }
  return found;
}

}  // namespace kicklet
