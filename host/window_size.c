#include "window_size.h"

int window_size_clamp(int value) { return CLAMP(value, 200, 4000); }

char* window_size_file_path(void) {
  return g_build_filename(g_get_user_config_dir(), "com.ferrow.kicklet", "window.ini", NULL);
}

WindowSize window_size_load(const char* path) {
  WindowSize size = {WINDOW_SIZE_DEFAULT_WIDTH, WINDOW_SIZE_DEFAULT_HEIGHT};
  g_autoptr(GKeyFile) key_file = g_key_file_new();
  if (!g_key_file_load_from_file(key_file, path, G_KEY_FILE_NONE, NULL)) return size;
  g_autoptr(GError) width_error = NULL;
  g_autoptr(GError) height_error = NULL;
  const int width = g_key_file_get_integer(key_file, "Window", "Width", &width_error);
  const int height = g_key_file_get_integer(key_file, "Window", "Height", &height_error);
  if (width_error != NULL || height_error != NULL) return size;
  size.width = window_size_clamp(width);
  size.height = window_size_clamp(height);
  return size;
}

void window_size_save(const char* path, WindowSize size) {
  g_autofree char* folder = g_path_get_dirname(path);
  if (g_mkdir_with_parents(folder, 0700) != 0) return;
  g_autoptr(GKeyFile) key_file = g_key_file_new();
  g_key_file_set_integer(key_file, "Window", "Width", window_size_clamp(size.width));
  g_key_file_set_integer(key_file, "Window", "Height", window_size_clamp(size.height));
  g_key_file_save_to_file(key_file, path, NULL);
}
