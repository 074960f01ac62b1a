// The floor for a window with text and icons: one 1280x720 window with a label, an icon button
// and a running spinner, the least that Kicklet's first screen also draws.
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Label and icon");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Rocket Shop"), FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(box), gtk_button_new_from_icon_name("list-add-symbolic", GTK_ICON_SIZE_BUTTON),
                   FALSE, FALSE, 0);
  GtkWidget* spinner = gtk_spinner_new();
  gtk_spinner_start(GTK_SPINNER(spinner));
  gtk_box_pack_end(GTK_BOX(box), spinner, FALSE, FALSE, 0);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), box, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), column);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
