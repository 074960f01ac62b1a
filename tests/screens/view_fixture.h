#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "screens/gtk_fixture.h"
#include "screens/kicklet_view.h"

namespace kicklet::testing {

// The main view in a window of its own, fed by the test instead of a page.
class ViewTest : public ::testing::Test {
 public:
  void SetUp() override {
    startGtk();
    const char* source = std::getenv("KICKLET_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "KICKLET_SOURCE_DIR names the source tree";
    window_.reset(testing::newWindow(1000, 700));
    // The page hands the view the bundle's assets folder.
    view_ = std::make_unique<KickletView>(host_, std::string(source) + "/assets");
    gtk_container_add(GTK_CONTAINER(window_.get()), view_->widget());
    gtk_widget_show_all(window_);
  }
  void TearDown() override {
    for (GtkWidget* dialog : shownDialogs()) gtk_widget_hide(dialog);
    view_.reset();
    window_.reset();
    drain();
  }

  void render(KickletViewInputs inputs) {
    view_->render(std::move(inputs));
    drain();
  }

  GtkWidget* root() const { return view_->widget(); }
  std::string windowTitle() const {
    const char* title = gtk_window_get_title(GTK_WINDOW(window_.get()));
    return title != nullptr ? title : "";
  }

  RecordingHost host_;
  gtk::Owned<> window_;
  std::unique_ptr<KickletView> view_;
};

}  // namespace kicklet::testing
