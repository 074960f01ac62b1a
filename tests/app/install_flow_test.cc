// The page's install and update flow against real folders, real launcher scripts and a real
// HTTPS server on 127.0.0.1; the process end is recorded instead of taken.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "kicklet_page_private.h"
#include "linux_install/update_test_support.h"
#include "my_app.h"
#include "run_until.h"
#include "screens/gtk_fixture.h"

namespace kicklet {
namespace {

namespace fs = std::filesystem;
using testing::BundleSpec;
using testing::readText;
using testing::TestRoute;
using testing::writeText;

const char* const kInstallQuestion =
    "Kicko chưa được cài đặt. Bạn có muốn cài đặt vào ~/.apps/ostrel.kxl không?";
const char* const kUpgradeQuestion = "Có phiên bản Kicko mới. Bạn có muốn nâng cấp không?";
const char* const kErrorTitle = "Lỗi cài đặt hoặc khởi chạy";
const char* const kInstallProgress = "Đang cài đặt và mở Kicko...";

// A bundle as the build lays it out, with the file-type definition that installing registers.
void layOutBundle(const std::string& folder, const BundleSpec& bundle) {
  testing::makeBundle(folder, bundle);
  writeText(folder + "/kicklet-mime.xml",
            readText(std::string(KICKLET_TEST_SOURCE_DIR) + "/bundle/kicklet-mime.xml"));
}

using testing::runUntil;

// Lets the main loop run for a while (things that must not happen get their chance).
void runFor(std::chrono::milliseconds time) {
  runUntil([] { return false; }, time);
}

void collect(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  out.push_back(widget);
  for (GtkWidget* child : gtk::children(widget)) collect(child, out);
}

// The widget and everything under it, its internal children left out.
std::vector<GtkWidget*> widgetsOf(GtkWidget* window) {
  std::vector<GtkWidget*> out;
  collect(window, out);
  return out;
}

using testing::shownDialogs;

std::string captionOf(GtkWidget* button) {
  const char* caption = gtk_button_get_label(GTK_BUTTON(button));
  return caption != nullptr ? caption : "";
}

// The texts a dialog shows, button captions left out.
std::vector<std::string> labelsOf(GtkWidget* dialog) {
  std::vector<std::string> out;
  for (GtkWidget* w : widgetsOf(dialog)) {
    if (GTK_IS_BUTTON(gtk_widget_get_parent(w))) continue;  // button captions
    if (GTK_IS_LABEL(w)) out.push_back(testing::labelText(w));
  }
  return out;
}

// Shown dialogs, found the way a user sees them: by their title or a text they show.
GtkWidget* dialogShowing(const std::string& text) {
  for (GtkWidget* dialog : shownDialogs()) {
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    if (title != nullptr && title == text) return dialog;
    for (const std::string& label : labelsOf(dialog)) {
      if (label == text) return dialog;
    }
  }
  return nullptr;
}

std::vector<std::string> buttonsOf(GtkWidget* dialog) {
  std::vector<std::string> out;
  for (GtkWidget* w : widgetsOf(dialog)) {
    if (GTK_IS_BUTTON(w)) out.push_back(captionOf(w));
  }
  return out;
}

void press(GtkWidget* dialog, const std::string& caption) {
  for (GtkWidget* w : widgetsOf(dialog)) {
    if (GTK_IS_BUTTON(w) && captionOf(w) == caption) {
      gtk_button_clicked(GTK_BUTTON(w));
      return;
    }
  }
  ADD_FAILURE() << "no button " << caption;
}

// A page in a window whose install flow looks at a home folder and a bundle in a temporary
// folder and asks the suite's HTTPS server for updates.
class InstallFlowTest : public testing::UpdateServerTest {
 protected:
  static void SetUpTestSuite() {
    UpdateServerTest::SetUpTestSuite();
    testing::startGtk();
  }

  void SetUp() override {
    UpdateServerTest::SetUp();
    fs::create_directories(root() + "/work");
    _environment.workingDir = root() + "/work";
    _environment.assetsDir = std::string(KICKLET_TEST_SOURCE_DIR) + "/assets";
    _environment.store.xdgDataHome = root() + "/data";
    _environment.startInstallFlow = false;
    _environment.linuxContext.home = home();
    _environment.updateServer = server();
    _environment.http = trusting();
    _environment.processWait = {std::chrono::milliseconds(20), std::chrono::milliseconds(2000)};
    // The process would end right here; what is on screen at that moment is kept.
    _environment.endProcess = [this] {
      ++_ended;
      _progressAtEnd = dialogShowing(kInstallProgress) != nullptr;
      _updateProgressAtEnd = dialogShowing("Cập nhật Kicko") != nullptr;
    };
  }

  void TearDown() override {
    for (GtkWidget* dialog : shownDialogs()) gtk_widget_hide(dialog);
    _page.reset();
    _window.reset();
    runFor(std::chrono::milliseconds(20));  // lets dialogs disposed later go
  }

  std::string unpacked() const { return root() + "/unpacked"; }
  std::string updateBundle() const { return installed() + "/update/ostrel-kxl-1.0.0.1"; }

  // The page with its install flow started for the copy at `executable`.
  Task<> startFlow(const std::string& executable) {
    _environment.linuxContext.executablePath = executable;
    // The page goes before its window: the window would take the page's widgets with it.
    _page.reset();
    _window.reset(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    _page = std::make_unique<MainPage>(std::nullopt, _environment);
    gtk_container_add(GTK_CONTAINER(_window.get()), _page->frame().widget());
    gtk_widget_show_all(_window);
    return KickletPagePrivate::_initializeLinuxInstall(_page->controller());
  }

  void offerUpdate(const std::string& version) {
    _server->route("/ostrel.kxl.json",
                   TestRoute::ok(R"({"applicationId": "ostrel.kxl", "version": ")" + version +
                                 R"(", "linuxUpdatePackageFilename": "ostrel-kxl-)" + version +
                                 R"(_amd64.zip"})"));
  }

  std::size_t requestsFor(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : _server->requests()) n += r["path"] == path;
    return n;
  }

  // Waits for the dialog showing `text`, checks its buttons and presses `answer`.
  void answer(const std::string& text, const std::vector<std::string>& buttons,
              const std::string& choice) {
    ASSERT_TRUE(runUntil([&] { return dialogShowing(text) != nullptr; })) << "no dialog: " << text;
    GtkWidget* dialog = dialogShowing(text);
    EXPECT_EQ(buttonsOf(dialog), buttons);
    press(dialog, choice);
  }

  const KickletViewInputs& view() { return _page->frame().view().inputs(); }
  // What the user asks of the page, as the view asks it.
  PageActions& actions() { return _page->frame().actions(); }

  PageEnvironment _environment;
  int _ended = 0;
  bool _progressAtEnd = false;
  bool _updateProgressAtEnd = false;
  gtk::Owned<> _window;
  std::unique_ptr<MainPage> _page;
};

TEST_F(InstallFlowTest, InstalledCopyAsksNothingAndStoresTheCheckResult) {
  const struct {
    const char* label;
    const char* offered;  // none: the build has no update server
    std::optional<UpdateOffer> offer;
  } cases[] = {
      {"newer version", "1.0.0.1",
       UpdateOffer{"ostrel-kxl-1.0.0.1_amd64.zip", "update", "1.0.0.1"}},
      {"same version", "1.0.0.0", std::nullopt},
      {"no server", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    _server->clearRoutes();
    _environment.updateServer = c.offered ? server() : "";
    if (c.offered) offerUpdate(c.offered);
    layOutBundle(installed(), BundleSpec().withVersion("\"1.0.0.0\"").withLauncher("#!/bin/sh\n"));
    Task<> flow = startFlow(installed() + "/kicklet");
    ASSERT_TRUE(runUntil([&] { return flow.done(); }));
    EXPECT_EQ(view().updateOffer, c.offer);
    EXPECT_FALSE(view().updateInProgress);
    EXPECT_TRUE(shownDialogs().empty());
    EXPECT_EQ(requestsFor("/ostrel.kxl.json"), c.offered ? 1u : 0u);
    EXPECT_EQ(_ended, 0);
    // Every start of a copy outside the update folder refreshes the desktop entry.
    EXPECT_TRUE(fs::exists(home() + "/.local/share/applications/ostrel-kxl.desktop"));
  }
}

TEST_F(InstallFlowTest, InstalledCopyStartedByAHandOverRemovesTheUpdateFolder) {
  layOutBundle(installed(), BundleSpec().withVersion("\"1.0.0.1\"").withLauncher("#!/bin/sh\n"));
  layOutBundle(updateBundle(), BundleSpec().withVersion("\"1.0.0.1\""));
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  ::setenv("KICKLET_UPDATE_INSTALLER_PID", std::to_string(gone).c_str(), 1);
  Task<> flow = startFlow(installed() + "/kicklet");
  const bool finished = runUntil([&] { return flow.done(); });
  ::unsetenv("KICKLET_UPDATE_INSTALLER_PID");
  ASSERT_TRUE(finished);
  EXPECT_FALSE(fs::exists(installed() + "/update"));
  EXPECT_TRUE(fs::exists(installed() + "/kicklet"));
  EXPECT_EQ(requestsFor("/ostrel.kxl.json"), 1u) << "the check runs after the clean-up";
  EXPECT_EQ(_ended, 0);
}

TEST_F(InstallFlowTest, PageClosedDuringTheStartUpShowsAndStoresNothing) {
  _server->route("/ostrel.kxl.json", TestRoute().silenced());
  _environment.http.responseTimeout = std::chrono::milliseconds(1000);
  const struct {
    const char* label;
    bool installed;
  } cases[] = {{"installed copy checking", true}, {"bundle before its question", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string folder = c.installed ? installed() : unpacked();
    layOutBundle(folder, BundleSpec().withVersion("\"1.0.0.0\"").withLauncher("#!/bin/sh\n"));
    Task<> flow = startFlow(folder + "/kicklet");
    // The installed copy is closed while the server keeps it waiting for an answer.
    if (c.installed) {
      ASSERT_TRUE(runUntil([&] { return requestsFor("/ostrel.kxl.json") == 1; }));
    }
    _page.reset();
    _window.reset();
    // The flow ends where it waits: it never goes on, not even once the check has failed.
    EXPECT_FALSE(runUntil([&] { return flow.done(); }, std::chrono::milliseconds(1500)));
    EXPECT_TRUE(shownDialogs().empty());
    EXPECT_EQ(_ended, 0);
  }
}

TEST_F(InstallFlowTest, InstallLaterKeepsRunningWithoutAnUpdateCheck) {
  offerUpdate("2.0.0.0");
  layOutBundle(unpacked(), BundleSpec().withVersion("\"1.0.0.0\""));
  Task<> flow = startFlow(unpacked() + "/kicklet");
  answer(kInstallQuestion, {"Để sau", "Cài đặt"}, "Để sau");
  ASSERT_TRUE(runUntil([&] { return flow.done(); }));
  runFor(std::chrono::milliseconds(300));
  EXPECT_FALSE(view().updateOffer);
  EXPECT_TRUE(_server->requests().empty());
  EXPECT_EQ(_ended, 0);
  EXPECT_FALSE(fs::exists(installed()));
  EXPECT_TRUE(shownDialogs().empty());
}

TEST_F(InstallFlowTest, NewerBundleAsksToUpgradeAndLaterLeavesTheInstalledCopy) {
  layOutBundle(installed(), BundleSpec().withVersion("\"1.9\"").withLauncher("#!/bin/sh\n"));
  layOutBundle(unpacked(), BundleSpec().withVersion("\"1.10\""));
  Task<> flow = startFlow(unpacked() + "/kicklet");
  answer(kUpgradeQuestion, {"Để sau", "Nâng cấp"}, "Để sau");
  ASSERT_TRUE(runUntil([&] { return flow.done(); }));
  EXPECT_EQ(_ended, 0);
  EXPECT_NE(readText(installed() + "/manifest.json").find("1.9"), std::string::npos);
}

TEST_F(InstallFlowTest, FailedStepsShowTheStepAboveTheErrorAndKeepRunning) {
  const struct {
    const char* label;
    const char* kicklet;  // the bundle's executable; none: missing
    const char* step;
    const char* error;  // the start of the error's text
  } cases[] = {
      {"copy without executable", nullptr,
       "Chép bundle vào ~/.apps/ostrel.kxl và đăng ký launcher.",
       "The installed executable is missing."},
      {"launcher exits with 1", "echo '  it broke  ' >&2; exit 1",
       "Mở bản đã cài qua ~/.apps/ostrel.kxl/launch.sh.", "it broke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(unpacked());
    fs::remove_all(installed());
    layOutBundle(unpacked(),
                 BundleSpec().withVersion("\"1.0.0.0\"").withKicklet(c.kicklet ? c.kicklet : ""));
    if (!c.kicklet) fs::remove(unpacked() + "/kicklet");
    Task<> flow = startFlow(unpacked() + "/kicklet");
    answer(kInstallQuestion, {"Để sau", "Cài đặt"}, "Cài đặt");
    ASSERT_TRUE(runUntil([] { return dialogShowing(kErrorTitle) != nullptr; }));
    EXPECT_EQ(dialogShowing(kInstallProgress), nullptr) << "the progress dialog was not closed";
    GtkWidget* error = dialogShowing(kErrorTitle);
    ASSERT_EQ(labelsOf(error).size(), 1u);
    const std::string text = labelsOf(error)[0];
    EXPECT_EQ(text.rfind(std::string(c.step) + "\n\n" + c.error, 0), 0u) << text;
    EXPECT_FALSE(flow.done()) << "the flow waits for the dialog";
    answer(kErrorTitle, {"Đóng"}, "Đóng");
    ASSERT_TRUE(runUntil([&] { return flow.done(); }));
    EXPECT_EQ(_ended, 0);
    EXPECT_TRUE(shownDialogs().empty());
  }
}

TEST_F(InstallFlowTest, AcceptedInstallOrUpgradeEndsTheProcessOnceTheInstalledCopyRuns) {
  const struct {
    const char* label;
    bool fromUpdateFolder;
  } cases[] = {{"bundle", false}, {"update folder", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(unpacked());
    fs::remove_all(installed());
    _ended = 0;
    // The started copy leaves a mark, so the test sees which launcher ran.
    const std::string mark = root() + "/started";
    fs::remove(mark);
    const std::string script = "echo \"$KICKLET_UPDATE_INSTALLER_PID\" > '" + mark + "'";
    std::string executable;
    if (c.fromUpdateFolder) {
      layOutBundle(installed(),
                   BundleSpec().withVersion("\"1.0.0.0\"").withLauncher("#!/bin/sh\nexit 1\n"));
      layOutBundle(updateBundle(),
                   BundleSpec()
                       .withVersion("\"1.0.0.1\"")
                       .withKicklet(script)
                       .withLauncher("#!/bin/sh\ncd \"$(dirname \"$0\")\"\nexec ./kicklet\n"));
      executable = updateBundle() + "/kicklet";
    } else {
      layOutBundle(unpacked(), BundleSpec().withVersion("\"1.0.0.0\"").withKicklet(script));
      executable = unpacked() + "/kicklet";
    }
    Task<> flow = startFlow(executable);
    if (c.fromUpdateFolder) {
      answer(kUpgradeQuestion, {"Để sau", "Nâng cấp"}, "Nâng cấp");
    } else {
      answer(kInstallQuestion, {"Để sau", "Cài đặt"}, "Cài đặt");
    }
    ASSERT_TRUE(runUntil([&] { return _ended > 0; }));
    EXPECT_TRUE(_progressAtEnd) << "the progress stays until the end";
    ASSERT_TRUE(runUntil([&] { return flow.done(); }));
    EXPECT_EQ(_ended, 1);
    EXPECT_EQ(readText(installed() + "/manifest.json"),
              readText(fs::path(executable).parent_path().string() + "/manifest.json"));
    ASSERT_TRUE(runUntil([&] { return fs::exists(mark) && fs::file_size(mark) > 0; }));
    // Only a hand-over tells the installed copy whom to wait for.
    EXPECT_EQ(readText(mark), c.fromUpdateFolder ? std::to_string(::getpid()) + "\n" : "\n");
    EXPECT_EQ(dialogShowing(kErrorTitle), nullptr);
  }
}

TEST_F(InstallFlowTest, UpgradeLaterInTheUpdateFolderEndsTheProcess) {
  layOutBundle(installed(), BundleSpec().withVersion("\"1.0.0.0\"").withLauncher("#!/bin/sh\n"));
  layOutBundle(updateBundle(), BundleSpec().withVersion("\"1.0.0.1\""));
  Task<> flow = startFlow(updateBundle() + "/kicklet");
  answer(kUpgradeQuestion, {"Để sau", "Nâng cấp"}, "Để sau");
  ASSERT_TRUE(runUntil([&] { return _ended > 0; }));
  EXPECT_EQ(_ended, 1);
  EXPECT_NE(readText(installed() + "/manifest.json").find("1.0.0.0"), std::string::npos);
  EXPECT_TRUE(fs::exists(updateBundle() + "/manifest.json")) << "the download stays";
}

Task<> keepInformation(Task<Information> loading, std::optional<Information>& out) {
  out = co_await loading;
}

// Which copy is running decides whether it offers to install and whether it asks the update
// server, at start-up and on the information page.
TEST_F(InstallFlowTest, PackagedCopyNeitherInstallsNorUpdatesItself) {
  const std::string packaged = root() + "/usr/lib/kicklet";
  _environment.linuxContext.packagedFolder = packaged;
  const struct {
    const char* label;
    std::string folder;
    bool installQuestion;
    std::size_t startUpChecks;
    bool packaged;
    bool uninstallable;
  } cases[] = {
      {"unpacked bundle", unpacked(), true, 0, false, false},
      {"copy in ~/.apps", installed(), false, 1, false, true},
      {"copy in the packaged folder", packaged, false, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    _server->clearRoutes();
    offerUpdate("2.0.0.0");
    fs::remove_all(home());
    fs::remove_all(unpacked());
    fs::remove_all(packaged);
    layOutBundle(c.folder, BundleSpec().withVersion("\"1.0.0.0\"").withLauncher("#!/bin/sh\n"));
    Task<> flow = startFlow(c.folder + "/kicklet");
    if (c.installQuestion) answer(kInstallQuestion, {"Để sau", "Cài đặt"}, "Để sau");
    ASSERT_TRUE(runUntil([&] { return flow.done(); }));
    EXPECT_TRUE(shownDialogs().empty());
    EXPECT_EQ(requestsFor("/ostrel.kxl.json"), c.startUpChecks);
    EXPECT_EQ(view().updateOffer.has_value(), c.startUpChecks > 0);
    if (c.packaged) {
      EXPECT_FALSE(fs::exists(home())) << "the home folder is left alone";
    }

    std::optional<Information> information;
    Task<> loading = keepInformation(_page->controller().loadInformation(), information);
    ASSERT_TRUE(runUntil([&] { return loading.done(); }));
    ASSERT_TRUE(information);
    EXPECT_EQ(information->version, "1.0.0.0");
    EXPECT_EQ(information->packaged, c.packaged);
    EXPECT_EQ(information->uninstallable, c.uninstallable);
    EXPECT_EQ(information->offer.has_value(), !c.packaged);
    EXPECT_EQ(requestsFor("/ostrel.kxl.json"), c.startUpChecks + (c.packaged ? 0 : 1));
    EXPECT_EQ(_ended, 0);
  }
}

TEST_F(InstallFlowTest, UninstallAsksThenRemovesTheInstallAndEndsTheProcess) {
  const std::string store = root() + "/data/Kicklet";
  const struct {
    const char* label;
    bool tick;
    const char* press;
    bool removed;
  } cases[] = {
      {"cancelled", true, "Hủy", false},
      {"history kept", false, "Gỡ cài đặt", true},
      {"history removed", true, "Gỡ cài đặt", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    _ended = 0;
    fs::remove_all(installed());
    layOutBundle(installed(), BundleSpec().withVersion("\"1.0.0.0\"").withLauncher("#!/bin/sh\n"));
    writeText(store + "/kicklets.sqlite3", "db");
    Task<> flow = startFlow(installed() + "/kicklet");
    ASSERT_TRUE(runUntil([&] { return flow.done(); }));
    ASSERT_TRUE(fs::exists(home() + "/.local/share/applications/ostrel-kxl.desktop"));
    Task<> uninstall = KickletPagePrivate::_uninstallApp(_page->controller());
    ASSERT_TRUE(runUntil([] { return dialogShowing("Gỡ cài đặt Kicklet") != nullptr; }));
    GtkWidget* question = dialogShowing("Gỡ cài đặt Kicklet");
    for (GtkWidget* w : widgetsOf(question)) {
      if (GTK_IS_CHECK_BUTTON(w)) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), c.tick);
    }
    press(question, c.press);
    ASSERT_TRUE(runUntil([&] { return uninstall.done(); }));
    EXPECT_EQ(_ended, c.removed ? 1 : 0);
    EXPECT_EQ(fs::exists(installed()), !c.removed);
    EXPECT_EQ(fs::exists(home() + "/.local/share/applications/ostrel-kxl.desktop"), !c.removed);
    EXPECT_EQ(fs::exists(store), !(c.removed && c.tick));
    EXPECT_EQ(dialogShowing(kErrorTitle), nullptr);
  }
}

TEST_F(InstallFlowTest, OnlyTheInstalledCopyUninstallsItself) {
  layOutBundle(installed(), BundleSpec().withVersion("\"1.0.0.0\"").withLauncher("#!/bin/sh\n"));
  layOutBundle(unpacked(), BundleSpec().withVersion("\"1.0.0.0\""));
  Task<> flow = startFlow(unpacked() + "/kicklet");
  ASSERT_TRUE(runUntil([&] { return flow.done(); }));
  Task<> uninstall = KickletPagePrivate::_uninstallApp(_page->controller());
  answer("Gỡ cài đặt Kicklet", {"Xóa cả lịch sử và cài đặt", "Hủy", "Gỡ cài đặt"}, "Gỡ cài đặt");
  ASSERT_TRUE(runUntil([] { return dialogShowing(kErrorTitle) != nullptr; }));
  const std::string text = labelsOf(dialogShowing(kErrorTitle))[0];
  EXPECT_EQ(text.rfind("Gỡ cài đặt Kicklet khỏi ~/.apps/ostrel.kxl.\n\n", 0), 0u) << text;
  answer(kErrorTitle, {"Đóng"}, "Đóng");
  ASSERT_TRUE(runUntil([&] { return uninstall.done(); }));
  EXPECT_EQ(_ended, 0);
  EXPECT_TRUE(fs::exists(installed() + "/kicklet"));
}

// The installed copy with the offer from its start-up check.
class UpdateFlowTest : public InstallFlowTest {
 protected:
  void SetUp() override {
    InstallFlowTest::SetUp();
    offerUpdate("1.0.0.1");
    layOutBundle(installed(), BundleSpec().withVersion("\"1.0.0.0\"").withLauncher("#!/bin/sh\n"));
    _startup.emplace(startFlow(installed() + "/kicklet"));
    ASSERT_TRUE(runUntil([&] { return _startup->done(); }));
    ASSERT_TRUE(view().updateOffer);
  }

  std::optional<Task<>> _startup;
};

TEST_F(UpdateFlowTest, FailedDownloadShowsTheLastStatusAndAllowsAnotherTry) {
  const UpdateOffer offer = *view().updateOffer;
  // Pressed twice before anything came back: one update runs.
  actions().installUpdate(offer);
  EXPECT_TRUE(view().updateInProgress);
  actions().installUpdate(offer);
  ASSERT_TRUE(runUntil([] { return dialogShowing(kErrorTitle) != nullptr; }));
  EXPECT_EQ(requestsFor("/download/ostrel.kxl/update"), 1u);
  EXPECT_EQ(dialogShowing("Cập nhật Kicko"), nullptr) << "the progress dialog was not closed";
  EXPECT_FALSE(view().updateInProgress);
  EXPECT_EQ(view().updateOffer, offer);
  const auto labels = labelsOf(dialogShowing(kErrorTitle));
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].rfind("Đang tải gói cập nhật…\n\nHTTP 404", 0), 0u) << labels[0];
  answer(kErrorTitle, {"Đóng"}, "Đóng");
  ASSERT_TRUE(runUntil([] { return shownDialogs().empty(); }));

  // Again, now failing after the download: the error names that later stage.
  _server->route("/download/ostrel.kxl/update", TestRoute::ok("not a zip"));
  actions().installUpdate(offer);
  ASSERT_TRUE(runUntil([] { return dialogShowing(kErrorTitle) != nullptr; }));
  EXPECT_EQ(requestsFor("/download/ostrel.kxl/update"), 2u);
  const auto again = labelsOf(dialogShowing(kErrorTitle));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], "Đang kiểm tra gói ZIP…\n\nExpected a ZIP update package.") << again[0];
  EXPECT_EQ(_ended, 0);
}

// "Hủy" while the server trickles the package: the download stops, what came of it goes, and
// the page is as before the update, with no error and the offer still there.
TEST_F(UpdateFlowTest, CancelStopsTheDownloadAndLeavesNothingBehind) {
  const std::string stage = root() + "/stage";
  layOutBundle(stage + "/ostrel-kxl-1.0.0.1",
               BundleSpec().withVersion("\"1.0.0.1\"").withLauncher("#!/bin/sh\nexit 0\n"));
  testing::zipEntries(stage, stage + "/package.zip", {"ostrel-kxl-1.0.0.1"});
  _server->route("/download/ostrel.kxl/update",
                 TestRoute::ok(readText(stage + "/package.zip")).trickling(20));
  const UpdateOffer offer = *view().updateOffer;
  actions().installUpdate(offer);
  const std::string package = installed() + "/update/" + offer.filename;
  ASSERT_TRUE(runUntil([&] { return fs::exists(package) && fs::file_size(package) > 0; }));
  GtkWidget* progress = dialogShowing("Cập nhật Kicko");
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(buttonsOf(progress), std::vector<std::string>{"Hủy"});
  press(progress, "Hủy");

  ASSERT_TRUE(runUntil([&] { return !view().updateInProgress; }));
  EXPECT_EQ(dialogShowing("Cập nhật Kicko"), nullptr);
  EXPECT_FALSE(fs::exists(installed() + "/update")) << "what was downloaded stays";
  runFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(shownDialogs().empty()) << "no error, no other dialog";
  EXPECT_EQ(view().updateOffer, offer);
  EXPECT_EQ(_ended, 0);
  EXPECT_EQ(readText(installed() + "/manifest.json").find("1.0.0.1"), std::string::npos);
}

TEST_F(UpdateFlowTest, CompletedHandOverEndsTheProcessWithTheFlagStillSet) {
  const std::string stage = root() + "/stage";
  layOutBundle(stage + "/ostrel-kxl-1.0.0.1",
               BundleSpec().withVersion("\"1.0.0.1\"").withLauncher("#!/bin/sh\nexit 0\n"));
  testing::zipEntries(stage, stage + "/package.zip", {"ostrel-kxl-1.0.0.1"});
  _server->route("/download/ostrel.kxl/update", TestRoute::ok(readText(stage + "/package.zip")));
  actions().installUpdate(*view().updateOffer);
  ASSERT_TRUE(runUntil([&] { return _ended > 0; }));
  EXPECT_EQ(_ended, 1);
  EXPECT_FALSE(_updateProgressAtEnd) << "the update progress closes before the end";
  EXPECT_EQ(dialogShowing(kErrorTitle), nullptr);
  EXPECT_TRUE(view().updateInProgress) << "the process ends; nothing may start another update";
  EXPECT_TRUE(fs::exists(installed() + "/update/ostrel-kxl-1.0.0.1/launch.sh"));
}

}  // namespace
}  // namespace kicklet
