// The module's entry: the host's arguments -> MyApp -> KickletPage.

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "engine.h"
#include "my_app.h"
#include "support/diagnostics.h"

namespace {
kicklet::MyApp* app = nullptr;
}

extern "C" __attribute__((visibility("default"))) gboolean engine_module_main(
    GtkWidget* view, const char* const* arguments, EngineFirstFrameReady first_frame_ready) {
  try {
    std::optional<std::string> initialPath;
    if (arguments != nullptr && arguments[0] != nullptr) initialPath = arguments[0];
    // Lives as long as the process; the window closing ends it.
    app = new kicklet::MyApp(GTK_CONTAINER(view), initialPath);
    first_frame_ready(view);
    app->page().controller().start();
    return TRUE;
  } catch (...) {
    kicklet::writeDiagnostic("Could not start: ", kicklet::describe(std::current_exception()));
    return FALSE;
  }
}
