#include "kicklet_database/store.h"
#include "kicklet_page.h"
#include "linux_install/install.h"
#include "linux_install/uninstall.h"
#include "support/diagnostics.h"
#include "support/errors.h"
#include "support/paths.h"

namespace kicklet {

Task<Information> KickletPage::loadInformation() {
  // The version read first, then the check; a packaged copy's updates come from the package
  // manager, so it asks no server.
  auto readVersion = [ctx = _env.linuxContext] {
    return Information{.version = readInstalledLinuxVersion(ctx),
                       .packaged = isPackagedCopy(ctx),
                       .uninstallable = !isPackagedCopy(ctx) && isInstalledCopy(ctx)};
  };
  Information information = co_await inBackground(std::move(readVersion), stop());
  if (information.packaged) co_return information;
  auto check = [ctx = _env.linuxContext, server = _env.updateServer, http = _env.http] {
    return checkLinuxUpdate(ctx, server, http);
  };
  information.offer = co_await inBackground(std::move(check), stop());
  co_return information;
}

Task<> KickletPage::_initializeLinuxInstall() {
  const LinuxContext ctx = _env.linuxContext;
  std::string step = "Kiểm tra bản cài Linux.";
  std::unique_ptr<OpenDialog> progress;
  std::exception_ptr failure;
  try {
    auto decide = [ctx]() -> std::optional<std::pair<bool, LinuxInstallAction>> {
      // The package manager installs and updates a packaged copy; the home folder is left
      // alone.
      if (isPackagedCopy(ctx)) return std::nullopt;
      const bool fromUpdate = isRunningLinuxUpdateBundle(ctx);
      return std::pair(fromUpdate,
                       fromUpdate ? LinuxInstallAction::upgrade : checkLinuxInstall(ctx));
    };
    const auto maybeDecided = co_await inBackground(std::move(decide), stop());
    if (!maybeDecided) co_return;
    const auto decided = *maybeDecided;
    // Named copies: lambdas below capture them.
    const bool fromUpdate = decided.first;
    const LinuxInstallAction decision = decided.second;
    if (!fromUpdate) {
      auto shortcut = [ctx] { ensureLinuxShortcut(ctx); };
      co_await inBackground(std::move(shortcut), stop());
    }
    if (decision == LinuxInstallAction::none) {
      auto cleanAndCheck = [ctx, server = _env.updateServer, http = _env.http,
                            wait = _env.processWait] {
        try {
          cleanCompletedLinuxUpdate(ctx, wait);
        } catch (...) {
          writeDiagnostic("Could not clean the Linux update directory: ",
                          describe(std::current_exception()));
        }
        return checkLinuxUpdate(ctx, server, http);
      };
      std::optional<UpdateOffer> offer = co_await inBackground(std::move(cleanAndCheck), stop());
      _updateOffer = std::move(offer);
      render();
      co_return;
    }
    const bool install = decision == LinuxInstallAction::install;
    std::optional<Completion<bool>> question = _screens.askInstall(
        install ? "Kicko chưa được cài đặt. Bạn có muốn cài đặt vào ~/.apps/ostrel.kxl không?"
                : "Có phiên bản Kicko mới. Bạn có muốn nâng cấp không?",
        install ? "Cài đặt" : "Nâng cấp");
    if (!question) co_return;
    const bool yes = co_await question->wait(stop());
    if (fromUpdate && !yes) _env.endProcess();
    if (!yes) co_return;
    progress = _screens.showInstallProgress();
    step = fromUpdate ? "Cài bản cập nhật từ " + bundleFolder(ctx) + "."
                      : "Chép bundle vào ~/.apps/ostrel.kxl và đăng ký launcher.";
    auto installCopy = [ctx, fromUpdate, wait = _env.processWait] {
      if (fromUpdate) {
        installRunningLinuxUpdateBundle(ctx, wait);
      } else {
        installLinuxApp(ctx);
      }
    };
    co_await inBackground(std::move(installCopy), stop());
    step = "Mở bản đã cài qua ~/.apps/ostrel.kxl/launch.sh.";
    auto launch = [ctx, fromUpdate] { launchInstalledLinuxApp(ctx, fromUpdate); };
    co_await inBackground(std::move(launch), stop());
    _env.endProcess();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  writeDiagnostic("Could not install Kicko for Linux: ", describe(failure));
  progress.reset();
  Task<> shown = _showLinuxInstallError(step, describe(failure));
  co_await shown;
}

Task<> KickletPage::_installUpdate(UpdateOffer offer) {
  if (_updating) co_return;
  _updating = true;
  render();
  struct Progress {
    std::string status = "Đang chuẩn bị cập nhật…";
    std::optional<double> fraction;
  };
  auto progress = std::make_shared<Progress>();
  // "Hủy" stops the update, and so does the page going; both reach the worker through this.
  auto cancel = std::make_shared<std::stop_source>();
  // The operation owns the dialog; reports reach it only while it is there.
  std::shared_ptr<UpdateProgressView> dialog =
      _screens.showUpdateProgress([cancel] { cancel->request_stop(); });
  if (dialog) dialog->setProgress(progress->status, progress->fraction);
  // Reported on the download thread; the dialog follows on the UI thread, in order.
  UpdateProgress report = [progress, shown = std::weak_ptr(dialog)](
                              const std::string& status, std::optional<double> fraction) {
    invokeOnMain([progress, shown, status, fraction] {
      progress->status = status;
      progress->fraction = fraction;
      if (auto open = shown.lock()) open->setProgress(status, fraction);
    });
  };
  std::exception_ptr failure;
  bool cancelled = false;
  try {
    auto update = [ctx = _env.linuxContext, server = _env.updateServer, http = _env.http, offer,
                   report, cancel](const std::stop_token& pageGone) {
      const std::stop_callback stopWithThePage(pageGone, [cancel] { cancel->request_stop(); });
      startLinuxUpdate(ctx, server, offer, report, http, updateLimits(), cancel->get_token());
    };
    co_await inBackground(std::move(update), stop());
    dialog.reset();
    _env.endProcess();
    co_return;
  } catch (const CancelledError&) {
    cancelled = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (cancelled) {
    // What was fetched is gone; nothing to report, and the offer stays for another try.
    dialog.reset();
    _updating = false;
    render();
    co_return;
  }
  writeDiagnostic("Could not install update: ", describe(failure));
  const std::string step = progress->status;
  dialog.reset();
  _updating = false;
  render();
  Task<> shown = _showLinuxInstallError(step, describe(failure));
  co_await shown;
}

Task<> KickletPage::_uninstallApp() {
  if (_updating) co_return;
  std::optional<Completion<std::optional<bool>>> question = _screens.askUninstall();
  if (!question) co_return;
  const std::optional<bool> removeUserData = co_await question->wait(stop());
  if (!removeUserData) co_return;
  std::exception_ptr failure;
  try {
    auto uninstall = [ctx = _env.linuxContext, store = _env.store, all = *removeUserData] {
      // Only the copy in the install location removes it: another one would outlive it.
      if (isPackagedCopy(ctx) || !isInstalledCopy(ctx)) {
        throw StateError("Only the copy installed in ~/.apps/ostrel.kxl can uninstall itself.");
      }
      UninstallOptions options{.removeUserData = all};
      if (all) {
        try {
          options.userDataFolders.push_back(parentPath(databasePath(store)));
        } catch (const StateError&) {
          // No data folder: no store to remove.
        }
      }
      uninstallLinuxApp(ctx, options);
    };
    co_await inBackground(std::move(uninstall), stop());
    // The program it runs from is gone; ending here also keeps the window size from being
    // written again. Runs end with it, as they do when the window closes.
    killAllRuns();
    _env.endProcess();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  writeDiagnostic("Could not uninstall Kicklet: ", describe(failure));
  Task<> shown =
      _showLinuxInstallError("Gỡ cài đặt Kicklet khỏi ~/.apps/ostrel.kxl.", describe(failure));
  co_await shown;
}

Task<> KickletPage::_showLinuxInstallError(std::string step, std::string error) {
  std::optional<Completion<bool>> closed = _screens.showInstallError(step, error);
  if (!closed) co_return;
  co_await closed->wait(stop());
}

}  // namespace kicklet
