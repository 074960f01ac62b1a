#pragma once

// A small embedding layer between the host program and the application module: a project
// names the module and carries its entry-point arguments; a view is a widget that loads the
// module from lib/ beside the executable when it is realized, runs it inside itself, and
// emits "first-frame" once the module's first screen is built and laid out.

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define ENGINE_TYPE_PROJECT (engine_project_get_type())
G_DECLARE_FINAL_TYPE(EngineProject, engine_project, ENGINE, PROJECT, GObject)

// `module_name` names lib/lib<module_name>.so beside the executable.
EngineProject* engine_project_new(const char* module_name);
void engine_project_set_entrypoint_arguments(EngineProject* self, char** arguments);
const char* const* engine_project_get_entrypoint_arguments(EngineProject* self);

#define ENGINE_TYPE_VIEW (engine_view_get_type())
G_DECLARE_FINAL_TYPE(EngineView, engine_view, ENGINE, VIEW, GtkBin)

EngineView* engine_view_new(EngineProject* project);
void engine_view_set_background_color(EngineView* self, const GdkRGBA* color);

// What the module exports: builds its screen into `view` with the arguments and calls
// `first_frame_ready(view)` once its first screen is complete. Returns FALSE on failure.
typedef void (*EngineFirstFrameReady)(GtkWidget* view);
typedef gboolean (*EngineModuleMain)(GtkWidget* view, const char* const* arguments,
                                     EngineFirstFrameReady first_frame_ready);
#define ENGINE_MODULE_MAIN_SYMBOL "engine_module_main"

G_END_DECLS
