#include "kicklet_file/kicklet_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "support/errors.h"
#include "support/paths.h"
#include "support/utf8.h"

namespace kicklet {
namespace {

using Json = KickletFile::Json;

// Launch files are read as UTF-8 text; other bytes are a file failure, not a format one.
std::string readText(const std::string& path) {
  std::string bytes = readFileBytes(path);
  if (!isValidUtf8(bytes)) throw FileSystemError("File is not valid UTF-8 text", path);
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
  return entry;
}

std::string systemError(int err) { return std::strerror(err); }

// The temporary folder of one rewrite; removed with its content whatever the outcome, so a
// failed or finished rewrite leaves nothing beside the launch file.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& parent) {
    std::string pattern = (parent == "/" ? std::string() : parent) + "/.kxl-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw FileSystemError(systemError(errno), pattern);
    path_ = std::move(pattern);
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string resolveRealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) throw FileSystemError(systemError(errno), path);
  return real.get();
}

// Makes the rename itself durable; a failure here loses nothing that was already written.
void syncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const LaunchEntry& entry) {
  return os << "LaunchEntry{name: " << Json(entry.name).dump()
            << ", command: " << Json(entry.command).dump() << "}";
}

std::string encodeLaunchDocument(const nlohmann::ordered_json& document) {
  try {
    return document.dump(2, ' ', false) + "\n";
  } catch (const nlohmann::ordered_json::exception& e) {
    // Only text that is not valid UTF-8 gets here.
    throw FormatError(e.what());
  }
}

KickletFile KickletFile::read(const std::string& file) { return _parse(file, readText(file)); }

KickletFile KickletFile::_parse(const std::string& file, const std::string& text) {
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::exception& e) {
    throw FormatError(e.what());
  }
  if (!document.is_object()) throw FormatError("Expected a JSON object.");

  const Json null;
  auto valueOf = [&](const char* key) -> const Json& {
    const auto it = document.find(key);
    return it == document.end() ? null : *it;
  };
  const Json* list = &valueOf("launch");
  if (list->is_null()) list = &valueOf("lauch");
  if (!list->is_array()) throw FormatError("Expected a launch list.");

  KickletFile model;
  model.name_ = displayName(file, document);
  for (const Json& element : *list) model.entries_.push_back(parseEntry(element));
  model.file_ = file;
  model.text_ = text;
  model.launchList_ = *list;
  model.document_ = std::move(document);
  return model;
}

KickletFile KickletFile::addCommand(const std::string& name, const std::string& command) const {
  Json list = launchList_;
  Json element = Json::object();
  element["name"] = name;
  element["cmd"] = command;
  list.push_back(std::move(element));
  return _save(list);
}

KickletFile KickletFile::editCommand(std::size_t index, const std::string& name,
                                     const std::string& command) const {
  if (index >= launchList_.size())
    throw RangeError("No command at index " + std::to_string(index) + " of " +
                     std::to_string(launchList_.size()));
  Json list = launchList_;
  Json& element = list[index];
  element["name"] = name;
  element["cmd"] = command;
  return _save(list);
}

KickletFile KickletFile::deleteCommand(std::size_t index) const {
  if (index >= launchList_.size())
    throw RangeError("No command at index " + std::to_string(index) + " of " +
                     std::to_string(launchList_.size()));
  Json list = launchList_;
  list.erase(index);
  return _save(list);
}

KickletFile KickletFile::_save(const Json& newLaunchList) const {
  Json document = document_;
  const auto launch = document.find("launch");
  const bool usedMisspeltKey = launch == document.end() || launch->is_null();
  document["launch"] = newLaunchList;
  if (usedMisspeltKey) document.erase("lauch");
  const std::string newText = encodeLaunchDocument(document);

  // The rename must replace the real file, not a symbolic link leading to it.
  const std::string realFile = resolveRealPath(file_);
  TemporaryFolder temporary(parentPath(realFile));
  const std::string written = temporary.path() + "/config.kxl";
  writeFileBytes(written, newText, true);

  if (readText(realFile) != text_) throw ChangedOnDiskError("The file changed on disk.");
  if (rename(written.c_str(), realFile.c_str()) != 0)
    throw FileSystemError(systemError(errno), realFile);
  syncFolder(parentPath(realFile));
  return _parse(file_, newText);
}

}  // namespace kicklet
