#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kicklet_page.h"
#include "my_app.h"
#include "run_until.h"
#include "screens/settings_page.h"
#include "support/paths.h"
#include "support/process.h"

namespace kicklet {
namespace {

namespace fs = std::filesystem;

using testing::runUntil;

// The dialog on screen with this title, if any.
Gtk::Dialog* dialogShowing(const std::string& title) {
  for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
    auto* dialog = dynamic_cast<Gtk::Dialog*>(window);
    if (dialog != nullptr && dialog->get_visible() && dialog->get_title() == title) return dialog;
  }
  return nullptr;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

const char* const kDemo = R"({
  "name": "Demo",
  "launch": [
    { "name": "Ok", "cmd": "echo fine" },
    { "name": "Fail", "cmd": "echo bad >&2; exit 3" }
  ]
}
)";

// A page in a window, with its store, files and folders in a temporary folder.
class PageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    int argc = 0;
    char** argv = nullptr;
    // Every suite built on this one calls this; GTK starts once and lives to the end.
    if (app_ == nullptr) app_ = new Gtk::Main(argc, argv, false);
  }

  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("kicklet-page-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::remove_all(root_);
    fs::create_directories(root_ / "work");
    environment_.workingDir = (root_ / "work").string();
    environment_.assetsDir = std::string(KICKLET_TEST_SOURCE_DIR) + "/assets";
    environment_.store.xdgDataHome = (root_ / "data").string();
    environment_.store.nowMicros = [this] { return now_ += 1000; };
    environment_.gitPause = [this](std::stop_token stop) -> Task<> {
      ++pauses_;
      pauseStop_ = stop;
      if (duringPause_) duringPause_();
      if (holdPauses_) co_await sleepFor(std::chrono::hours(1), stop);
    };
    environment_.startInstallFlow = false;
    environment_.endProcess = [] { FAIL() << "the page tried to end the process"; };
  }

  void TearDown() override {
    page_.reset();
    window_.reset();
    fs::remove_all(root_);
  }

  KickletPage& startPage(std::optional<std::string> initialPath) {
    window_ = std::make_unique<Gtk::Window>();
    page_ = std::make_unique<KickletPage>(initialPath, environment_);
    window_->add(*page_);
    window_->show_all();
    page_->start();
    EXPECT_TRUE(runUntil([&] { return !page_->view().inputs().loading; }));
    return *page_;
  }

  const KickletViewInputs& view() { return page_->view().inputs(); }

  std::vector<HistoryEntry> storedHistory() { return readLaunchHistory(environment_.store); }

  static Gtk::Main* app_;
  static inline int counter_ = 0;
  fs::path root_;
  std::int64_t now_ = 1'700'000'000'000'000;
  PageEnvironment environment_;
  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<KickletPage> page_;
  int pauses_ = 0;
  std::function<void()> duringPause_;
  bool holdPauses_ = false;  // pauses last until the page goes
  std::stop_token pauseStop_;
};
Gtk::Main* PageTest::app_ = nullptr;

TEST_F(PageTest, NamedFileIsOpenedRememberedAndReopenedNextTime) {
  writeText(root_ / "work/proj/demo.kxl", kDemo);
  startPage("proj/./sub/../demo.kxl");
  const std::string path = (root_ / "work/proj/demo.kxl").string();
  EXPECT_EQ(view().title, "Demo");
  EXPECT_EQ(view().configPath, path);
  ASSERT_EQ(view().commands.size(), 2u);
  ASSERT_EQ(view().history.size(), 1u);
  EXPECT_EQ(view().history[0], (HistoryEntry{std::nullopt, "Demo", path}));
  EXPECT_EQ(storedHistory(), view().history);

  // Without an argument the most recent entry opens, and is not remembered again.
  const std::int64_t clockBefore = now_;
  startPage(std::nullopt);
  EXPECT_EQ(view().configPath, path);
  EXPECT_EQ(view().title, "Demo");
  EXPECT_EQ(now_, clockBefore) << "the store took the time again";
}

TEST_F(PageTest, NothingToOpenShowsNoFile) {
  startPage(std::nullopt);
  EXPECT_FALSE(view().configPath);
  EXPECT_FALSE(view().title);
  EXPECT_FALSE(view().errorText);
  EXPECT_TRUE(view().history.empty());
}

TEST_F(PageTest, OpeningFailuresSetTheErrorLineAndKeepThePath) {
  const struct {
    const char* label;
    const char* content;  // none: no file
    const char* error;
  } cases[] = {
      {"missing", nullptr, "Could not read the .kxl file."},
      {"not UTF-8", "{\"launch\": [\"\xff\"]}", "Could not read the .kxl file."},
      {"a list", "[]", "Invalid .kxl file."},
      {"no command", "{\"launch\": [{\"name\": \"x\"}]}", "Invalid .kxl file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = root_ / "work" / (std::string(c.label) + ".kxl");
    if (c.content) writeText(file, c.content);
    startPage(file.string());
    EXPECT_EQ(view().errorText, c.error);
    EXPECT_EQ(view().configPath, file.string());
    EXPECT_TRUE(view().commands.empty());
    EXPECT_FALSE(toolbarStateFor(view()).addEnabled);
    EXPECT_TRUE(toolbarStateFor(view()).openFolderEnabled);
  }
}

TEST_F(PageTest, StoreFailuresWarnButTheFileStaysOpen) {
  // The data folder is a file: the store cannot be created.
  writeText(root_ / "data", "not a folder");
  writeText(root_ / "work/demo.kxl", kDemo);
  startPage((root_ / "work/demo.kxl").string());
  EXPECT_EQ(view().title, "Demo");
  EXPECT_EQ(view().commands.size(), 2u);
  EXPECT_EQ(view().warningText, "Could not remember this .kxl file.");
  EXPECT_TRUE(view().history.empty());
}

TEST_F(PageTest, UnreadableHistoryWarnsAndOpensNothing) {
  writeText(root_ / "data/Kicklet/kicklets.sqlite3", "this is not a database, just text....");
  startPage(std::nullopt);
  EXPECT_EQ(view().warningText, "Could not load history.");
  EXPECT_FALSE(view().configPath);
}

TEST_F(PageTest, ReopeningFromHistoryUpdatesAChangedIcon) {
  writeText(root_ / "work/demo.kxl", kDemo);
  const std::string path = (root_ / "work/demo.kxl").string();
  startPage(path);
  ASSERT_FALSE(view().history.at(0).iconPath);
  // A 48x48 PNG header is all the lookup reads.
  writeText(root_ / "work/icon.png",
            std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x30\0\0\0\x30", 24));
  view().onOpenConfig(path, false);
  ASSERT_TRUE(runUntil([&] { return !view().loading; }));
  const std::string icon = (root_ / "work/icon.png").string();
  EXPECT_EQ(view().history.at(0), (HistoryEntry{icon, "Demo", path}));
  EXPECT_EQ(storedHistory().at(0).iconPath, icon);
}

TEST_F(PageTest, EditsRewriteTheFileAndConflictsAreRefused) {
  const fs::path file = root_ / "work/demo.kxl";
  writeText(file, kDemo);
  startPage(file.string());
  view().onAddCommand("Third", "ls\n-la");
  // A second edit while the first is saving is dropped.
  view().onDeleteCommand(0);
  ASSERT_TRUE(runUntil([&] { return !view().loading && view().commands.size() == 3; }));
  EXPECT_EQ(view().commands.back(), (LaunchEntry{"Third", "ls\n-la"}));
  EXPECT_NE(readText(file).find("\"cmd\": \"ls\\n-la\""), std::string::npos);

  writeText(file, std::string(kDemo) + " ");  // someone else changed it
  view().onDeleteCommand(0);
  ASSERT_TRUE(runUntil([&] { return !view().loading; }));
  EXPECT_EQ(page_->messageBar().text(), "The file changed on disk. Reopen it and try again.");
  EXPECT_EQ(view().commands.size(), 3u);
  EXPECT_EQ(readText(file), std::string(kDemo) + " ");
}

TEST_F(PageTest, RunsReportTheirOutcomeAndRefreshTheHistory) {
  const fs::path file = root_ / "work/proj/demo.kxl";
  writeText(file, kDemo);
  writeText(root_ / "work/other.kxl", kDemo);
  startPage((root_ / "work/other.kxl").string());
  startPage(file.string());
  ASSERT_EQ(storedHistory().at(0).path, file.string());
  view().onOpenConfig((root_ / "work/other.kxl").string(), false);
  ASSERT_TRUE(runUntil([&] { return !view().loading; }));

  const struct {
    const char* command;
    const char* message;
  } cases[] = {
      {"test \"$(basename \"$PWD\")\" = work", "Command completed."},
      {"echo bad >&2; exit 3", "Command failed (exit code 3)."},
      {"kill -9 $$", "Command failed (exit code -9)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    page_->messageBar().show("");
    view().onRunCommand(c.command);
    ASSERT_TRUE(runUntil([&] { return page_->messageBar().text() == c.message; }));
  }
  // The runs moved the other file to the top of the stored order, not of the shown list.
  EXPECT_EQ(storedHistory().at(0).path, (root_ / "work/other.kxl").string());
  EXPECT_EQ(view().history.at(0).path, file.string());

  fs::remove_all(root_ / "work/proj");
  view().onOpenConfig(file.string(), false);
  ASSERT_TRUE(runUntil([&] { return !view().loading; }));
  view().onRunCommand("true");
  ASSERT_TRUE(
      runUntil([&] { return page_->messageBar().text() == "Could not start the command."; }));
}

TEST_F(PageTest, RemovingHistoryKeepsTheFile) {
  const fs::path file = root_ / "work/demo.kxl";
  writeText(file, kDemo);
  startPage(file.string());
  view().onRemoveHistory(file.string());
  ASSERT_TRUE(runUntil([&] { return view().history.empty(); }));
  EXPECT_TRUE(storedHistory().empty());
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(view().title, "Demo");
}

TEST_F(PageTest, SettingsAreLoadedAndFollowTheCallback) {
  saveAppSetting(environment_.store, AppSetting::confirmRun, true);
  startPage(std::nullopt);
  EXPECT_EQ(view().enabledSettings, std::set<AppSetting>{AppSetting::confirmRun});
  view().onSettingChanged(AppSetting::gitSupport, true);
  view().onSettingChanged(AppSetting::confirmRun, false);
  EXPECT_EQ(view().enabledSettings, std::set<AppSetting>{AppSetting::gitSupport});
  EXPECT_TRUE(toolbarStateFor(view()).gitShown);
}

}  // namespace
}  // namespace kicklet

namespace kicklet {
namespace {

// Git Check All and Git Pull/Push over real repositories: one in step with its origin, one
// folder outside any repository.
class GitPageTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    for (const auto& [name, value] : {std::pair{"GIT_CONFIG_NOSYSTEM", "1"},
                                      {"GIT_CONFIG_GLOBAL", "/dev/null"},
                                      {"GIT_AUTHOR_NAME", "t"},
                                      {"GIT_AUTHOR_EMAIL", "t@example.invalid"},
                                      {"GIT_COMMITTER_NAME", "t"},
                                      {"GIT_COMMITTER_EMAIL", "t@example.invalid"}}) {
      setenv(name, value, 1);
    }
    setenv("GIT_CEILING_DIRECTORIES", root_.c_str(), 1);
    saveAppSetting(environment_.store, AppSetting::gitSupport, true);
  }

  std::string repository(const std::string& name) {
    const fs::path folder = root_ / "work" / name;
    writeText(folder / "project.kxl", kDemo);
    const std::string script =
        "set -e; cd '" + (root_ / "work").string() + "'; git init -q --bare " + name + ".git; cd " +
        name + "; git init -q; git add .; " + "git commit -q -m first; git remote add origin ../" +
        name + ".git; git push -q -u origin HEAD 2>/dev/null";
    EXPECT_EQ(std::system(script.c_str()), 0);
    return (folder / "project.kxl").string();
  }

  std::string plainFolder(const std::string& name) {
    writeText(root_ / "work" / name / "project.kxl", kDemo);
    return (root_ / "work" / name / "project.kxl").string();
  }

  // Remembers the files in order, so the history lists them last first.
  void remember(const std::vector<std::string>& paths) {
    for (const auto& path : paths) startPage(path);
  }

  bool walkDone() { return !view().checkingAllGit; }
};

TEST_F(GitPageTest, CheckAllStoresEachStatusWithAPauseBetweenProjects) {
  const std::string clean = repository("clean");
  const std::string plain = plainFolder("plain");
  remember({clean, plain});
  view().onCheckAllGit();
  EXPECT_TRUE(view().checkingAllGit);
  view().onCheckAllGit();  // a second walk while one runs does nothing
  ASSERT_TRUE(runUntil([&] { return walkDone(); }, std::chrono::seconds(60)));
  EXPECT_EQ(view().gitStatuses.at(clean), GitStatus{});
  EXPECT_EQ(view().gitStatuses.at(plain),
            (GitStatus{.changes = 0, .error = "git fetch origin lỗi (mã 128)."}));
  EXPECT_EQ(pauses_, 1) << "a pause between the two projects, none after the last";
  EXPECT_FALSE(view().gitCheckingPath);
}

TEST_F(GitPageTest, RemovedEntriesAreSkippedWithoutAPause) {
  const std::string a = plainFolder("a"), b = plainFolder("b"), c = plainFolder("c");
  remember({c, b, a});  // history: a, b, c
  duringPause_ = [&] {
    if (view().history.size() < 3) return;
    view().onRemoveHistory(b);
    ASSERT_TRUE(runUntil([&] { return view().history.size() == 2; }));
  };
  ASSERT_TRUE(runUntil([&] { return view().history.size() == 3; }));
  view().onCheckAllGit();
  ASSERT_TRUE(runUntil([&] { return walkDone(); }, std::chrono::seconds(60)));
  EXPECT_EQ(view().gitStatuses.count(a), 1u);
  EXPECT_EQ(view().gitStatuses.count(b), 0u);
  EXPECT_EQ(view().gitStatuses.count(c), 1u);
  EXPECT_EQ(pauses_, 1);
}

TEST_F(GitPageTest, SwitchingGitSupportOffStopsTheWalk) {
  const std::string a = plainFolder("a"), b = plainFolder("b");
  remember({b, a});
  duringPause_ = [&] { view().onSettingChanged(AppSetting::gitSupport, false); };
  view().onCheckAllGit();
  ASSERT_TRUE(runUntil([&] { return walkDone(); }, std::chrono::seconds(60)));
  EXPECT_EQ(view().gitStatuses.size(), 1u);
  EXPECT_EQ(view().gitStatuses.count(a), 1u);
  EXPECT_FALSE(view().gitCheckingPath);
}

TEST_F(GitPageTest, PullRefreshesTheLocalStatusOnlyForRememberedFiles) {
  saveAppSetting(environment_.store, AppSetting::pushWithoutAsking, true);
  const std::string clean = repository("clean");
  remember({clean});
  writeText(root_ / "work/clean/new.txt", "x");
  view().onGitPull();
  ASSERT_TRUE(
      runUntil([&] { return view().gitStatuses.count(clean) == 1; }, std::chrono::seconds(60)));
  EXPECT_EQ(view().gitStatuses.at(clean), GitStatus{.changes = 1});
  EXPECT_EQ(pauses_, 1);

  // Not in the history: the script and the check run, nothing is stored.
  view().onRemoveHistory(clean);
  ASSERT_TRUE(runUntil([&] { return view().history.empty(); }));
  page_->messageBar().show("");
  view().onGitPush();
  ASSERT_TRUE(runUntil([&] { return pauses_ == 2; }, std::chrono::seconds(60)));
  runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(view().gitStatuses.at(clean), GitStatus{.changes = 1});
}

// The one dialog on screen, or none.
Gtk::Dialog* shownDialog() {
  Gtk::Dialog* shown = nullptr;
  for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
    auto* dialog = dynamic_cast<Gtk::Dialog*>(window);
    if (dialog == nullptr || !dialog->get_visible()) continue;
    EXPECT_EQ(shown, nullptr) << "more than one dialog";
    shown = dialog;
  }
  return shown;
}

template <class T>
void findWidgets(Gtk::Widget& root, std::vector<T*>& found) {
  if (auto* typed = dynamic_cast<T*>(&root)) found.push_back(typed);
  if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
    for (Gtk::Widget* child : container->get_children()) findWidgets(*child, found);
  }
}
template <class T>
std::vector<T*> widgets(Gtk::Widget& root) {
  std::vector<T*> found;
  findWidgets(root, found);
  return found;
}

// The listed paths of the push question, as their rows name themselves.
std::vector<std::string> listedRows(Gtk::Dialog& dialog) {
  std::vector<std::string> rows;
  for (Gtk::ListBoxRow* row : widgets<Gtk::ListBoxRow>(dialog)) {
    rows.push_back(row->get_accessible()->get_name());
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

bool showsText(Gtk::Dialog& dialog, const std::string& text) {
  for (Gtk::Label* label : widgets<Gtk::Label>(dialog)) {
    if (label->get_text() == text) return true;
  }
  return false;
}

// Git Push and Git Pull ask first where a click would surprise: a real project with a bare
// origin, and a second clone that pushes to it.
class GitQuestionTest : public GitPageTest {
 protected:
  std::string git(const fs::path& folder, const std::vector<std::string>& args) {
    ProcessSpec processSpec;
    processSpec.program = "git";
    processSpec.args = args;
    processSpec.workingDir = folder.string();
    const ProcessResult r = runProcess(processSpec);
    EXPECT_EQ(r.exitCode, 0) << "git " << args.front() << ": " << r.err;
    return r.out;
  }
  // A project with a.txt and b.txt committed and pushed; its history entry is open.
  std::string openProject() {
    const std::string path = repository("proj");
    writeText(work() / "a.txt", "one\n");
    writeText(work() / "b.txt", "one\n");
    git(work(), {"add", "."});
    git(work(), {"commit", "-q", "-m", "files"});
    git(work(), {"push", "-q", "origin", "HEAD"});
    remember({path});
    return path;
  }
  fs::path work() { return root_ / "work/proj"; }
  // The last commit's message exactly as stored.
  std::string lastMessage() {
    const std::string commit = git(work(), {"cat-file", "commit", "HEAD"});
    return commit.substr(commit.find("\n\n") + 2);
  }
  std::string head(const fs::path& folder) { return git(folder, {"rev-parse", "HEAD"}); }
  std::string originHead() { return git(root_ / "work/proj.git", {"rev-parse", "HEAD"}); }
  Gtk::Dialog* waitForDialog() {
    EXPECT_TRUE(runUntil([] { return shownDialog() != nullptr; }, std::chrono::seconds(30)));
    return shownDialog();
  }
  void answer(Gtk::Dialog& dialog, int response) {
    dialog.response(response);
    runUntil([] { return shownDialog() == nullptr; });
  }
};

TEST_F(GitQuestionTest, PushListsWhatGoesOutAndCommitsTheTypedMessageVerbatim) {
  const std::string path = openProject();
  writeText(work() / "a.txt", "two\n");
  fs::remove(work() / "b.txt");
  writeText(work() / "new.txt", "new\n");
  writeText(work() / ".env", "TOKEN=secret\n");
  const std::string statusBefore = git(work(), {"status", "--porcelain"});
  const std::string headBefore = head(work());

  for (const int cancel : {Gtk::RESPONSE_CANCEL, Gtk::RESPONSE_DELETE_EVENT}) {
    view().onGitPush();
    Gtk::Dialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(showsText(*dialog, "Push lên origin?"));
    EXPECT_EQ(listedRows(*dialog), (std::vector<std::string>{
                                       "mới .env (chưa theo dõi, có thể chứa bí mật)",
                                       "mới new.txt (chưa theo dõi)",
                                       "đã sửa a.txt",
                                       "đã xóa b.txt",
                                   }));
    answer(*dialog, cancel);
    runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(pauses_, 0) << "no script ran";
    EXPECT_EQ(git(work(), {"status", "--porcelain"}), statusBefore);
    EXPECT_EQ(head(work()), headBefore);
    EXPECT_EQ(originHead(), headBefore);
  }

  view().onGitPush();
  Gtk::Dialog* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  const std::vector<Gtk::TextView*> fields = widgets<Gtk::TextView>(*dialog);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(std::string(fields[0]->get_buffer()->get_text()), ".");
  const std::string typed = "Say \"hi\" $(touch pwned) `touch pwned2` $HOME\n\nline 'two' \\n;";
  fields[0]->get_buffer()->set_text(typed);
  answer(*dialog, Gtk::RESPONSE_OK);
  ASSERT_TRUE(runUntil([&] { return pauses_ == 1 && view().gitStatuses.count(path) == 1; },
                       std::chrono::seconds(60)));
  EXPECT_EQ(lastMessage(), typed + "\n");
  EXPECT_FALSE(fs::exists(work() / "pwned"));
  EXPECT_FALSE(fs::exists(work() / "pwned2"));
  EXPECT_EQ(git(work(), {"status", "--porcelain"}), "");
  EXPECT_EQ(originHead(), head(work())) << "the commit was pushed";
  EXPECT_EQ(git(work(), {"show", "--name-status", "--format=", "HEAD"}),
            "A\t.env\nM\ta.txt\nD\tb.txt\nA\tnew.txt\n");
  EXPECT_EQ(view().gitStatuses.at(path), GitStatus{});
}

TEST_F(GitQuestionTest, NothingToCommitPushesTheExistingCommitsOnly) {
  openProject();
  writeText(work() / "a.txt", "local\n");
  git(work(), {"commit", "-q", "-am", "local"});
  view().onGitPush();
  Gtk::Dialog* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(
      showsText(*dialog, "Không có thay đổi nào để commit. Push sẽ chỉ gửi các commit hiện có."));
  EXPECT_TRUE(showsText(*dialog, "1 commit chưa push."));
  // A file made while the question is open is not committed behind the user's back.
  writeText(work() / "late.txt", "late\n");
  answer(*dialog, Gtk::RESPONSE_OK);
  ASSERT_TRUE(runUntil([&] { return pauses_ == 1; }, std::chrono::seconds(60)));
  EXPECT_EQ(originHead(), head(work()));
  EXPECT_EQ(git(work(), {"status", "--porcelain"}), "?? late.txt\n");
}

TEST_F(GitQuestionTest, WithAskingSwitchedOffOneClickPushesAsBefore) {
  saveAppSetting(environment_.store, AppSetting::pushWithoutAsking, true);
  openProject();
  writeText(work() / "a.txt", "two\n");
  writeText(work() / "c.txt", "new\n");
  view().onGitPush();
  ASSERT_TRUE(runUntil([&] { return pauses_ == 1; }, std::chrono::seconds(60)));
  EXPECT_EQ(shownDialog(), nullptr);
  EXPECT_EQ(lastMessage(), ".\n");
  EXPECT_EQ(originHead(), head(work()));
}

TEST_F(GitQuestionTest, PushOutsideARepositoryAsksNothingAndSaysSo) {
  const std::string plain = plainFolder("plain");
  remember({plain});
  view().onGitPush();
  ASSERT_TRUE(
      runUntil([&] { return page_->messageBar().text() == "Không đọc được thay đổi Git."; }));
  EXPECT_EQ(shownDialog(), nullptr);
  EXPECT_EQ(pauses_, 0);
}

TEST_F(GitQuestionTest, PullOnADivergedBranchAsksFirstAndThenMerges) {
  openProject();
  const fs::path other = root_ / "work/other";
  git(root_ / "work", {"clone", "-q", (root_ / "work/proj.git").string(), other.string()});
  writeText(other / "b.txt", "theirs\n");
  git(other, {"commit", "-q", "-am", "theirs"});
  git(other, {"push", "-q", "origin", "HEAD"});
  writeText(work() / "a.txt", "mine\n");
  git(work(), {"commit", "-q", "-am", "mine"});
  git(work(), {"fetch", "-q", "origin"});
  const std::string headBefore = head(work());

  view().onGitPull();
  Gtk::Dialog* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(showsText(*dialog, "Nhánh đã tách: Pull sẽ tạo một commit merge."));
  answer(*dialog, Gtk::RESPONSE_CANCEL);
  runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(pauses_, 0);
  EXPECT_EQ(head(work()), headBefore);

  view().onGitPull();
  dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  answer(*dialog, Gtk::RESPONSE_OK);
  ASSERT_TRUE(runUntil([&] { return pauses_ == 1; }, std::chrono::seconds(60)));
  EXPECT_EQ(git(work(), {"rev-list", "--count", "--merges", "HEAD~1..HEAD"}), "1\n");
  EXPECT_EQ(readText(work() / "b.txt"), "theirs\n");
  EXPECT_EQ(readText(work() / "a.txt"), "mine\n");
}

TEST_F(GitQuestionTest, BadgesNeverWidenTheHistoryList) {
  auto css = Gtk::CssProvider::create();
  css->load_from_data(kAppStyleSheet);
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), css,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  const std::string path = plainFolder("plain");
  remember({path});
  KickletViewInputs in = page_->view().inputs();
  in.history[0].name = std::string(80, 'W');
  in.gitStatuses[path] =
      GitStatus{.changes = 1234567, .incomingFiles = 1234567, .outgoingCommits = 1234567};
  page_->view().render(in);
  runUntil([] { return false; }, std::chrono::milliseconds(200));
  Gtk::ListBoxRow* row = page_->view().historyList().get_row_at_index(0);
  ASSERT_NE(row, nullptr);
  EXPECT_LE(page_->view().historyList().get_allocated_width(), 200);
  int badges = 0;
  for (Gtk::Label* label : widgets<Gtk::Label>(*row)) {
    if (!label->get_style_context()->has_class("badge")) continue;
    ++badges;
    int x = 0, y = 0;
    ASSERT_TRUE(label->translate_coordinates(*row, 0, 0, x, y));
    EXPECT_GT(label->get_allocated_width(), 0);
    EXPECT_LE(x + label->get_allocated_width(), row->get_allocated_width()) << label->get_text();
  }
  EXPECT_EQ(badges, 3);
  Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), css);
}

// The page closed while each of its operations waits: the operation ends there, nothing
// resumes into the closed page (the sanitizer build catches any touch), the dialogs it owns
// go with it, work already handed to the store completes and waiting steps see the stop.
TEST_F(GitPageTest, ClosingThePageDuringAnOperationEndsItThere) {
  const std::string clean = repository("clean");
  const std::string plain = plainFolder("plain");
  remember({plain, clean});  // history: clean, plain
  const char* const kRunning = "Lệnh đang chạy";
  const char* const kInstallError = "Lỗi cài đặt hoặc khởi chạy";
  const char* const kUpdating = "Cập nhật Kicko";
  const fs::path started = root_ / "work/started";
  const struct {
    const char* label;
    std::function<void()> start;    // on the open page
    std::function<bool()> waiting;  // the operation waits now
    std::function<void()> after;    // once the page has gone
  } cases[] = {
      {"open", [&] { view().onOpenConfig(plain, false); }, [&] { return view().loading; }, {}},
      {"save", [&] { view().onAddCommand("Third", "true"); }, [&] { return view().loading; }, {}},
      {"run",
       [&] { view().onRunCommand("touch '" + started.string() + "'; sleep 0.3"); },
       [&] { return fs::exists(started) && dialogShowing(kRunning); },
       {}},
      {"Git check",
       [&] { view().onCheckAllGit(); },
       [&] { return view().gitCheckingPath.has_value(); },
       {}},
      {"Check All pause",
       [&] {
         holdPauses_ = true;
         view().onCheckAllGit();
       },
       [&] { return pauses_ == 1; }, [&] { EXPECT_TRUE(pauseStop_.stop_requested()); }},
      {"Pull", [&] { view().onGitPull(); }, [&] { return dialogShowing(kRunning) != nullptr; }, {}},
      {"Push question", [&] { view().onGitPush(); }, [&] { return shownDialog() != nullptr; },
       // Answered after the page has gone: nothing is waiting for it any more.
       [&] { shownDialog()->response(Gtk::RESPONSE_OK); }},
      {"Push pause",
       [&] {
         view().onSettingChanged(AppSetting::pushWithoutAsking, true);
         ASSERT_TRUE(runUntil(
             [&] { return view().enabledSettings.count(AppSetting::pushWithoutAsking) > 0; }));
         holdPauses_ = true;
         view().onGitPush();
       },
       [&] { return pauses_ == 1; },
       [&] {
         EXPECT_TRUE(pauseStop_.stop_requested());
         saveAppSetting(environment_.store, AppSetting::pushWithoutAsking, false);
       }},
      {"history", [&] { view().onRemoveHistory(plain); }, [] { return true; },
       [&] {
         EXPECT_TRUE(runUntil([&] { return storedHistory().size() == 1; }))
             << "the store's removal completes";
       }},
      {"settings",
       [&] {
         auto settings = std::make_unique<SettingsPage>(*page_, view().onSettingChanged);
         Gtk::Switch& git = settings->switchFor(AppSetting::gitSupport);
         page_->pushPage(std::move(settings));
         ASSERT_TRUE(runUntil([&] { return git.get_sensitive(); }));
         git.set_active(false);
       },
       [] { return true; },
       [&] {
         EXPECT_TRUE(runUntil([&] { return readAppSettings(environment_.store).empty(); }))
             << "the store's write completes";
         saveAppSetting(environment_.store, AppSetting::gitSupport, true);
       }},
      {"install", [] {}, [&] { return dialogShowing(kInstallError) != nullptr; },
       [&] { dialogShowing(kInstallError)->response(Gtk::RESPONSE_CLOSE); }},
      {"update",
       [&] {
         view().onInstallUpdate(UpdateOffer{"ostrel-kxl-2.0_amd64.zip", "update", "2.0"});
       },
       [&] { return dialogShowing(kUpdating) != nullptr; },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(started);
    pauses_ = 0;
    holdPauses_ = false;
    environment_.startInstallFlow = std::string(c.label) == "install";
    startPage(clean);
    environment_.startInstallFlow = false;
    c.start();
    ASSERT_TRUE(runUntil(c.waiting, std::chrono::seconds(30)));
    page_.reset();
    EXPECT_FALSE(dialogShowing(kRunning));
    EXPECT_FALSE(dialogShowing(kUpdating));
    if (c.after) c.after();
    // Late results, process exits and dialog answers arrive to no page.
    runUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_FALSE(dialogShowing(kInstallError));
    remember({plain, clean});
  }
}

}  // namespace
}  // namespace kicklet

namespace kicklet {
namespace {

TEST_F(PageTest, OpeningFailuresSayWhyOnASecondLine) {
  const struct {
    const char* argument;
    const char* content;  // none: no file
    const char* reason;
  } cases[] = {
      {"missing.kxl", nullptr, "Không có tệp nào tên này"},
      {"--help", nullptr, "Không có tệp nào tên này · Dùng: kicklet [tệp.kxl]"},
      {"comma.kxl", "{\n  \"name\": \"A\"\n  \"launch\": []\n}", "Dòng 3, cột 3: thiếu dấu phẩy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    if (c.content) writeText(root_ / "work" / c.argument, c.content);
    startPage(c.argument);
    EXPECT_EQ(view().errorReason, c.reason);
  }
  writeText(root_ / "work/ok.kxl", kDemo);
  startPage("ok.kxl");
  EXPECT_FALSE(view().errorReason);
}

TEST_F(PageTest, CreatingAFileOpensAndRemembersItButNeverOverwrites) {
  fs::create_directories(root_ / "work/shop");
  startPage(std::nullopt);
  const std::string path = (root_ / "work/shop/launch.kxl").string();
  view().onCreateConfig(path);
  ASSERT_TRUE(runUntil([&] { return view().configPath == path && !view().loading; }));
  EXPECT_EQ(view().title, "shop");
  EXPECT_TRUE(view().commands.empty());
  EXPECT_FALSE(view().errorText);
  EXPECT_EQ(storedHistory().at(0).path, path);

  writeText(root_ / "work/kept.kxl", kDemo);
  view().onCreateConfig((root_ / "work/kept.kxl").string());
  ASSERT_TRUE(runUntil([&] { return !page_->messageBar().text().empty(); }));
  EXPECT_EQ(page_->messageBar().text(), "Không tạo được tệp .kxl.\nĐã có tệp tên này");
  EXPECT_EQ(readText(root_ / "work/kept.kxl"), kDemo);
  EXPECT_EQ(view().configPath, path);
}

TEST_F(PageTest, OutsideChangesReloadAndADeletedFileIsSaidSo) {
  // Through a symbolic link: the target is what other programs rewrite.
  writeText(root_ / "work/real/demo.kxl", kDemo);
  fs::create_directories(root_ / "work/link");
  fs::create_symlink(root_ / "work/real/demo.kxl", root_ / "work/link/demo.kxl");
  startPage("link/demo.kxl");
  ASSERT_EQ(view().commands.size(), 2u);
  writeText(root_ / "work/real/demo.kxl", R"({"name": "Demo", "launch": [{"cmd": "make"}]})");
  ASSERT_TRUE(runUntil([&] { return view().commands.size() == 1u; }));
  EXPECT_EQ(view().commands[0].command, "make");
  EXPECT_FALSE(view().errorText);

  // Our own save is no outside change; a save after the reload succeeds.
  view().onAddCommand("Test", "make test");
  ASSERT_TRUE(runUntil([&] { return view().commands.size() == 2u && !view().loading; }));

  fs::remove(root_ / "work/real/demo.kxl");
  ASSERT_TRUE(runUntil([&] { return view().errorText.has_value(); }));
  EXPECT_EQ(view().errorText, "Could not read the .kxl file.");
  EXPECT_EQ(view().errorReason, "Tệp đã bị xóa hoặc chuyển đi nơi khác");
  EXPECT_FALSE(toolbarStateFor(view()).addEnabled);
}

TEST_F(PageTest, DialogSavesReplyAndTypedTextSurvivesAnOutsideChange) {
  const fs::path file = root_ / "work/demo.kxl";
  writeText(file, kDemo);
  startPage(file.string());
  // A command dialog is open while another program rewrites the file: no silent reload.
  page_->view()._showCommandDialog(std::nullopt);
  ASSERT_TRUE(page_->view().editing());
  const std::string outside = R"({"name": "Demo", "launch": [{"name": "Lint", "cmd": "lint"}]})";
  writeText(file, outside);
  ASSERT_TRUE(runUntil([&] { return view().changedOnDisk; }));
  EXPECT_EQ(view().commands.size(), 2u) << "the shown file stays until the user chooses";

  std::optional<KickletViewInputs::SaveReply> reply;
  const auto save = [&](bool reloadFirst) {
    reply.reset();
    view().onSaveCommand({std::nullopt, "Build", "make", reloadFirst},
                         [&](KickletViewInputs::SaveReply r) { reply = r; });
    EXPECT_TRUE(runUntil([&] { return reply.has_value(); }));
  };
  save(false);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->saved);
  EXPECT_TRUE(reply->changedOnDisk);
  EXPECT_EQ(reply->message, "The file changed on disk. Reopen it and try again.");
  EXPECT_EQ(readText(file), outside);

  save(true);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->saved);
  EXPECT_FALSE(view().changedOnDisk);
  EXPECT_EQ(view().commands, (std::vector<LaunchEntry>{{"Lint", "lint"}, {"Build", "make"}}));
  EXPECT_EQ(KickletFile::read(file.string()).entries(), view().commands);
}

TEST_F(PageTest, AFailedDialogSaveSaysWhy) {
  const fs::path file = root_ / "work/demo.kxl";
  writeText(file, kDemo);
  startPage(file.string());
  std::optional<KickletViewInputs::SaveReply> reply;
  // An edit of an entry that is no longer there.
  view().onSaveCommand({std::size_t{7}, "X", "x", false},
                       [&](KickletViewInputs::SaveReply r) { reply = r; });
  ASSERT_TRUE(runUntil([&] { return reply.has_value(); }));
  EXPECT_FALSE(reply->saved);
  EXPECT_FALSE(reply->changedOnDisk);
  EXPECT_EQ(reply->message, "Could not save the .kxl file.\nLệnh này không còn trong tệp");
  EXPECT_EQ(page_->messageBar().text(), reply->message);
  EXPECT_EQ(readText(file), kDemo);
}

}  // namespace
}  // namespace kicklet
