#pragma once

// The remembered window size in <config dir>/com.ferrow.kicklet/window.ini.

#include <glib.h>

G_BEGIN_DECLS

typedef struct {
  int width;
  int height;
} WindowSize;

#define WINDOW_SIZE_DEFAULT_WIDTH 1280
#define WINDOW_SIZE_DEFAULT_HEIGHT 720

int window_size_clamp(int value);
// Newly allocated path of window.ini under the user configuration folder.
char* window_size_file_path(void);
// The stored size, clamped; the default when the file or either key is unusable.
WindowSize window_size_load(const char* path);
// Writes the file whole (folder created with mode 0700); failures are ignored.
void window_size_save(const char* path, WindowSize size);

G_END_DECLS
