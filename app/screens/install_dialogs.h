#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "support/main_loop.h"

namespace kicklet {

// The install or upgrade question; true only for the confirming button.
Completion<bool> askInstallQuestion(Gtk::Window& parent, const std::string& text,
                                    const std::string& confirmLabel);

// "Đang cài đặt và mở Kicko...": shown until destroyed; the user cannot close it.
std::unique_ptr<Gtk::Dialog> showInstallProgress(Gtk::Window& parent);

// "Cập nhật Kicko": follows the status text and the fraction (none: runs indeterminately).
class UpdateProgressDialog : public Gtk::Dialog {
 public:
  explicit UpdateProgressDialog(Gtk::Window& parent);
  void setProgress(const std::string& status, std::optional<double> fraction);
  std::string status() const { return status_.get_text(); }

 private:
  Gtk::Label status_;
  Gtk::ProgressBar bar_;
  Timer pulse_;  // goes with the dialog
};

// "Lỗi cài đặt hoặc khởi chạy": the step text, an empty line and the error, selectable.
// Completes when the user has closed it.
Completion<bool> showInstallError(Gtk::Window& parent, const std::string& step,
                                  const std::string& error);

}  // namespace kicklet
