#include "screens/information_page.h"

#include "screens/dialogs.h"

namespace kicklet {

InformationPage::InformationPage(PageHost& host, std::function<Task<>(UpdateOffer)> onInstallUpdate)
    : host_(host),
      onInstallUpdate_(std::move(onInstallUpdate)),
      root_(gtk::box(GTK_ORIENTATION_VERTICAL)) {
  gtk::addClass(root_, "kicklet-root");
  gtk_box_pack_start(GTK_BOX(root_.get()), makePageTopBar(host, "Thông tin"), FALSE, FALSE, 0);
  GtkWidget* content = gtk::box(GTK_ORIENTATION_VERTICAL, 8);
  gtk::setMargins(content, 16, 16, 16, 16);
  GtkWidget* name = gtk::label("Kicklet", "large-title");
  gtk_label_set_xalign(GTK_LABEL(name), 0);
  gtk_box_pack_start(GTK_BOX(content), name, FALSE, FALSE, 0);
  version_ = gtk::label("");
  gtk::wrapAnywhere(version_);
  gtk_label_set_xalign(GTK_LABEL(version_), 0);
  gtk_widget_set_no_show_all(version_, TRUE);
  gtk_box_pack_start(GTK_BOX(content), version_, FALSE, FALSE, 0);
  status_ = gtk::label("");
  gtk_label_set_xalign(GTK_LABEL(status_), 0);
  gtk_widget_set_no_show_all(status_, TRUE);
  gtk_box_pack_start(GTK_BOX(content), status_, FALSE, FALSE, 0);
  installButton_ = gtk_button_new_with_label("");
  // The offer's label is the server's text: a long one is cut, the whole of it in the tooltip.
  gtk_label_set_ellipsize(GTK_LABEL(gtk_bin_get_child(GTK_BIN(installButton_))),
                          PANGO_ELLIPSIZE_END);
  gtk_widget_set_halign(installButton_, GTK_ALIGN_START);
  gtk_widget_set_no_show_all(installButton_, TRUE);
  signals_.add(installButton_, "clicked", [this] {
    if (_information && _information->offer && !_installing) _install(*_information->offer);
  });
  gtk_box_pack_start(GTK_BOX(content), installButton_, FALSE, FALSE, 0);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  // Both pages under the same background as the main view's lists.
  gtk::addClass(scroller, "page-content");
  gtk_container_add(GTK_CONTAINER(scroller), content);
  gtk_box_pack_start(GTK_BOX(root_.get()), scroller, TRUE, TRUE, 0);
  render();
  gtk_widget_show_all(root_);
  _loadInformation();
}

InformationPage::~InformationPage() { cancellation_.cancel(); }

void InformationPage::render() {
  const std::optional<std::string> version = _information ? _information->version : std::nullopt;
  gtk_label_set_text(GTK_LABEL(version_), version ? ("Phiên bản " + *version).c_str() : "");
  gtk_widget_set_visible(version_, version.has_value());
  const bool offered = _information && _information->offer;
  gtk_widget_set_visible(status_, !offered);
  gtk_label_set_text(GTK_LABEL(status_),
                     !loaded_ ? "Đang kiểm tra cập nhật…" : "Chưa xác nhận có bản cập nhật.");
  gtk_widget_set_visible(installButton_, offered);
  if (offered) {
    const std::string label =
        _installing ? "Đang tải bản cập nhật…" : "Có bản cập nhật " + _information->offer->label;
    gtk_button_set_label(GTK_BUTTON(installButton_), label.c_str());
    gtk_widget_set_tooltip_text(installButton_, label.c_str());
    gtk_widget_set_sensitive(installButton_, !_installing);
  }
}

Task<> InformationPage::_loadInformation() {
  std::optional<Information> information;
  try {
    Task<Information> loading = host_.loadInformation();
    information = co_await stoppable(std::move(loading), stop());
  } catch (...) {
    // A failed read or check shows as "no update confirmed".
  }
  _information = std::move(information);
  loaded_ = true;
  render();
}

Task<> InformationPage::_install(UpdateOffer offer) {
  _installing = true;
  render();
  try {
    if (onInstallUpdate_) {
      // The main page's flow goes on if this page closes meanwhile.
      Task<> flow = onInstallUpdate_(offer);
      co_await stoppable(std::move(flow), stop());
    }
  } catch (...) {
    // The main page reports its own failures.
  }
  _installing = false;
  render();
}

}  // namespace kicklet
