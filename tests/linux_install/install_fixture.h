#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "linux_install/bundle.h"
#include "linux_install/scratch.h"

namespace kicklet {

// A home folder, a PATH with a folder for stand-in programs in front, and an unpacked bundle,
// all in a scratch folder. The stand-in xdg-mime records its arguments in $HOME/xdg-mime.args;
// chmod and update-mime-database are the real ones.
class LinuxInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(bin());
    env.set("HOME", home());
    env.set("XDG_CONFIG_HOME", home() + "/.config");
    env.set("XDG_DATA_HOME", home() + "/.local/share");
    env.unset("KICKLET_UPDATE_INSTALLER_PID");
    const char* path = std::getenv("PATH");
    env.set("PATH", bin() + ":" + (path ? path : "/usr/bin:/bin"));
    scratch::writeScript(bin() + "/xdg-mime", R"(printf '%s\n' "$@" > "$HOME/xdg-mime.args")");
    makeBundle(R"({"applicationId": "ostrel.kxl", "version": "1.2.0"})");
  }

  // The bundle's host program reports where, how and with which hand-over variable it ran.
  void makeBundle(const std::optional<std::string>& manifest) {
    std::filesystem::remove_all(bundle());
    scratch::writeFile(bundle() + "/kicklet",
                       "#!/bin/sh\n"
                       "printf '%s|%s|%s\\n' \"$PWD\" \"$KICKLET_UPDATE_INSTALLER_PID\" \"$#\" "
                       "> \"$HOME/started\"\n");
    scratch::writeFile(bundle() + "/icon.png", "png");
    scratch::writeFile(bundle() + "/kicklet-mime.xml",
                       scratch::readFile(KICKLET_SOURCE_DIR "/bundle/kicklet-mime.xml"));
    if (manifest) scratch::writeFile(bundle() + "/manifest.json", *manifest);
  }

  std::string home() const { return dir / "home"; }
  std::string bin() const { return dir / "bin"; }
  std::string bundle() const { return dir / "bundle"; }
  std::string installed() const { return home() + "/.apps/ostrel.kxl"; }
  LinuxContext context() const { return {home(), bundle() + "/kicklet"}; }

  scratch::Folder dir;
  scratch::Environment env;
};

}  // namespace kicklet
