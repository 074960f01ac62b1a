/*
 * Checks how the .kxl type is registered for one user. _setUserDefaultMimeHandler edits
 * mimeapps.list under the fixture's home. registerKxlFiles copies the installed MIME definition
 * into the user MIME database, refreshes it with update-mime-database and sets the default handler
 * with xdg-mime, editing mimeapps.list itself when xdg-mime fails or cannot be found. Each table
 * case rebuilds the files it reads, so one case's result never feeds the next. Tool trouble shows
 * up only as lines on stderr, never as an exception.
 */
#include "linux_install/mime_registration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "linux_install/install_fixture.h"
#include "linux_install/mime_registration_private.h"
#include "support/errors.h"

namespace kicklet {
namespace {

namespace fs = std::filesystem;

// The whole line the registration writes: key, equals sign, then the desktop ID list ending in a
// semicolon.
constexpr const char* kEntry = "application/x-kicklet=ostrel-kxl.desktop;";

class MimeRegistrationTest : public LinuxInstallTest {
 protected:
  std::string defaults() const { return home() + "/.config/mimeapps.list"; }
  // The executable sits in the installed folder, so registerKxlFiles looks for kicklet-mime.xml
  // beside it, as the missing-definition test shows.
  LinuxContext installedContext() const { return {home(), installed() + "/kicklet"}; }
};

// An old kicklet value inside a defaults section is dropped before the entry is placed. The entry
// goes after a section's trailing blank line, right before the next header. A header counts only
// when it starts the line, though trailing blanks after it are allowed. When no section exists,
// one is appended after a blank line, unless the file already ends with one. For example, "# only"
// becomes "# only", a blank line, the header, then the entry. Lone "\r" and "\r\n" both come out
// as "\n".
TEST_F(MimeRegistrationTest, DefaultsFileGetsTheEntryAtTheEndOfTheFirstDefaultsSection) {
  const std::string entry = kEntry;
  const struct {
    const char* name;
    std::optional<std::string> before;  // none: no file
    std::string after;
  } cases[] = {
      {"no file", std::nullopt, "[Default Applications]\n" + entry + "\n"},
      {"empty file", "", "[Default Applications]\n" + entry + "\n"},
      {"only added associations",
       "[Added Associations]\napplication/x-kicklet=other.desktop;\ntext/plain=ed.desktop;\n",
       "[Added Associations]\napplication/x-kicklet=other.desktop;\ntext/plain=ed.desktop;\n"
       "\n[Default Applications]\n" +
           entry + "\n"},
      {"ends with a blank line", "# mine\n\n", "# mine\n\n[Default Applications]\n" + entry + "\n"},
      {"old value, blank line, next section",
       "[Default Applications]\napplication/x-kicklet=old.desktop;\ntext/plain=ed.desktop;\n\n"
       "[Added Associations]\nimage/png=view.desktop;\n",
       "[Default Applications]\ntext/plain=ed.desktop;\n\n" + entry +
           "\n[Added Associations]\nimage/png=view.desktop;\n"},
      {"defaults section last", "[Added Associations]\na/b=c;\n[Default Applications]\nx/y=z;\n",
       "[Added Associations]\na/b=c;\n[Default Applications]\nx/y=z;\n" + entry + "\n"},
      {"two defaults sections",
       "[Default Applications]\napplication/x-kicklet=a.desktop;\n[Other]\nk=v\n"
       "[Default Applications]\napplication/x-kicklet=b.desktop;\nx/y=z;\n",
       "[Default Applications]\n" + entry + "\n[Other]\nk=v\n[Default Applications]\nx/y=z;\n"},
      {"indented header is no header", "  [Default Applications]\n",
       "  [Default Applications]\n\n[Default Applications]\n" + entry + "\n"},
      {"header with trailing blanks", "[Default Applications]  \napplication/x-kicklet=old;\n",
       "[Default Applications]  \n" + entry + "\n"},
      {"indented value stays", "[Default Applications]\n  application/x-kicklet=old;\n",
       "[Default Applications]\n  application/x-kicklet=old;\n" + entry + "\n"},
      {"value outside defaults stays", "application/x-kicklet=top;\n",
       "application/x-kicklet=top;\n\n[Default Applications]\n" + entry + "\n"},
      {"already set", "[Default Applications]\n" + entry + "\n",
       "[Default Applications]\n" + entry + "\n"},
      {"carriage returns", "[Default Applications]\r\nx/y=z;\r[Other]\r\nk=v",
       "[Default Applications]\nx/y=z;\n" + entry + "\n[Other]\nk=v\n"},
      {"no final line end", "# only", "# only\n\n[Default Applications]\n" + entry + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the folder lets the "no file" case start with no mimeapps.list at all.
    fs::remove_all(home() + "/.config");
    if (c.before) scratch::writeFile(defaults(), *c.before);
    _setUserDefaultMimeHandler(context());
    EXPECT_EQ(scratch::readFile(defaults()), c.after);
  }
}

// The file holds a byte that is not valid UTF-8. The call must throw FileSystemError naming that
// file and leave its bytes exactly as they were.
TEST_F(MimeRegistrationTest, DefaultsFileThatIsNotUtf8IsLeftAlone) {
  scratch::writeFile(defaults(), "[Default Applications]\nx=\xff\n");
  try {
    _setUserDefaultMimeHandler(context());
    FAIL() << "edited";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(e.path(), defaults());
  }
  EXPECT_EQ(scratch::readFile(defaults()), "[Default Applications]\nx=\xff\n");
}

// For each case, PATH starts with a fresh folder of shell scripts named after the desktop tools.
// With onlyStandIns set, nothing else on PATH can be found. mimeapps.list is edited only when
// xdg-mime exits non-zero or is absent. A failed database refresh only warns. Stderr from a tool
// is trimmed into the warning, and an empty stderr gives "exit status N" for update-mime-database
// but nothing after the colon for xdg-mime.
TEST_F(MimeRegistrationTest, WarnsAndFallsBackWhenDesktopToolsFail) {
  const std::string database = home() + "/.local/share/mime";
  const std::string xdgArgs = " xdg-mime default ostrel-kxl.desktop application/x-kicklet";
  const std::string original = "[Added Associations]\ntext/plain=ed.desktop;\n";
  const std::string edited = original + "\n[Default Applications]\n" + kEntry + "\n";
  const struct {
    const char* name;
    std::optional<std::string> updateMimeDatabase;  // stand-in body; none: the real one
    std::optional<std::string> xdgMime;             // stand-in body; none: missing
    bool onlyStandIns;                              // PATH holds nothing else
    std::string warnings;                           // a trailing "*" matches any rest of line
    bool edited;
  } cases[] = {
      {"xdg-mime succeeds", std::nullopt, "exit 0", false, "", false},
      {"xdg-mime refuses", std::nullopt, "echo ' no handler ' >&2; exit 4", false,
       "Could not set the default .kxl handler: no handler\n", true},
      {"xdg-mime missing", "exit 0", std::nullopt, true, "xdg-mime is unavailable: *", true},
      {"database refresh fails", "echo 'bad db' >&2; exit 2", "exit 0", false,
       "Could not refresh the user MIME database: bad db: update-mime-database " + database + "\n",
       false},
      {"both fail", "exit 1", "exit 3", false,
       "Could not refresh the user MIME database: exit status 1: update-mime-database " + database +
           "\nCould not set the default .kxl handler: \n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    // The definition copied from the bundle is what registerKxlFiles must put into the database's
    // packages folder, as checked below.
    scratch::writeFile(installed() + "/kicklet-mime.xml",
                       scratch::readFile(bundle() + "/kicklet-mime.xml"));
    scratch::writeFile(defaults(), original);
    // Naming the folder after the case keeps scripts from earlier cases off PATH.
    const std::string tools = dir / (std::string("tools-") + c.name);
    fs::create_directories(tools);
    if (c.updateMimeDatabase)
      scratch::writeScript(tools + "/update-mime-database", *c.updateMimeDatabase);
    if (c.xdgMime) scratch::writeScript(tools + "/xdg-mime", *c.xdgMime);
    // PATH goes back to its earlier value when this object leaves scope at the end of the
    // iteration.
    scratch::Environment path;
    path.set("PATH", c.onlyStandIns ? tools : tools + ":" + std::getenv("PATH"));

    ::testing::internal::CaptureStderr();
    registerKxlFiles(installedContext());
    const std::string warnings = ::testing::internal::GetCapturedStderr();

    // For a trailing "*", the prefix must match. The rest must hold the full xdg-mime command
    // line, and the output must be exactly one line, so no second warning slips in.
    if (!c.warnings.empty() && c.warnings.back() == '*') {
      const std::string prefix = c.warnings.substr(0, c.warnings.size() - 1);
      EXPECT_EQ(warnings.substr(0, prefix.size()), prefix);
      EXPECT_NE(warnings.find(xdgArgs + "\n"), std::string::npos) << warnings;
      EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
    } else {
      EXPECT_EQ(warnings, c.warnings);
    }
    EXPECT_EQ(scratch::readFile(defaults()), c.edited ? edited : original);
    EXPECT_EQ(scratch::readFile(database + "/packages/ostrel-kxl.xml"),
              scratch::readFile(bundle() + "/kicklet-mime.xml"));
    // Only the real update-mime-database writes globs2.
    if (!c.updateMimeDatabase) {
      // The real database now maps the extension to the type.
      EXPECT_NE(scratch::readFile(database + "/globs2").find("application/x-kicklet:*.kxl"),
                std::string::npos);
    }
  }
}

// With no definition in the installed folder, nothing may be made under the home: no database
// folder and no xdg-mime call. A context without a home fails with StateError instead.
TEST_F(MimeRegistrationTest, MissingDefinitionStopsBeforeAnything) {
  fs::create_directories(installed());
  try {
    registerKxlFiles(installedContext());
    FAIL() << "registered";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(e.message(), "The .kxl MIME definition is missing.");
    EXPECT_EQ(e.path(), installed() + "/kicklet-mime.xml");
  }
  EXPECT_FALSE(fs::exists(home() + "/.local"));
  EXPECT_FALSE(fs::exists(home() + "/xdg-mime.args"));
  EXPECT_THROW(registerKxlFiles({std::nullopt, installed() + "/kicklet"}), StateError);
}

}  // namespace
}  // namespace kicklet
