/*
 * Checks uninstalling the Linux install, along with the pieces it shares with installing. These
 * are the ~/.local/bin link that linkKickletOnPath makes or leaves alone, and the mimeapps.list
 * line that registration adds and _withoutOurDefaultHandler finds again. Also covered are the user
 * MIME database, the optional removal of user data, and isPackagedCopy. Whole-home tests list
 * every file and link before installing and after uninstalling, so anything of the program's left
 * behind, or anything of the user's taken away, shows as a set difference. Link tests check the
 * links themselves with symlink_status and read_symlink, so no target is read through or deleted.
 */
#include "linux_install/uninstall.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "linux_install/install.h"
#include "linux_install/install_fixture.h"
#include "linux_install/mime_registration_private.h"
#include "linux_install/uninstall_private.h"
#include "support/errors.h"
#include "support/lines.h"

namespace kicklet {
namespace {

namespace fs = std::filesystem;

class UninstallTest : public LinuxInstallTest {
 protected:
  std::string link() const { return home() + "/.local/bin/kicklet"; }
  std::string program() const { return installed() + "/kicklet"; }

  // Every file and link under the home folder (folders left out), links not followed.
  std::set<std::string> filesUnderHome() const {
    // Entries are full path strings, so the comparison also catches a file that moved.
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(home());
         it != fs::recursive_directory_iterator(); ++it) {
      // is_directory follows links, so without the is_symlink test a link to a folder would be
      // dropped. The default iterator does not descend into linked folders.
      if (!it->is_directory() || it->is_symlink()) out.insert(it->path().string());
    }
    return out;
  }
};

// What is at a path, links not followed: a link's target text or a file's content.
std::string describeEntry(const std::string& path) {
  // Checking for a link first means a dangling link is reported by its target text instead of
  // failing on a read through it.
  if (fs::is_symlink(path)) return "link to " + fs::read_symlink(path).string();
  return "file " + scratch::readFile(path);
}

// linkKickletOnPath returns made for a free name, including when ~/.local/bin is absent. It
// returns alreadyOurs when the link already points at the program path. Anything else is foreign
// and left untouched, even a link whose target no longer exists.
TEST_F(UninstallTest, PathLinkTakesOnlyAFreeNameOrOurOwn) {
  enum class Holder { nothing, ourLink, file, foreignLink, danglingLink };
  const struct {
    const char* label;
    Holder holder;
    PathLink result;
  } cases[] = {
      {"free", Holder::nothing, PathLink::made},
      {"ours", Holder::ourLink, PathLink::alreadyOurs},
      {"foreign file", Holder::file, PathLink::foreign},
      {"foreign link", Holder::foreignLink, PathLink::foreign},
      {"dangling foreign link", Holder::danglingLink, PathLink::foreign},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(home() + "/.local/bin");
    fs::create_directories(home() + "/.local/bin");
    switch (c.holder) {
      case Holder::nothing:
        fs::remove(home() + "/.local/bin");  // the folder is made too
        break;
      case Holder::ourLink:
        fs::create_symlink(program(), link());
        break;
      case Holder::file:
        scratch::writeFile(link(), "mine");
        break;
      case Holder::foreignLink:
        fs::create_symlink("/usr/bin/true", link());
        break;
      case Holder::danglingLink:
        fs::create_symlink(home() + "/gone", link());
        break;
    }
    // A free name has nothing to describe before the call.
    const std::string before = c.holder == Holder::nothing ? "" : describeEntry(link());
    EXPECT_EQ(linkKickletOnPath(context()), c.result);
    if (c.result == PathLink::foreign) {
      EXPECT_EQ(describeEntry(link()), before) << "left as it was";
    } else {
      EXPECT_EQ(describeEntry(link()), "link to " + program());
    }
  }
}

// The link text is the program path itself, not a relative form, and it resolves to the same file.
// A name held by the user's file makes installing go on without error and without replacing it.
TEST_F(UninstallTest, InstallingPutsTheProgramOnPathWithoutTakingAForeignName) {
  installLinuxApp(context());
  EXPECT_EQ(fs::read_symlink(link()), program());
  EXPECT_EQ(fs::canonical(link()), fs::canonical(program()));

  fs::remove(link());
  scratch::writeFile(link(), "mine");
  installLinuxApp(context());  // a taken name does not fail installing
  EXPECT_EQ(scratch::readFile(link()), "mine");
}

// Registration's edit of mimeapps.list, then uninstalling's, give back the file as it was.
TEST_F(UninstallTest, DefaultsFileReturnsToWhatItWas) {
  const struct {
    const char* label;
    std::optional<std::string> before;  // none: no file
  } cases[] = {
      {"no file", std::nullopt},
      // An empty file cannot be told from one made for our line alone: it goes too.
      {"empty file", ""},
      {"only added associations", "[Added Associations]\napplication/x-kicklet=other.desktop;\n"},
      {"comment only", "# mine\n"},
      {"defaults section last", "[Added Associations]\na/b=c;\n[Default Applications]\nx/y=z;\n"},
      {"defaults then another section",
       "[Default Applications]\ntext/plain=ed.desktop;\n\n[Added Associations]\nimage/png=v;\n"},
  };
  const std::string file = home() + "/.config/mimeapps.list";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(file);
    if (c.before) scratch::writeFile(file, *c.before);
    _setUserDefaultMimeHandler(context());
    uninstallLinuxApp(context(), {});
    // An empty file and a missing file both end missing, since the registration's edit of an empty
    // file cannot be told apart from a file it created.
    if (c.before && !c.before->empty()) {
      EXPECT_EQ(scratch::readFile(file), *c.before);
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
  }
}

// nullopt means the lines need no change. Only a value that is exactly ours, with or without the
// trailing semicolon, inside a defaults section is dropped. In the last case both copies go, and
// the second section is left empty. It is dropped along with the blank line before it, leaving
// only the header and "x/y=z;".
TEST_F(UninstallTest, OnlyOurDefaultHandlerLineGoes) {
  const struct {
    const char* label;
    std::vector<std::string> lines;
    std::optional<std::vector<std::string>> after;  // none: nothing to change
  } cases[] = {
      {"another handler chosen since",
       {"[Default Applications]", "application/x-kicklet=other.desktop;"},
       std::nullopt},
      {"ours among others in the list",
       {"[Default Applications]", "application/x-kicklet=ostrel-kxl.desktop;other.desktop;"},
       std::nullopt},
      {"ours outside a defaults section",
       {"[Added Associations]", "application/x-kicklet=ostrel-kxl.desktop;"},
       std::nullopt},
      {"written without the semicolon",
       {"[Default Applications]", "text/plain=ed.desktop",
        "application/x-kicklet=ostrel-kxl.desktop"},
       std::vector<std::string>{"[Default Applications]", "text/plain=ed.desktop"}},
      {"in both defaults sections",
       {"[Default Applications]", "application/x-kicklet=ostrel-kxl.desktop;", "x/y=z;", "",
        "[Default Applications]", "application/x-kicklet=ostrel-kxl.desktop;"},
       std::vector<std::string>{"[Default Applications]", "x/y=z;"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(_withoutOurDefaultHandler(c.lines), c.after);
  }
}

// A home folder with things of the user's own; installing and uninstalling leave exactly
// those, and the history and settings only when not asked to remove them.
TEST_F(UninstallTest, UninstallLeavesNoFileOfOursAndKeepsTheStoreUnlessAsked) {
  // xdg-mime refuses, so registration edits mimeapps.list itself.
  scratch::writeScript(bin() + "/xdg-mime", "exit 1");
  // Only the store is passed as a user data folder. The window settings folder must still go when
  // user data is removed, and stay otherwise.
  const std::string store = home() + "/.local/share/Kicklet";
  const std::string window = home() + "/.config/com.ferrow.kicklet";
  for (const bool removeUserData : {false, true}) {
    SCOPED_TRACE(removeUserData ? "store removed" : "store kept");
    fs::remove_all(home());
    fs::create_directories(home());
    scratch::writeFile(home() + "/.config/mimeapps.list", "[Default Applications]\nx/y=z;\n");
    scratch::writeFile(home() + "/.local/share/applications/other.desktop", "[Desktop Entry]\n");
    scratch::writeFile(home() + "/.apps/other-app/run", "mine");
    scratch::writeFile(home() + "/notes.txt", "mine");
    // Taken before the store and settings files exist, so the expected set adds them back only
    // when they are kept.
    const std::set<std::string> mine = filesUnderHome();
    scratch::writeFile(store + "/kicklets.sqlite3", "db");
    scratch::writeFile(window + "/window.ini", "[Window]\n");

    installLinuxApp(context());
    ASSERT_TRUE(fs::exists(program()));
    ASSERT_TRUE(fs::is_symlink(link()));
    ASSERT_NE(scratch::readFile(home() + "/.config/mimeapps.list").find("ostrel-kxl"),
              std::string::npos);
    uninstallLinuxApp(context(), {.removeUserData = removeUserData, .userDataFolders = {store}});

    std::set<std::string> expected = mine;
    if (!removeUserData) {
      expected.insert(store + "/kicklets.sqlite3");
      expected.insert(window + "/window.ini");
    }
    // Equality of the whole set shows that installing and uninstalling left every file of the
    // user's and nothing else.
    EXPECT_EQ(filesUnderHome(), expected);
    EXPECT_EQ(scratch::readFile(home() + "/.config/mimeapps.list"),
              "[Default Applications]\nx/y=z;\n");
    // The database folder was created only for our type, so nothing is left in it to keep.
    EXPECT_FALSE(fs::exists(home() + "/.local/share/mime")) << "made only for our type";
    EXPECT_EQ(fs::exists(store), !removeUserData);
    EXPECT_EQ(fs::exists(window), !removeUserData);
  }
}

// Another package keeps the database folder in place. Uninstalling must then refresh it, so globs2
// keeps the other type's pattern and loses ours.
TEST_F(UninstallTest, AnotherMimePackageKeepsARefreshedDatabase) {
  installLinuxApp(context());
  const std::string mime = home() + "/.local/share/mime";
  scratch::writeFile(mime + "/packages/other.xml",
                     "<?xml version=\"1.0\"?>\n<mime-info "
                     "xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                     "<mime-type type=\"application/x-other-test\"><glob pattern=\"*.othertest\"/>"
                     "</mime-type>\n</mime-info>\n");
  uninstallLinuxApp(context(), {});
  EXPECT_TRUE(fs::exists(mime + "/packages/other.xml"));
  EXPECT_FALSE(fs::exists(mime + "/packages/ostrel-kxl.xml"));
  const std::string globs = scratch::readFile(mime + "/globs2");
  EXPECT_NE(globs.find("othertest"), std::string::npos);
  EXPECT_EQ(globs.find("x-kicklet"), std::string::npos);
}

TEST_F(UninstallTest, LinksAreRemovedNeverFollowed) {
  installLinuxApp(context());
  // The install location and a store folder that are links to folders of the user's.
  scratch::writeFile(dir / "elsewhere/install/kept", "mine");
  scratch::writeFile(dir / "elsewhere/store/kept", "mine");
  // The install location becomes a link to a folder of the user's. The same is done for the store
  // below.
  fs::remove_all(installed());
  fs::create_directory_symlink(dir / "elsewhere/install", installed());
  const std::string store = home() + "/.local/share/Kicklet";
  fs::create_directories(parentPath(store));
  fs::create_directory_symlink(dir / "elsewhere/store", store);
  // A PATH link that is not ours stays.
  fs::remove(link());
  // This points at a file that is not the program, so the PATH name counts as foreign and must
  // stay.
  fs::create_symlink(dir / "elsewhere/install/kept", link());

  uninstallLinuxApp(context(), {.removeUserData = true, .userDataFolders = {store}});

  // symlink_status looks at the link itself. exists on the plain path would follow it to the kept
  // folder.
  EXPECT_FALSE(fs::exists(fs::symlink_status(installed())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(store)));
  EXPECT_EQ(scratch::readFile(dir / "elsewhere/install/kept"), "mine");
  EXPECT_EQ(scratch::readFile(dir / "elsewhere/store/kept"), "mine");
  EXPECT_TRUE(fs::is_symlink(link()));
}

// Both calls need a home and must throw before touching anything.
TEST_F(UninstallTest, WithoutHomeNothingIsTouched) {
  LinuxContext noHome = context();
  noHome.home.reset();
  EXPECT_THROW(uninstallLinuxApp(noHome, {}), StateError);
  EXPECT_THROW(linkKickletOnPath(noHome), StateError);
}

// The executable path is resolved through links before the folder is compared. So the PATH link
// and a linked parent folder both count as the packaged copy. A sibling folder whose name only
// starts the same way does not.
TEST(PackagedCopy, DecidedByTheResolvedExecutableFolder) {
  scratch::Folder dir;
  const std::string packaged = dir / "usr/lib/kicklet";
  scratch::writeFile(packaged + "/kicklet", "");
  scratch::writeFile(dir / "usr/lib/kicklet-other/kicklet", "");
  scratch::writeFile(dir / "bundle/kicklet", "");
  fs::create_directories(dir / "usr/bin");
  fs::create_symlink(packaged + "/kicklet", dir / "usr/bin/kicklet");
  fs::create_directory_symlink(dir / "usr", dir / "merged");
  const struct {
    const char* label;
    std::string executable;
    bool packagedCopy;
  } cases[] = {
      {"in the folder", packaged + "/kicklet", true},
      {"through the PATH link", dir / "usr/bin/kicklet", true},
      {"through a linked parent", dir / "merged/lib/kicklet/kicklet", true},
      {"a folder that only starts alike", dir / "usr/lib/kicklet-other/kicklet", false},
      {"an unpacked bundle", dir / "bundle/kicklet", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // No file under the home is read for this decision.
    LinuxContext context{"/nonexistent-home", c.executable};
    context.packagedFolder = packaged;
    EXPECT_EQ(isPackagedCopy(context), c.packagedCopy);
  }
}

}  // namespace
}  // namespace kicklet
