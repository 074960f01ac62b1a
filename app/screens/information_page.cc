#include "screens/information_page.h"

#include "screens/dialogs.h"

namespace kicklet {

InformationPage::InformationPage(PageHost& host, std::function<Task<>(UpdateOffer)> onInstallUpdate)
    : _host(host),
      _onInstallUpdate(std::move(onInstallUpdate)),
      _root(gtk::box(GTK_ORIENTATION_VERTICAL)) {
  gtk::addClass(_root, "kicklet-root");
  gtk_box_pack_start(GTK_BOX(_root.get()), makePageTopBar(host, "Thông tin"), FALSE, FALSE, 0);
  GtkWidget* content = gtk::box(GTK_ORIENTATION_VERTICAL, 8);
  gtk::setMargins(content, 16, 16, 16, 16);
  GtkWidget* name = gtk::label("Kicklet", "large-title");
  gtk_label_set_xalign(GTK_LABEL(name), 0);
  gtk_box_pack_start(GTK_BOX(content), name, FALSE, FALSE, 0);
  _version = gtk::label("");
  gtk::wrapAnywhere(_version);
  gtk_label_set_xalign(GTK_LABEL(_version), 0);
  gtk_widget_set_no_show_all(_version, TRUE);
  gtk_box_pack_start(GTK_BOX(content), _version, FALSE, FALSE, 0);
  _status = gtk::label("");
  gtk_label_set_xalign(GTK_LABEL(_status), 0);
  gtk_widget_set_no_show_all(_status, TRUE);
  gtk_box_pack_start(GTK_BOX(content), _status, FALSE, FALSE, 0);
  _installButton = gtk_button_new_with_label("");
  // The offer's label is the server's text: a long one is cut, the whole of it in the tooltip.
  gtk_label_set_ellipsize(GTK_LABEL(gtk_bin_get_child(GTK_BIN(_installButton))),
                          PANGO_ELLIPSIZE_END);
  gtk_widget_set_halign(_installButton, GTK_ALIGN_START);
  gtk_widget_set_no_show_all(_installButton, TRUE);
  _signals.add(_installButton, "clicked", [this] {
    if (_information && _information->offer && !_installing) _install(*_information->offer);
  });
  gtk_box_pack_start(GTK_BOX(content), _installButton, FALSE, FALSE, 0);
  _uninstallButton = gtk_button_new_with_label("Gỡ cài đặt Kicklet…");
  gtk_widget_set_tooltip_text(_uninstallButton, "Gỡ cài đặt Kicklet…");
  gtk_widget_set_halign(_uninstallButton, GTK_ALIGN_START);
  gtk_widget_set_margin_top(_uninstallButton, 16);
  gtk_widget_set_no_show_all(_uninstallButton, TRUE);
  _signals.add(_uninstallButton, "clicked", [this] { _host.actions().uninstallApp(); });
  gtk_box_pack_start(GTK_BOX(content), _uninstallButton, FALSE, FALSE, 0);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  // Both pages under the same background as the main view's lists.
  gtk::addClass(scroller, "page-content");
  gtk_container_add(GTK_CONTAINER(scroller), content);
  gtk_box_pack_start(GTK_BOX(_root.get()), scroller, TRUE, TRUE, 0);
  render();
  gtk_widget_show_all(_root);
  _loadInformation();
}

InformationPage::~InformationPage() { _cancellation.cancel(); }

void InformationPage::render() {
  const std::optional<std::string> version = _information ? _information->version : std::nullopt;
  gtk_label_set_text(GTK_LABEL(_version), version ? ("Phiên bản " + *version).c_str() : "");
  gtk_widget_set_visible(_version, version.has_value());
  const bool offered = _information && _information->offer;
  const bool packaged = _information && _information->packaged;
  gtk_widget_set_visible(_status, !offered);
  // The package manager updates a packaged copy, so it is named in place of the check.
  gtk_label_set_text(GTK_LABEL(_status), !_loaded   ? "Đang kiểm tra cập nhật…"
                                         : packaged ? "Cài từ gói hệ thống"
                                                    : "Chưa xác nhận có bản cập nhật.");
  gtk_widget_set_visible(_uninstallButton, _information && _information->uninstallable);
  gtk_widget_set_visible(_installButton, offered);
  if (offered) {
    const std::string label =
        _installing ? "Đang tải bản cập nhật…" : "Có bản cập nhật " + _information->offer->label;
    gtk_button_set_label(GTK_BUTTON(_installButton), label.c_str());
    gtk_widget_set_tooltip_text(_installButton, label.c_str());
    gtk_widget_set_sensitive(_installButton, !_installing);
  }
}

Task<> InformationPage::_loadInformation() {
  std::optional<Information> information;
  try {
    Task<Information> loading = _host.loadInformation();
    information = co_await stoppable(std::move(loading), stop());
  } catch (...) {
    // A failed read or check shows as "no update confirmed".
  }
  _information = std::move(information);
  _loaded = true;
  render();
}

Task<> InformationPage::_install(UpdateOffer offer) {
  _installing = true;
  render();
  try {
    if (_onInstallUpdate) {
      // The main page's flow goes on if this page closes meanwhile.
      Task<> flow = _onInstallUpdate(offer);
      co_await stoppable(std::move(flow), stop());
    }
  } catch (...) {
    // The main page reports its own failures.
  }
  _installing = false;
  render();
}

}  // namespace kicklet
