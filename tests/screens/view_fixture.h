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
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(1000, 700);
    // The page hands the view the bundle's assets folder.
    view_ = std::make_unique<KickletView>(host_, std::string(source) + "/assets");
    window_->add(*view_);
    window_->show_all();
  }
  void TearDown() override {
    for (Gtk::Dialog* dialog : shownDialogs()) dialog->hide();
    view_.reset();
    window_.reset();
    drain();
  }

  void render(KickletViewInputs inputs) {
    view_->render(std::move(inputs));
    drain();
  }

  RecordingHost host_;
  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<KickletView> view_;
};

}  // namespace kicklet::testing
