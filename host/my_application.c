#include "my_application.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <glib-unix.h>
#include <signal.h>

#include "engine.h"
#include "window_size.h"

struct _MyApplication {
  GtkApplication parent_instance;
  char** module_arguments;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

#define WINDOW_SIZE_KEY "kicklet-window-size"
#define UNTRACKED_STATES \
  (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)

// Keeps the last size the window had in its normal state.
static void track_window_size(GtkWidget* widget, GdkRectangle* allocation, gpointer user_data) {
  (void)allocation;
  WindowSize* size = user_data;
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == NULL) return;
  if (gdk_window_get_state(gdk_window) & UNTRACKED_STATES) return;
  gtk_window_get_size(GTK_WINDOW(widget), &size->width, &size->height);
}

static gboolean save_window_size(GtkWidget* widget, GdkEvent* event, gpointer user_data) {
  (void)widget;
  (void)event;
  g_autofree char* path = window_size_file_path();
  window_size_save(path, *(WindowSize*)user_data);
  return FALSE;
}

static void set_window_icon(GtkWindow* window) {
  g_autofree char* exe_path = g_file_read_link("/proc/self/exe", NULL);
  if (exe_path == NULL) return;
  g_autofree char* exe_dir = g_path_get_dirname(exe_path);
  g_autofree char* icon_path = g_build_filename(exe_dir, "icon.png", NULL);
  gtk_window_set_icon_from_file(window, icon_path, NULL);
}

// The icon waits for the first paint: docs/startup.md.
static void icon_after_paint(GdkFrameClock* clock, gpointer data) {
  GtkWindow* window = GTK_WINDOW(data);
  g_signal_handlers_disconnect_by_func(clock, (gpointer)icon_after_paint, data);
  set_window_icon(window);
}

static void first_frame_cb(MyApplication* self, EngineView* view) {
  (void)self;
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  gtk_widget_show(window);
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  if (clock != NULL) {
    // The window outlives its frame clock's signals: the clock goes with the window.
    g_signal_connect(clock, "after-paint", G_CALLBACK(icon_after_paint), window);
  } else {
    set_window_icon(GTK_WINDOW(window));
  }
}

static gboolean use_header_bar(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window);
  if (GDK_IS_X11_SCREEN(screen)) {
    const char* wm_name = gdk_x11_screen_get_window_manager_name(screen);
    if (g_strcmp0(wm_name, "GNOME Shell") != 0) return FALSE;
  }
#else
  (void)window;
#endif
  return TRUE;
}

static void my_application_activate(GApplication* application) {
  MyApplication* self = MY_APPLICATION(application);
  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));

  if (use_header_bar(window)) {
    GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
    gtk_widget_show(GTK_WIDGET(header_bar));
    gtk_header_bar_set_title(header_bar, "Kicklet");
    gtk_header_bar_set_show_close_button(header_bar, TRUE);
    gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
  } else {
    gtk_window_set_title(window, "Kicklet");
  }

  WindowSize* size = g_new0(WindowSize, 1);
  g_autofree char* size_path = window_size_file_path();
  *size = window_size_load(size_path);
  gtk_window_set_default_size(window, size->width, size->height);
  g_object_set_data_full(G_OBJECT(window), WINDOW_SIZE_KEY, size, g_free);
  g_signal_connect_after(window, "size-allocate", G_CALLBACK(track_window_size), size);
  g_signal_connect(window, "delete-event", G_CALLBACK(save_window_size), size);

  g_autoptr(EngineProject) project = engine_project_new("kicklet_app");
  engine_project_set_entrypoint_arguments(project, self->module_arguments);

  EngineView* view = engine_view_new(project);
  GdkRGBA background;
  gdk_rgba_parse(&background, "#000000");
  engine_view_set_background_color(view, &background);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect_swapped(view, "first-frame", G_CALLBACK(first_frame_cb), self);
  gtk_widget_realize(GTK_WIDGET(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

// SIGTERM or SIGHUP (a session ending): the windows go as a close would take them, so the module
// ends every run it started before the process exits. On the main loop, never in the handler.
static gboolean quit_on_signal(gpointer user_data) {
  GtkApplication* application = GTK_APPLICATION(user_data);
  GList* windows = g_list_copy(gtk_application_get_windows(application));
  for (GList* at = windows; at != NULL; at = at->next) gtk_widget_destroy(GTK_WIDGET(at->data));
  g_list_free(windows);
  g_application_quit(G_APPLICATION(application));
  return G_SOURCE_CONTINUE;
}

// Every argument after the program name goes to the module unchanged; the host parses none.
static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments,
                                                  int* exit_status) {
  MyApplication* self = MY_APPLICATION(application);
  self->module_arguments = g_strdupv(*arguments + 1);

  g_autoptr(GError) error = NULL;
  if (!g_application_register(application, NULL, &error)) {
    g_warning("Failed to register: %s", error->message);
    *exit_status = 1;
    return TRUE;
  }
  g_unix_signal_add(SIGTERM, quit_on_signal, application);
  g_unix_signal_add(SIGHUP, quit_on_signal, application);
  g_application_activate(application);
  *exit_status = 0;
  return TRUE;
}

static void my_application_dispose(GObject* object) {
  MyApplication* self = MY_APPLICATION(object);
  g_clear_pointer(&self->module_arguments, g_strfreev);
  G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->activate = my_application_activate;
  G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
  G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
}

static void my_application_init(MyApplication* self) { (void)self; }

MyApplication* my_application_new(void) {
  return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id",
                                     "com.ferrow.kicklet", "flags", G_APPLICATION_NON_UNIQUE,
                                     NULL));
}
