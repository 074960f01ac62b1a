#include "screens/page_host.h"

#include "screens/dialogs.h"
#include "screens/gtk_layer.h"

namespace kicklet {

GtkWidget* makePageTopBar(PageHost& host, const std::string& title) {
  GtkWidget* bar = gtk::box(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk::addClass(bar, "top-bar");
  GtkWidget* back = makeIconButton("go-previous-symbolic", "Back");
  // The bar's own button: the handler goes with the bar, and the host outlives its pages.
  gtk::connectForever(back, "clicked", [&host] { host.popPage(); });
  GtkWidget* label = gtk::label(title, "page-title");
  gtk_box_pack_start(GTK_BOX(bar), back, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), label, FALSE, FALSE, 0);
  return bar;
}

}  // namespace kicklet
