#include "screens/page_host.h"

#include "screens/dialogs.h"

namespace kicklet {

Gtk::Box* makePageTopBar(PageHost& host, const std::string& title) {
  auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  bar->get_style_context()->add_class("top-bar");
  auto* back = makeIconButton("go-previous-symbolic", "Back");
  back->signal_clicked().connect([&host] { host.popPage(); });
  auto* label = Gtk::make_managed<Gtk::Label>(title);
  label->get_style_context()->add_class("page-title");
  bar->pack_start(*back, false, false);
  bar->pack_start(*label, false, false);
  return bar;
}

}  // namespace kicklet
