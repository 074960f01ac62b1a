#include "kicklet_page.h"
#include "support/diagnostics.h"
#include "support/paths.h"

namespace kicklet {
namespace {

constexpr const char* kGitPullScript = "git pull";
constexpr const char* kGitPushScript = "git add .\ngit commit . -m \".\"\ngit push origin";
// The same lines with the typed message as the shell's $1, so that no text of it is script.
constexpr const char* kGitPushMessageScript = "git add .\ngit commit . -m \"$1\"\ngit push origin";
constexpr const char* kGitPushOnlyScript = "git push origin";
// Asked for when the branch has diverged: the merge the question announced, whatever
// pull.rebase says (git 2.33 and later refuse a plain pull there without it).
constexpr const char* kGitPullMergeScript = "git pull --no-rebase";
// What the runs are called in their records.
constexpr const char* kGitPullName = "Git Pull";
constexpr const char* kGitPushName = "Git Push";

}  // namespace

Task<GitStatus> KickletPage::checkGit(std::string path, bool fetchOrigin,
                                      const char* diagnosticPrefix) {
  try {
    auto check = [path, fetchOrigin, options = env_.git] {
      return checkProjectGit(path, fetchOrigin, options);
    };
    co_return co_await inBackground(std::move(check), stop());
  } catch (...) {
    // An unforeseen failure still gives the project a status the view can show.
    writeDiagnostic(diagnosticPrefix, describe(std::current_exception()));
  }
  co_return GitStatus{.changes = 0, .error = "Không kiểm tra được Git."};
}

Task<> KickletPage::_checkAllGit() {
  if (_checkingGit || _history.empty()) co_return;
  std::vector<std::string> paths;
  for (const auto& entry : _history) paths.push_back(entry.path);
  _checkingGit = true;
  _gitStatuses.clear();
  render();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (_enabledSettings.count(AppSetting::gitSupport) == 0) break;
    const std::string& path = paths[i];
    if (historyEntry(path) == nullptr) continue;
    _gitCheckingPath = path;
    render();
    Task<GitStatus> checking = checkGit(path, true, "Could not check Git: ");
    const GitStatus status = co_await checking;
    _gitStatuses[path] = status;
    _gitCheckingPath.reset();
    render();
    if (i + 1 < paths.size()) {
      Task<> pause = env_.gitPause(stop());
      co_await pause;
    }
  }
  _checkingGit = false;
  _gitCheckingPath.reset();
  render();
}

Task<> KickletPage::_gitPush() {
  if (!_openPath || askingGit_) co_return;
  if (_enabledSettings.count(AppSetting::pushWithoutAsking) > 0) {
    Task<> pushing = _runGitAndRefreshStatus(kGitPushScript, kGitPushName);
    co_await pushing;
    co_return;
  }
  const std::string path = *_openPath;
  askingGit_ = true;
  std::optional<PushPreview> preview;
  try {
    auto list = [folder = parentPath(path), options = env_.git] {
      return listPushChanges(folder, options);
    };
    preview = co_await inBackground(std::move(list), stop());
  } catch (...) {
    writeDiagnostic("Could not list Git changes: ", describe(std::current_exception()));
  }
  if (!preview) {
    askingGit_ = false;
    screens_.showMessage("Không đọc được thay đổi Git.");
    co_return;
  }
  std::optional<Completion<std::optional<std::string>>> question = screens_.askPush(*preview);
  if (!question) {
    askingGit_ = false;
    co_return;
  }
  const std::optional<std::string> message = co_await question->wait(stop());
  askingGit_ = false;
  // The answer was about the listed project; another file opened meanwhile gets nothing.
  if (!message || _openPath != path) co_return;
  Task<> pushing = preview->entries.empty()
                       ? _runGitAndRefreshStatus(kGitPushOnlyScript, kGitPushName)
                       : _runGitAndRefreshStatus(kGitPushMessageScript, kGitPushName, {*message});
  co_await pushing;
}

Task<> KickletPage::_gitPull() {
  if (!_openPath || askingGit_) co_return;
  const std::string path = *_openPath;
  askingGit_ = true;
  BranchState branch;
  try {
    auto read = [folder = parentPath(path), options = env_.git] {
      return readBranchState(folder, options);
    };
    branch = co_await inBackground(std::move(read), stop());
  } catch (...) {
    // The pull itself then reports what is wrong with the repository.
    writeDiagnostic("Could not read the Git branch: ", describe(std::current_exception()));
  }
  std::string script = kGitPullScript;
  if (branch.diverged()) {
    std::optional<Completion<bool>> question = screens_.askDivergedPull();
    if (!question) {
      askingGit_ = false;
      co_return;
    }
    const bool yes = co_await question->wait(stop());
    if (!yes || _openPath != path) {
      askingGit_ = false;
      co_return;
    }
    script = kGitPullMergeScript;
  }
  askingGit_ = false;
  Task<> pulling = _runGitAndRefreshStatus(script, kGitPullName);
  co_await pulling;
}

Task<> KickletPage::_runGitAndRefreshStatus(std::string script, std::string runName,
                                            std::vector<std::string> scriptArguments) {
  if (!_openPath) co_return;
  const std::string path = *_openPath;
  Task<> running = _runCommand(script, false, std::move(scriptArguments), std::move(runName));
  co_await running;
  Task<> pause = env_.gitPause(stop());
  co_await pause;
  Task<GitStatus> checking = checkGit(path, false, "Could not refresh Git status: ");
  const GitStatus status = co_await checking;
  if (historyEntry(path) != nullptr) {
    _gitStatuses[path] = status;
    render();
  }
}

}  // namespace kicklet
