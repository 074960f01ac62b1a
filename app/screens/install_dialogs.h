#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "screens/gtk_layer.h"
#include "support/main_loop.h"

namespace kicklet {

// The install or upgrade question; true only for the confirming button.
Completion<bool> askInstallQuestion(GtkWindow* parent, const std::string& text,
                                    const std::string& confirmLabel);

// "Gỡ cài đặt Kicklet": none for "Hủy" (or any other way of closing), otherwise whether
// "Xóa cả lịch sử và cài đặt" was ticked.
Completion<std::optional<bool>> askUninstallQuestion(GtkWindow* parent);

// "Đang cài đặt và mở Kicko...": shown until destroyed; the user cannot close it.
gtk::Owned<> showInstallProgress(GtkWindow* parent);

// "Cập nhật Kicko": follows the status text and the fraction (none: runs indeterminately).
// "Hủy" calls `onCancel` once and is then disabled; the dialog stays until destroyed.
class UpdateProgressDialog {
 public:
  UpdateProgressDialog(GtkWindow* parent, std::function<void()> onCancel);
  ~UpdateProgressDialog();
  void setProgress(const std::string& status, std::optional<double> fraction);
  std::string status() const;
  GtkWidget* dialog() const { return _dialog; }

 private:
  gtk::Owned<> _dialog;
  GtkWidget* _status = nullptr;
  GtkWidget* _bar = nullptr;
  Timer _pulse;  // goes with the dialog
};

// "Lỗi cài đặt hoặc khởi chạy": the step text, an empty line and the error, selectable.
// Completes when the user has closed it.
Completion<bool> showInstallError(GtkWindow* parent, const std::string& step,
                                  const std::string& error);

}  // namespace kicklet
