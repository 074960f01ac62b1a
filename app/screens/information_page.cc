#include "screens/information_page.h"

#include "screens/dialogs.h"

namespace kicklet {

InformationPage::InformationPage(PageHost& host, std::function<Task<>(UpdateOffer)> onInstallUpdate)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      host_(host),
      onInstallUpdate_(std::move(onInstallUpdate)) {
  get_style_context()->add_class("kicklet-root");
  pack_start(*makePageTopBar(host, "Thông tin"), false, false);
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  content->set_margin_start(16);
  content->set_margin_end(16);
  content->set_margin_top(16);
  content->set_margin_bottom(16);
  auto* name = Gtk::make_managed<Gtk::Label>("Kicklet");
  name->set_xalign(0);
  name->get_style_context()->add_class("large-title");
  content->pack_start(*name, false, false);
  version_.set_xalign(0);
  version_.set_no_show_all(true);
  content->pack_start(version_, false, false);
  status_.set_xalign(0);
  status_.set_no_show_all(true);
  content->pack_start(status_, false, false);
  installButton_.set_halign(Gtk::ALIGN_START);
  installButton_.set_no_show_all(true);
  installButton_.signal_clicked().connect([this] {
    if (_information && _information->offer && !_installing) _install(*_information->offer);
  });
  content->pack_start(installButton_, false, false);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->add(*content);
  pack_start(*scroller, true, true);
  render();
  show_all();
  _loadInformation();
}

InformationPage::~InformationPage() { cancellation_.cancel(); }

void InformationPage::render() {
  const std::optional<std::string> version = _information ? _information->version : std::nullopt;
  version_.set_text(version ? "Phiên bản " + *version : "");
  version_.set_visible(version.has_value());
  const bool offered = _information && _information->offer;
  status_.set_visible(!offered);
  status_.set_text(!loaded_ ? "Đang kiểm tra cập nhật…" : "Chưa xác nhận có bản cập nhật.");
  installButton_.set_visible(offered);
  if (offered) {
    installButton_.set_label(_installing ? "Đang tải bản cập nhật…"
                                         : "Có bản cập nhật " + _information->offer->label);
    installButton_.set_sensitive(!_installing);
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
