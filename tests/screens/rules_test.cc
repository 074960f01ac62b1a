#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "screens/command_options_fields.h"
#include "screens/view_fixture.h"
#include "screens/view_rules.h"

namespace kicklet {
namespace {

using testing::buttonWithTooltip;
using testing::findAll;
using testing::findOne;
using testing::hasClass;
using testing::labelText;
using testing::tooltipOf;

const std::string kPath = "/projects/alpha/a.kxl";

TEST(GitIndicatorRule, DecidesInOrder) {
  using Kind = GitIndicator::Kind;
  struct Case {
    const char* what;
    std::optional<std::string> checkingPath;
    std::optional<GitStatus> status;
    GitIndicator expected;
  };
  const Case cases[] = {
      {"no status for this path", std::nullopt, std::nullopt, {}},
      {"checking wins over a status",
       kPath,
       GitStatus{.changes = 3, .error = "x"},
       {.kind = Kind::checking, .tooltip = "Đang kiểm tra Git"}},
      {"checking another path",
       "/other.kxl",
       GitStatus{},
       {.kind = Kind::clean, .tooltip = "Không có thay đổi"}},
      {"error alone, whatever the counts",
       std::nullopt,
       GitStatus{.changes = 4, .error = "Could not run git status", .incomingFiles = 2},
       {.kind = Kind::error, .tooltip = "Could not run git status"}},
      {"clean", std::nullopt, GitStatus{}, {.kind = Kind::clean, .tooltip = "Không có thay đổi"}},
      {"changes and incoming",
       std::nullopt,
       GitStatus{.changes = 3, .incomingFiles = 2},
       {.kind = Kind::badges,
        .changes = 3,
        .incomingFiles = 2,
        .changesTooltip = "3 mục thay đổi cục bộ",
        .incomingTooltip = "Cần pull · 2 tệp thay đổi từ remote"}},
      {"incoming 0 is still shown",
       std::nullopt,
       GitStatus{.changes = 0, .incomingFiles = 0},
       {.kind = Kind::badges,
        .incomingFiles = 0,
        .incomingTooltip = "Cần pull · 0 tệp thay đổi từ remote"}},
      {"changes only",
       std::nullopt,
       GitStatus{.changes = 12},
       {.kind = Kind::badges, .changes = 12, .changesTooltip = "12 mục thay đổi cục bộ"}},
      {"outgoing only",
       std::nullopt,
       GitStatus{.outgoingCommits = 2},
       {.kind = Kind::badges, .outgoingCommits = 2, .outgoingTooltip = "2 commit chưa push"}},
      {"ahead and behind: diverged",
       std::nullopt,
       GitStatus{.changes = 1, .incomingFiles = 0, .outgoingCommits = 3},
       {.kind = Kind::badges,
        .changes = 1,
        .incomingFiles = 0,
        .outgoingCommits = 3,
        .changesTooltip = "1 mục thay đổi cục bộ",
        .incomingTooltip = "Cần pull · 0 tệp thay đổi từ remote",
        .outgoingTooltip = "3 commit chưa push",
        .divergedNote = "Nhánh đã tách: 3 commit chưa push, 0 tệp thay đổi từ remote."}},
      {"error wins over outgoing commits",
       std::nullopt,
       GitStatus{.error = "git diff upstream lỗi (mã 2).", .outgoingCommits = 1},
       {.kind = Kind::error, .tooltip = "git diff upstream lỗi (mã 2)."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KickletViewInputs in;
    in.gitCheckingPath = c.checkingPath;
    if (c.status) in.gitStatuses[kPath] = *c.status;
    in.gitStatuses["/projects/other/o.kxl"] = GitStatus{.changes = 9};
    EXPECT_EQ(gitIndicatorFor(kPath, in), c.expected);
  }
}

TEST(GitIndicatorRule, BadgeTextsAndRowTooltip) {
  EXPECT_EQ(badgeText(0), "0");
  EXPECT_EQ(badgeText(99), "99");
  EXPECT_EQ(badgeText(100), "99+");
  EXPECT_EQ(badgeText(12, true), "↑12");
  EXPECT_EQ(badgeText(1234567, true), "↑99+");
  EXPECT_EQ(historyRowTooltip(kPath, {}), kPath);
  EXPECT_EQ(historyRowTooltip(kPath, {.kind = GitIndicator::Kind::badges, .outgoingCommits = 1}),
            kPath);
  EXPECT_EQ(historyRowTooltip(kPath, {.kind = GitIndicator::Kind::badges, .divergedNote = "x."}),
            kPath + "\nx.");
}

// The "Nâng cao" fields as text: what a command holds reads back unchanged, empty fields set
// nothing, and a field that cannot be read says so.
TEST(CommandOptionsFieldsRule, ReadWhatTheyShowAndNameWhatTheyCannotRead) {
  const CommandOptions full{.cwd = "web app",
                            .env = {{"A", "x = y"}, {"EMPTY", ""}},
                            .shell = "/usr/bin/fish",
                            .ask = {{"V", "Phiên bản", "1.0"}, {"N", "", ""}, {"D", "", "d|e"}},
                            .description = "Ships it"};
  const CommandOptionsFields fields = optionsFields(full);
  EXPECT_EQ(fields.env, "A=x = y\nEMPTY=");
  EXPECT_EQ(fields.ask, "V | Phiên bản | 1.0\nN\nD |  | d|e");
  EXPECT_EQ(readOptionsFields(fields).options, full);
  EXPECT_EQ(readOptionsFields({}).options, CommandOptions{});

  const struct {
    const char* label;
    CommandOptionsFields typed;
    std::optional<CommandOptions> options;
    bool shell, env, ask;  // which field says it cannot be read
  } cases[] = {
      {"trimmed names and folders, blank lines skipped",
       {" d ", " sub ", " bash ", "\n K = v \n\n", " V |  L  \n"},
       CommandOptions{.cwd = "sub",
                      .env = {{"K", " v "}},
                      .shell = "bash",
                      .ask = {{"V", "L", ""}},
                      .description = "d"}},
      {"unknown shell", {.shell = "python"}, std::nullopt, true, false, false},
      {"relative shell path", {.shell = "bin/sh"}, std::nullopt, true, false, false},
      {"env line without a name", {.env = "=v"}, std::nullopt, false, true, false},
      {"env line without =", {.env = "JUSTNAME"}, std::nullopt, false, true, false},
      {"question without a variable name", {.ask = "1X | a"}, std::nullopt, false, false, true},
      {"question asked twice", {.ask = "V\nV"}, std::nullopt, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ReadOptionsFields read = readOptionsFields(c.typed);
    EXPECT_EQ(read.options, c.options);
    EXPECT_EQ(read.shellProblem.has_value(), c.shell);
    EXPECT_EQ(read.envProblem.has_value(), c.env);
    EXPECT_EQ(read.askProblem.has_value(), c.ask);
  }
}

TEST(CommandIconRule, LooksAtTheCommandLinePrefixOnly) {
  struct Case {
    const char* commandLine;
    std::optional<std::string> asset;
  };
  const Case cases[] = {
      {"gradlew assemble", "assets/gradle.png"},
      {"Gradle build", "assets/gradle.png"},
      {"GRADLE", "assets/gradle.png"},
      {"  \t\ngradle test", "assets/gradle.png"},
      {"   pwsh -File build.ps1", "assets/terminal.png"},
      {"PWSH", "assets/terminal.png"},
      {"./gradlew assemble", std::nullopt},
      {"sh gradle", std::nullopt},
      {"grad", std::nullopt},
      {"echo pwsh", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    EXPECT_EQ(commandIconAsset(c.commandLine), c.asset);
  }
}

class ViewDecorations : public testing::ViewTest {};

// The labels and icons shown at the right end of a history row.
struct ShownIndicator {
  std::vector<std::string> badges;  // "text|tooltip|class"
  std::vector<std::string> marks;   // "kind|tooltip"
};
ShownIndicator indicatorOf(GtkWidget* row) {
  ShownIndicator shown;
  for (GtkWidget* l : findAll(row, GTK_TYPE_LABEL)) {
    if (!hasClass(l, "badge")) continue;
    shown.badges.push_back(labelText(l) + "|" + tooltipOf(l) + "|" +
                           (hasClass(l, "badge-changes")    ? "changes"
                            : hasClass(l, "badge-outgoing") ? "outgoing"
                                                            : "incoming"));
  }
  for (GtkWidget* s : findAll(row, GTK_TYPE_SPINNER))
    shown.marks.push_back("checking|" + tooltipOf(s));
  for (GtkWidget* w : findAll(row, GTK_TYPE_WIDGET)) {
    if (hasClass(w, "git-error")) shown.marks.push_back("error|" + tooltipOf(w));
    if (hasClass(w, "git-clean")) shown.marks.push_back("clean|" + tooltipOf(w));
  }
  return shown;
}
GtkWidget* rowAt(GtkListBox* list, int index) {
  return GTK_WIDGET(gtk_list_box_get_row_at_index(list, index));
}
// The picture an image shows, when it shows one.
GdkPixbuf* pictureOf(GtkWidget* image) {
  return gtk_image_get_storage_type(GTK_IMAGE(image)) == GTK_IMAGE_PIXBUF
             ? gtk_image_get_pixbuf(GTK_IMAGE(image))
             : nullptr;
}

TEST_F(ViewDecorations, HistoryRowsShowTheirGitIndicatorOnlyWithGitSupport) {
  KickletViewInputs in;
  in.loading = false;
  in.history = {{std::nullopt, "A", "/a.kxl"},
                {std::nullopt, "B", "/b.kxl"},
                {std::nullopt, "C", "/c.kxl"},
                {std::nullopt, "D", "/d.kxl"}};
  in.gitStatuses["/a.kxl"] = GitStatus{.changes = 3, .incomingFiles = 2};
  in.gitStatuses["/b.kxl"] = GitStatus{.changes = 1, .error = "fetch failed"};
  in.gitStatuses["/c.kxl"] = GitStatus{};
  in.gitCheckingPath = "/d.kxl";
  render(in);
  for (int i = 0; i < 4; ++i) {
    const ShownIndicator shown = indicatorOf(rowAt(_view->historyList(), i));
    EXPECT_TRUE(shown.badges.empty() && shown.marks.empty())
        << "row " << i << " without Git support";
  }

  in.enabledSettings.insert(AppSetting::gitSupport);
  render(in);
  auto row = [&](int i) { return indicatorOf(rowAt(_view->historyList(), i)); };
  EXPECT_EQ(row(0).badges,
            (std::vector<std::string>{"3|3 mục thay đổi cục bộ|changes",
                                      "2|Cần pull · 2 tệp thay đổi từ remote|incoming"}));
  EXPECT_EQ(row(1).marks, (std::vector<std::string>{"error|fetch failed"}));
  EXPECT_TRUE(row(1).badges.empty());
  EXPECT_EQ(row(2).marks, (std::vector<std::string>{"clean|Không có thay đổi"}));
  EXPECT_EQ(row(3).marks, (std::vector<std::string>{"checking|Đang kiểm tra Git"}));

  // A later render updates the rows in place.
  in.gitCheckingPath.reset();
  in.gitStatuses["/d.kxl"] = GitStatus{.changes = 0, .incomingFiles = 0};
  render(in);
  EXPECT_TRUE(row(3).marks.empty());
  EXPECT_EQ(row(3).badges,
            (std::vector<std::string>{"0|Cần pull · 0 tệp thay đổi từ remote|incoming"}));
  EXPECT_EQ(tooltipOf(rowAt(_view->historyList(), 3)), "/d.kxl");

  // Commits going out get their badge after the incoming one; ahead and behind at once is
  // said in the row's tooltip, which goes back to the path when that passes.
  in.gitStatuses["/c.kxl"] = GitStatus{.changes = 2, .incomingFiles = 1, .outgoingCommits = 4};
  render(in);
  EXPECT_EQ(row(2).badges,
            (std::vector<std::string>{"2|2 mục thay đổi cục bộ|changes",
                                      "1|Cần pull · 1 tệp thay đổi từ remote|incoming",
                                      "↑4|4 commit chưa push|outgoing"}));
  EXPECT_EQ(tooltipOf(rowAt(_view->historyList(), 2)),
            "/c.kxl\nNhánh đã tách: 4 commit chưa push, 1 tệp thay đổi từ remote.");
  in.gitStatuses["/c.kxl"] = GitStatus{.outgoingCommits = 4};
  render(in);
  EXPECT_EQ(row(2).badges, (std::vector<std::string>{"↑4|4 commit chưa push|outgoing"}));
  EXPECT_EQ(tooltipOf(rowAt(_view->historyList(), 2)), "/c.kxl");
}

// The alpha of the pixel at (x, y) of `widget` drawn on its own.
int alphaAt(GtkWidget* widget, int x, int y) {
  const int w = gtk_widget_get_allocated_width(widget);
  const int h = gtk_widget_get_allocated_height(widget);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const auto pixel = reinterpret_cast<const std::uint32_t*>(
      data + std::ptrdiff_t{y} * cairo_image_surface_get_stride(surface))[x];
  cairo_surface_destroy(surface);
  return static_cast<int>(pixel >> 24);
}
std::string iconOf(GtkWidget* image) {
  const gchar* name = nullptr;
  gtk_image_get_icon_name(GTK_IMAGE(image), &name, nullptr);
  return name != nullptr ? name : "";
}

TEST_F(ViewDecorations, GitMarksAndButtonsReadAsTheirState) {
  KickletViewInputs in;
  in.loading = false;
  in.enabledSettings.insert(AppSetting::gitSupport);
  in.configPath = "/a.kxl";
  in.history = {{std::nullopt, "A", "/a.kxl"}, {std::nullopt, "B", "/b.kxl"}};
  in.gitStatuses["/a.kxl"] = GitStatus{};
  in.gitStatuses["/b.kxl"] = GitStatus{.error = "fetch failed"};
  render(in);
  GtkIconTheme* theme = gtk_icon_theme_get_default();

  GtkWidget* clean = findOne(
      rowAt(_view->historyList(), 0), GTK_TYPE_IMAGE,
      [](GtkWidget* i) { return hasClass(i, "git-clean"); }, "clean mark");
  ASSERT_NE(clean, nullptr);
  EXPECT_EQ(iconOf(clean), "emblem-default-symbolic") << "a filled check-mark circle";

  // The warning is an outline: its edge is drawn, its inside left clear.
  GtkWidget* warning = findOne(
      rowAt(_view->historyList(), 1), GTK_TYPE_WIDGET,
      [](GtkWidget* w) { return hasClass(w, "git-error"); }, "warning mark");
  ASSERT_NE(warning, nullptr);
  ASSERT_EQ(gtk_widget_get_allocated_width(warning), 16);
  ASSERT_EQ(gtk_widget_get_allocated_height(warning), 16);
  EXPECT_GT(alphaAt(warning, 4, 14), 0) << "the bottom edge";
  EXPECT_GT(alphaAt(warning, 8, 7), 0) << "the stroke of the exclamation mark";
  EXPECT_EQ(alphaAt(warning, 5, 11), 0) << "inside the triangle";

  // Pull and Push show arrows, pointing down and up: the head's wings lie at the bottom for
  // Pull and at the top for Push.
  const struct {
    const char* tooltip;
    bool down;
  } buttons[] = {{"Git Pull", true}, {"Git Push", false}};
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.tooltip);
    GtkWidget* arrow = gtk_button_get_image(GTK_BUTTON(buttonWithTooltip(root(), b.tooltip)));
    ASSERT_NE(arrow, nullptr);
    ASSERT_EQ(gtk_widget_get_allocated_width(arrow), 16);
    EXPECT_GT(alphaAt(arrow, 8, 8), 0) << "the shaft";
    EXPECT_EQ(alphaAt(arrow, 4, 9) > 0, b.down) << "a wing at the bottom";
    EXPECT_EQ(alphaAt(arrow, 4, 6) > 0, !b.down) << "a wing at the top";
  }
  EXPECT_TRUE(gtk_icon_theme_has_icon(theme, "emblem-default-symbolic"))
      << "the clean mark's icon is in the icon theme";
}

KickletViewInputs commandsWithIcons() {
  KickletViewInputs in;
  in.loading = false;
  in.configPath = "/p/i.kxl";
  in.commands = {{"Gradle", "gradlew build"}, {"Shell", "  pwsh"}, {"Plain", "./gradlew build"}};
  return in;
}

TEST_F(ViewDecorations, CommandRowsShowTheAssetPictureByTheIconRule) {
  render(commandsWithIcons());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::vector<GdkPixbuf*> pictures;
    for (GtkWidget* image : findAll(rowAt(_view->commandList(), i), GTK_TYPE_IMAGE)) {
      if (GdkPixbuf* picture = pictureOf(image)) pictures.push_back(picture);
    }
    if (i == 2) {
      EXPECT_TRUE(pictures.empty());
      continue;
    }
    ASSERT_EQ(pictures.size(), 1u) << "the asset picture was not loaded";
    EXPECT_EQ(gdk_pixbuf_get_width(pictures[0]), 48);
    EXPECT_EQ(gdk_pixbuf_get_height(pictures[0]), 48);
  }
}

TEST_F(ViewDecorations, HistoryIconsAreDecodedSmallAndMissingOnesLeaveAGap) {
  const std::string icon = std::string(std::getenv("KICKLET_SOURCE_DIR")) + "/assets/gradle.png";
  KickletViewInputs in;
  in.loading = false;
  in.history = {{icon, "With icon", "/a.kxl"},
                {"/no/such/icon.png", "Gone", "/b.kxl"},
                {std::nullopt, "None", "/c.kxl"}};
  render(in);
  const int expectedWidth[] = {32, 0, 0};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(in.history[i].name);
    const std::vector<GtkWidget*> images = findAll(rowAt(_view->historyList(), i), GTK_TYPE_IMAGE);
    ASSERT_EQ(images.size(), 1u);
    GdkPixbuf* picture = pictureOf(images[0]);
    EXPECT_EQ(picture ? gdk_pixbuf_get_width(picture) : 0, expectedWidth[i]);
    EXPECT_EQ(picture ? gdk_pixbuf_get_height(picture) : 0, expectedWidth[i]);
  }
}

}  // namespace
}  // namespace kicklet

namespace kicklet {
namespace {

TEST(CommandFilter, KeepsEntriesHoldingEveryWord) {
  const std::vector<LaunchEntry> commands = {
      {"Build", "gradle build"},
      {"Chạy thử", "npm test"},
      {"Deploy", "ssh host ./deploy.sh"},
      {"ỆP", "echo x"},
  };
  struct Case {
    const char* query;
    std::vector<std::size_t> expected;
  };
  const Case cases[] = {
      {"", {0, 1, 2, 3}},
      {"   ", {0, 1, 2, 3}},
      {"build", {0}},  // name and command line both
      {"BUILD", {0}},  // letter case aside
      {"npm", {1}},    // command line only
      {"chạy", {1}},   // non-ASCII letters
      {"CHẠY", {1}},
      {"ệp", {3}},                  // precomposed against precomposed upper case
      {"e\xcc\xa3\xcc\x82p", {3}},  // the same letter typed as combining marks
      {"deploy ssh", {2}},          // every word, anywhere
      {"deploy npm", {}},           // one word missing
      {"zzz", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(filterCommands(commands, c.query), c.expected);
  }
}

TEST(WindowTitle, ProjectNameBeforeKicklet) {
  KickletViewInputs in;
  EXPECT_EQ(windowTitleFor(in), "Kicklet");
  in.title = "Web";
  EXPECT_EQ(windowTitleFor(in), "Web - Kicklet");
}

}  // namespace
}  // namespace kicklet
