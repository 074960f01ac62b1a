#include "screens/page_frame.h"

#include "screens/dialogs.h"
#include "screens/install_dialogs.h"
#include "screens/running_dialog.h"
#include "support/errors.h"

namespace kicklet {
namespace {

// Holds a dialog for the page's operation that shows it; the dialog goes with the handle.
template <class T>
class OwnedDialog : public OpenDialog {
 public:
  explicit OwnedDialog(T dialog) : dialog_(std::move(dialog)) {}

 private:
  T dialog_;
};

class OwnedUpdateProgress : public UpdateProgressView {
 public:
  explicit OwnedUpdateProgress(GtkWindow* parent) : dialog_(parent) {}
  void setProgress(const std::string& status, std::optional<double> fraction) override {
    dialog_.setProgress(status, fraction);
  }

 private:
  UpdateProgressDialog dialog_;
};

// Adds `child` to `parent` at once, so it never floats unowned.
GtkWidget* addedTo(GtkWidget* parent, GtkWidget* child) {
  gtk_container_add(GTK_CONTAINER(parent), child);
  return child;
}

}  // namespace

PageFrame::PageFrame(std::string assetsDir)
    : overlay_(gtk_overlay_new()),
      stack_(addedTo(addedTo(overlay_, gtk::box(GTK_ORIENTATION_VERTICAL)), gtk_stack_new())),
      view_(*this, std::move(assetsDir)) {
  gtk::addClass(overlay_, "kicklet-root");
  gtk_stack_set_transition_type(GTK_STACK(stack_), GTK_STACK_TRANSITION_TYPE_SLIDE_LEFT_RIGHT);
  gtk_stack_add_named(GTK_STACK(stack_), view_.widget(), "main");
  // Under the pages, not over them: while the bar shows, the lists above it get shorter and
  // their last rows can still be scrolled into view.
  gtk_widget_set_vexpand(stack_, TRUE);
  gtk_container_add(GTK_CONTAINER(gtk_widget_get_parent(stack_)),
                    gtk::fitWidth(messageBar_.widget()));
  gtk_revealer_set_reveal_child(GTK_REVEALER(messageBar_.widget()), FALSE);
  gtk_widget_show_all(overlay_);
}

PageFrame::~PageFrame() = default;

GtkWindow* PageFrame::window() { return gtk::windowOf(overlay_); }

PageServices& PageFrame::services() {
  if (services_ == nullptr) throw StateError("The page is gone.");
  return *services_;
}

void PageFrame::pushPage(std::unique_ptr<Screen> page) {
  GtkWidget* shown = page->widget();
  gtk_widget_show_all(shown);
  gtk_container_add(GTK_CONTAINER(stack_), shown);
  gtk_stack_set_visible_child(GTK_STACK(stack_), shown);
  pages_.push_back(std::move(page));
}

void PageFrame::popPage() {
  if (pages_.empty()) return;
  std::unique_ptr<Screen> page = std::move(pages_.back());
  pages_.pop_back();
  gtk_stack_set_visible_child(GTK_STACK(stack_),
                              pages_.empty() ? view_.widget() : pages_.back()->widget());
  // Dropped once the slide has finished, so the transition has something to show.
  leaving_.push_back(std::move(page));
  const guint slide = gtk_stack_get_transition_duration(GTK_STACK(stack_));
  leaveTimer_.once(std::chrono::milliseconds(slide + 50), [this] {
    for (auto& left : leaving_) gtk_container_remove(GTK_CONTAINER(stack_), left->widget());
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
                                                   std::function<void()> onStop,
                                                   const std::string& linkFolder) {
  GtkWindow* parent = window();
  if (parent == nullptr) return nullptr;
  return std::make_unique<OwnedDialog<std::unique_ptr<RunningDialog>>>(
      std::make_unique<RunningDialog>(parent, std::move(output), std::move(onStop), linkFolder));
}

std::optional<Completion<std::optional<std::string>>> PageFrame::askPush(
    const PushPreview& preview) {
  GtkWindow* parent = window();
  if (parent == nullptr) return std::nullopt;
  return kicklet::askPush(parent, preview);
}

std::optional<Completion<bool>> PageFrame::askDivergedPull() {
  GtkWindow* parent = window();
  if (parent == nullptr) return std::nullopt;
  return kicklet::askDivergedPull(parent);
}

std::optional<Completion<bool>> PageFrame::askInstall(const std::string& text,
                                                      const std::string& confirmLabel) {
  GtkWindow* parent = window();
  if (parent == nullptr) return std::nullopt;
  return askInstallQuestion(parent, text, confirmLabel);
}

std::unique_ptr<OpenDialog> PageFrame::showInstallProgress() {
  GtkWindow* parent = window();
  if (parent == nullptr) return nullptr;
  return std::make_unique<OwnedDialog<gtk::Owned<>>>(kicklet::showInstallProgress(parent));
}

std::unique_ptr<UpdateProgressView> PageFrame::showUpdateProgress() {
  GtkWindow* parent = window();
  if (parent == nullptr) return nullptr;
  return std::make_unique<OwnedUpdateProgress>(parent);
}

std::optional<Completion<bool>> PageFrame::showInstallError(const std::string& step,
                                                            const std::string& error) {
  GtkWindow* parent = window();
  if (parent == nullptr) return std::nullopt;
  return kicklet::showInstallError(parent, step, error);
}

}  // namespace kicklet
