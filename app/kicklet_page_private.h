#pragma once

// The page's internal operations, for tests: the program itself reaches them only through
// the view's callbacks and start().

#include "kicklet_page.h"

namespace kicklet {

struct KickletPagePrivate {
  static Task<> _loadInitialConfig(KickletPage& page) { return page._loadInitialConfig(); }
  static Task<> _openConfig(KickletPage& page, std::string path, bool remember = false) {
    return page._openConfig(std::move(path), remember);
  }
  static Task<> _runCommand(KickletPage& page, std::string commandLine, bool refreshHistory = false) {
    return page._runCommand(std::move(commandLine), refreshHistory);
  }
  static Task<> _checkAllGit(KickletPage& page) { return page._checkAllGit(); }
  static Task<> _runGitAndRefreshStatus(KickletPage& page, std::string script) {
    return page._runGitAndRefreshStatus(std::move(script));
  }
  static Task<> _initializeLinuxInstall(KickletPage& page) { return page._initializeLinuxInstall(); }
  static Task<> _installUpdate(KickletPage& page, UpdateOffer offer) {
    return page._installUpdate(std::move(offer));
  }
};

}  // namespace kicklet
