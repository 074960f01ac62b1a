#include "kicklet_file/kicklet_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "support/errors.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/retry_on_interrupt.h"
#include "support/utf8.h"

namespace kicklet {
namespace {

using Json = KickletFile::Json;

// Launch files are read as UTF-8 text; other bytes are a file failure, not a format one.
void checkText(const std::string& bytes, const std::string& path) {
  if (!isValidUtf8(bytes)) throw FileSystemError("File is not valid UTF-8 text", path, EILSEQ);
}

std::string readText(const std::string& path) {
  std::string bytes = readFileBytes(path);
  checkText(bytes, path);
  return bytes;
}

bool endsWithKxl(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tail == ".kxl";
}

std::string displayName(const std::string& file, const Json& document) {
  const auto name = document.find("name");
  if (name != document.end() && name->is_string() && !isBlank(name->get_ref<const std::string&>()))
    return name->get<std::string>();
  std::string base = fileName(file);
  if (endsWithKxl(base)) base.resize(base.size() - 4);
  return base;
}

LaunchEntry parseEntry(const Json& element) {
  const Json* cmd = nullptr;
  if (element.is_object()) {
    const auto it = element.find("cmd");
    if (it != element.end()) cmd = &*it;
  }
  if (cmd == nullptr || !cmd->is_string() || isBlank(cmd->get_ref<const std::string&>()))
    throw FormatError("Expected a command.");
  LaunchEntry entry;
  entry.command = cmd->get<std::string>();
  const auto name = element.find("name");
  const bool named =
      name != element.end() && name->is_string() && !isBlank(name->get_ref<const std::string&>());
  entry.name = named ? name->get<std::string>() : entry.command;
  entry.options = parseCommandOptions(element);
  return entry;
}

std::string systemError(int err) { return std::strerror(err); }

// The temporary folder of one rewrite; removed with its content whatever the outcome, so a
// failed or finished rewrite leaves nothing beside the launch file.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& parent) {
    std::string pattern = (parent == "/" ? std::string() : parent) + "/.kxl-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      throw FileSystemError(systemError(errno), pattern, errno);
    _path = std::move(pattern);
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return _path; }

 private:
  std::string _path;
};

struct CloseDir {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, CloseDir>;

// A rewrite killed between mkdtemp and its clean-up leaves its folder behind. Such a folder
// older than a day is ours to remove: our name pattern, our owner, and nothing in it but our
// temporary file. Best effort; a folder we cannot judge or remove stays.
void removeStaleTemporaries(const std::string& folder) {
  constexpr std::time_t kStaleSeconds = std::time_t{24} * 60 * 60;
  DirHandle listing(opendir(folder.c_str()));
  if (!listing) return;
  const std::time_t now = std::time(nullptr);
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name.size() != 11 || !name.starts_with(".kxl-")) continue;
    bool generated = true;
    for (const char c : name.substr(5)) {
      if (!std::isalnum(static_cast<unsigned char>(c))) generated = false;
    }
    const std::string path = folder + "/" + std::string(name);
    struct stat info {};
    if (!generated || lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != geteuid() || now - info.st_mtime < kStaleSeconds)
      continue;
    stale.push_back(path);
  }
  listing.reset();
  for (const std::string& path : stale) {
    DirHandle inside(opendir(path.c_str()));
    if (!inside) continue;
    bool onlyOurs = true;
    bool hasFile = false;
    while (const dirent* entry = readdir(inside.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat info {};
      if (name == "config.kxl" && lstat((path + "/config.kxl").c_str(), &info) == 0 &&
          S_ISREG(info.st_mode)) {
        hasFile = true;
      } else {
        onlyOurs = false;
      }
    }
    if (!onlyOurs) continue;
    if (hasFile && unlink((path + "/config.kxl").c_str()) != 0) continue;
    rmdir(path.c_str());
  }
}

// Whether a regular file holds exactly `expected`, compared a block at a time as it is read,
// so that checking a large file needs no copy of it. Any doubt is a no, for a full read to
// judge.
bool holdsExactly(const std::string& path, std::string_view expected) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool same = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<std::uintmax_t>(info.st_size) == expected.size();
  std::vector<char> block(std::size_t{1} << 16);
  for (std::size_t done = 0; same;) {
    const ssize_t n = retryOnInterrupt([&] { return ::read(fd, block.data(), block.size()); });
    if (n <= 0) {
      same = n == 0 && done == expected.size();
      break;
    }
    const auto count = static_cast<std::size_t>(n);
    same = count <= expected.size() - done &&
           std::memcmp(block.data(), expected.data() + done, count) == 0;
    done += count;
  }
  close(fd);
  return same;
}

std::string resolveRealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) throw FileSystemError(systemError(errno), path, errno);
  return real.get();
}

}  // namespace

struct KickletFile::State {
  std::string file;
  std::string text;
  Json document;
  const Json* launchList = nullptr;  // inside `document`
  std::string name;
  std::vector<LaunchEntry> entries;
};

const std::string& KickletFile::file() const { return _state->file; }
const std::string& KickletFile::text() const { return _state->text; }
const KickletFile::Json& KickletFile::document() const { return _state->document; }
const KickletFile::Json& KickletFile::launchList() const { return *_state->launchList; }
const std::string& KickletFile::name() const { return _state->name; }
const std::vector<LaunchEntry>& KickletFile::entries() const { return _state->entries; }

std::ostream& operator<<(std::ostream& os, const LaunchEntry& entry) {
  os << "LaunchEntry{name: " << Json(entry.name).dump()
     << ", command: " << Json(entry.command).dump();
  if (!entry.options.empty()) os << ", " << entry.options;
  return os << "}";
}

std::ostream& operator<<(std::ostream& os, const CommandRef& ref) {
  return os << "CommandRef{file: " << Json(ref.file).dump() << ", " << ref.entry << ", occurrence "
            << ref.occurrence << " of " << ref.equals << "}";
}

CommandRef commandRef(const std::string& file, const std::vector<LaunchEntry>& entries,
                      std::size_t index) {
  CommandRef ref{file, entries.at(index), 0, 0};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] != ref.entry) continue;
    if (i < index) ++ref.occurrence;
    ++ref.equals;
  }
  return ref;
}

std::optional<std::size_t> locateCommand(const std::vector<LaunchEntry>& entries,
                                         const CommandRef& ref) {
  std::vector<std::size_t> equal;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] == ref.entry) equal.push_back(i);
  }
  if (equal.size() != ref.equals || ref.occurrence >= equal.size()) return std::nullopt;
  return equal[ref.occurrence];
}

std::string encodeLaunchDocument(const nlohmann::ordered_json& document, std::size_t expectedSize) {
  std::string text = writeJson(document, expectedSize);
  text += '\n';
  return text;
}

KickletFile KickletFile::read(const std::string& file) { return _parse(file, readText(file)); }

KickletFile KickletFile::_parse(const std::string& file, std::string text) {
  Json document = readJson(text);
  return _fromDocument(file, std::move(text), std::move(document));
}

KickletFile KickletFile::_fromDocument(const std::string& file, std::string text, Json document) {
  if (!document.is_object()) throw FormatError("Expected a JSON object.");
  auto state = std::make_shared<State>();
  state->document = std::move(document);
  const Json& doc = state->document;
  auto list = doc.find("launch");
  if (list == doc.end() || list->is_null()) list = doc.find("lauch");
  if (list == doc.end() || !list->is_array()) throw FormatError("Expected a launch list.");

  state->name = displayName(file, doc);
  state->entries.reserve(list->size());
  for (const Json& element : *list) state->entries.push_back(parseEntry(element));
  state->launchList = &*list;
  state->file = file;
  state->text = std::move(text);
  return KickletFile(std::move(state));
}

void KickletFile::_checkIndex(std::size_t index) const {
  if (index >= launchList().size())
    throw RangeError("No command at index " + std::to_string(index) + " of " +
                     std::to_string(launchList().size()));
}

namespace {
Json newElement(const std::string& name, const std::string& command,
                const CommandOptions& options) {
  Json element = Json::object();
  element["name"] = name;
  element["cmd"] = command;
  writeCommandOptions(element, options);
  return element;
}
}  // namespace

KickletFile KickletFile::addCommand(const std::string& name, const std::string& command,
                                    const CommandOptions& options) const {
  Json list = launchList();
  list.push_back(newElement(name, command, options));
  return _save(std::move(list));
}

KickletFile KickletFile::addCommands(const std::vector<LaunchEntry>& added) const {
  if (added.empty()) return *this;
  Json list = launchList();
  for (const LaunchEntry& entry : added)
    list.push_back(newElement(entry.name, entry.command, entry.options));
  return _save(std::move(list));
}

KickletFile KickletFile::editCommand(std::size_t index, const std::string& name,
                                     const std::string& command) const {
  _checkIndex(index);
  Json list = launchList();
  Json& element = list[index];
  element["name"] = name;
  element["cmd"] = command;
  return _save(std::move(list));
}

KickletFile KickletFile::editCommand(std::size_t index, const std::string& name,
                                     const std::string& command,
                                     const CommandOptions& options) const {
  _checkIndex(index);
  Json list = launchList();
  Json& element = list[index];
  element["name"] = name;
  element["cmd"] = command;
  writeCommandOptions(element, options);
  return _save(std::move(list));
}

KickletFile KickletFile::deleteCommand(std::size_t index) const {
  _checkIndex(index);
  Json list = launchList();
  list.erase(index);
  return _save(std::move(list));
}

KickletFile KickletFile::moveCommand(std::size_t index, std::size_t to) const {
  _checkIndex(index);
  _checkIndex(to);
  Json list = launchList();
  Json moved = std::move(list[index]);
  list.erase(index);
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
  return _save(std::move(list));
}

KickletFile KickletFile::duplicateCommand(std::size_t index) const {
  _checkIndex(index);
  Json list = launchList();
  Json copy = list[index];
  copy["name"] = entries()[index].name + " (bản sao)";
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(copy));
  return _save(std::move(list));
}

KickletFile KickletFile::_save(Json newLaunchList) const {
  // The document again with the new list under "launch", in the old key's place; a list read
  // under the misspelt key moves to the right one. Built key by key, so the old list is
  // never copied.
  const Json& old = document();
  const auto launch = old.find("launch");
  const bool usedMisspeltKey = launch == old.end() || launch->is_null();
  Json document = Json::object();
  for (auto it = old.begin(); it != old.end(); ++it) {
    if (it.key() == "launch") {
      document["launch"] = nullptr;  // its place; the list goes in below
    } else if (!(usedMisspeltKey && it.key() == "lauch")) {
      document[it.key()] = it.value();
    }
  }
  document["launch"] = std::move(newLaunchList);
  // Room for the old text and a little more, so that tens of megabytes are not copied as they
  // grow.
  std::string newText = encodeLaunchDocument(document, text().size() + text().size() / 16 + 4096);

  // The rename must replace the real file, not a symbolic link leading to it.
  const std::string realFile = resolveRealPath(file());
  removeStaleTemporaries(parentPath(realFile));
  TemporaryFolder temporary(parentPath(realFile));
  FileReplacement replacement(realFile, {.temporary = temporary.path() + "/config.kxl"});
  replacement.write(newText);
  // The new model is built while the disk takes the text; a failure to build it is told only
  // once the file is written, as it would be after reading the file back.
  std::optional<KickletFile> changed;
  std::exception_ptr invalid;
  try {
    changed = _fromDocument(file(), std::move(newText), std::move(document));
  } catch (const FormatError&) {
    invalid = std::current_exception();
  }
  replacement.commit([&] {
    if (holdsExactly(realFile, text())) return;
    // The model's text is UTF-8, so only bytes that differ from it need judging as a read would.
    const std::string current = readFileBytes(realFile);
    if (current == text()) return;
    checkText(current, realFile);
    throw ChangedOnDiskError("The file changed on disk.");
  });
  if (invalid) std::rethrow_exception(invalid);
  return std::move(*changed);
}

}  // namespace kicklet
