#include "screens/page_frame.h"

#include "screens/dialogs.h"
#include "screens/install_dialogs.h"
#include "screens/running_dialog.h"
#include "support/errors.h"

namespace kicklet {
namespace {

// Owns a dialog for the page's operation that shows it; the dialog goes with the handle.
class OwnedDialog : public OpenDialog {
 public:
  explicit OwnedDialog(std::unique_ptr<Gtk::Dialog> dialog) : dialog_(std::move(dialog)) {}

 private:
  std::unique_ptr<Gtk::Dialog> dialog_;
};

class OwnedUpdateProgress : public UpdateProgressView {
 public:
  explicit OwnedUpdateProgress(Gtk::Window& parent) : dialog_(parent) {}
  void setProgress(const std::string& status, std::optional<double> fraction) override {
    dialog_.setProgress(status, fraction);
  }

 private:
  UpdateProgressDialog dialog_;
};

}  // namespace

PageFrame::PageFrame(std::string assetsDir) : view_(*this, std::move(assetsDir)) {
  get_style_context()->add_class("kicklet-root");
  stack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_SLIDE_LEFT_RIGHT);
  stack_.add(view_, "main");
  add(stack_);
  add_overlay(messageBar_);
  messageBar_.set_reveal_child(false);
  show_all();
}

PageFrame::~PageFrame() = default;

Gtk::Window* PageFrame::window() { return dynamic_cast<Gtk::Window*>(get_toplevel()); }

PageServices& PageFrame::services() {
  if (services_ == nullptr) throw StateError("The page is gone.");
  return *services_;
}

void PageFrame::pushPage(std::unique_ptr<Gtk::Widget> page) {
  page->show_all();
  stack_.add(*page);
  stack_.set_visible_child(*page);
  pages_.push_back(std::move(page));
}

void PageFrame::popPage() {
  if (pages_.empty()) return;
  std::unique_ptr<Gtk::Widget> page = std::move(pages_.back());
  pages_.pop_back();
  stack_.set_visible_child(pages_.empty() ? static_cast<Gtk::Widget&>(view_) : *pages_.back());
  // Dropped once the slide has finished, so the transition has something to show.
  leaving_.push_back(std::move(page));
  leaveTimer_.once(std::chrono::milliseconds(stack_.get_transition_duration() + 50), [this] {
    for (auto& left : leaving_) stack_.remove(*left);
    leaving_.clear();
  });
}

void PageFrame::showMessage(const std::string& text) { messageBar_.show(text); }

bool PageFrame::editing() const { return view_.editing(); }

Task<std::vector<AppSetting>> PageFrame::readSettings() { return services().readSettings(); }

Task<> PageFrame::saveSetting(AppSetting setting, bool enabled) {
  return services().saveSetting(setting, enabled);
}

Task<Information> PageFrame::loadInformation() { return services().loadInformation(); }

void PageFrame::render(KickletViewInputs inputs) { view_.render(std::move(inputs)); }

std::unique_ptr<OpenDialog> PageFrame::showRunning(std::shared_ptr<const OutputTail> output,
                                                   std::function<void()> onStop) {
  Gtk::Window* parent = window();
  if (parent == nullptr) return nullptr;
  return std::make_unique<OwnedDialog>(
      std::make_unique<RunningDialog>(*parent, std::move(output), std::move(onStop)));
}

std::optional<Completion<std::optional<std::string>>> PageFrame::askPush(
    const PushPreview& preview) {
  Gtk::Window* parent = window();
  if (parent == nullptr) return std::nullopt;
  return kicklet::askPush(*parent, preview);
}

std::optional<Completion<bool>> PageFrame::askDivergedPull() {
  Gtk::Window* parent = window();
  if (parent == nullptr) return std::nullopt;
  return kicklet::askDivergedPull(*parent);
}

std::optional<Completion<bool>> PageFrame::askInstall(const std::string& text,
                                                      const std::string& confirmLabel) {
  Gtk::Window* parent = window();
  if (parent == nullptr) return std::nullopt;
  return askInstallQuestion(*parent, text, confirmLabel);
}

std::unique_ptr<OpenDialog> PageFrame::showInstallProgress() {
  Gtk::Window* parent = window();
  if (parent == nullptr) return nullptr;
  return std::make_unique<OwnedDialog>(kicklet::showInstallProgress(*parent));
}

std::unique_ptr<UpdateProgressView> PageFrame::showUpdateProgress() {
  Gtk::Window* parent = window();
  if (parent == nullptr) return nullptr;
  return std::make_unique<OwnedUpdateProgress>(*parent);
}

std::optional<Completion<bool>> PageFrame::showInstallError(const std::string& step,
                                                            const std::string& error) {
  Gtk::Window* parent = window();
  if (parent == nullptr) return std::nullopt;
  return kicklet::showInstallError(*parent, step, error);
}

}  // namespace kicklet
