#include "my_app.h"

#include "support/errors.h"

namespace kicklet {

const char* const kAppStyleSheet = R"css(
@define-color accent_color #673AB7;
/* Mixed with the theme's text colour, so they stay readable on light and dark backgrounds. */
@define-color error_text mix(@error_color, @theme_fg_color, 0.55);
@define-color warning_text mix(@warning_color, @theme_fg_color, 0.35);
.suggested-action { background-image: none; background-color: @accent_color; color: #ffffff;
  border-color: shade(@accent_color, 0.85); }
.suggested-action:hover { background-color: shade(@accent_color, 1.1); }
.suggested-action:disabled { background-color: alpha(@accent_color, 0.4); }
switch:checked { background-color: @accent_color; border-color: shade(@accent_color, 0.85); }
list row:selected, list row:selected:focus, list row:selected:backdrop {
  background-color: mix(@theme_base_color, @accent_color, 0.35); color: @theme_fg_color; }
menu menuitem:hover, .context-menu menuitem:hover { background-color: @accent_color;
  color: #ffffff; }
/* Drawn by GTK itself: the themed spinner image needs the SVG renderer, megabytes and a
   library load that the start-up frame would otherwise pay for. */
spinner { color: @accent_color; -gtk-icon-source: builtin; }
.kicklet-root { background-color: @theme_bg_color; }
.command-pane, .history-side, .page-content { background-color: @theme_base_color; }
.top-bar { padding: 6px 8px; }
.page-title { font-weight: bold; font-size: 16pt; }
.large-title { font-weight: bold; font-size: 24pt; }
.update-strip { background-color: alpha(@accent_color, 0.12); }
.update-button { font-size: 12px; padding-top: 0; padding-bottom: 0; }
.warning-line { color: @warning_text; }
.command-title { font-weight: bold; }
.command-line { font-family: monospace; opacity: 0.8; }
.badge { border-radius: 9px; padding: 0 4px; min-width: 8px; font-size: 11px; font-weight: bold; }
.badge-changes { background-color: @error_color; color: #ffffff; }
.badge-incoming { background-color: #ff8c00; color: #ffffff; }
.badge-outgoing { background-color: @accent_color; color: #ffffff; }
.git-error { color: mix(#ffb300, @theme_fg_color, 0.2); }
.git-clean { color: mix(#2e7d32, @theme_fg_color, 0.25); }
.git-checking { color: @accent_color; }
.run-output { font-family: monospace; font-size: 18px; }
.message-bar { background-color: #323232; color: #ffffff; padding: 12px 16px; }
.message-bar .message-action { color: #d1c4e9; font-weight: bold; padding: 2px 10px;
  margin: -6px 0; border-color: transparent; background-image: none; box-shadow: none;
  text-shadow: none; }
.message-bar .message-action:hover { background-color: alpha(#ffffff, 0.12); }
.message-bar .message-action:active { background-color: alpha(#ffffff, 0.2); }
.dialog-question { font-weight: bold; }
.push-heading { font-weight: bold; }
.push-path { font-family: monospace; }
.push-mark { font-size: 11px; opacity: 0.75; }
.push-warning { color: @error_text; font-size: 11px; font-weight: bold; }
.field-error, .save-problem { color: @error_text; font-size: 12px; }
.run-output-title { font-weight: bold; font-size: 14pt; }
.run-output-facts, .recent-run-start { opacity: 0.75; font-size: 12px; }
.run-output-empty, .recent-runs-empty { opacity: 0.6; }
.run-output-cut { opacity: 0.75; font-style: italic; font-size: 12px; }
.run-badge { border-radius: 9px; padding: 1px 8px; font-size: 11px; font-weight: bold; }
.run-badge-success { background-color: #2e7d32; color: #ffffff; }
.run-badge-failure { background-color: @error_color; color: #ffffff; }
.run-badge-neutral { background-color: #757575; color: #ffffff; }
.run-badge-duration { background-color: alpha(@theme_fg_color, 0.1); color: @theme_fg_color;
  font-weight: normal; }
.run-command-name { font-weight: bold; }
.runs-panel { background-color: @theme_base_color; border-top: 1px solid alpha(@theme_fg_color, 0.15); }
.run-entry-title { font-weight: bold; }
.run-entry-line { font-family: monospace; font-size: 12px; opacity: 0.75; }
.run-entry-time { font-size: 12px; opacity: 0.85; }
.run-entry-success { color: mix(#2e7d32, @theme_fg_color, 0.25); opacity: 1; font-weight: bold; }
.run-entry-failure { color: @error_text; opacity: 1; font-weight: bold; }
)css";

MainPage::MainPage(std::optional<std::string> initialPath, PageEnvironment environment)
    : _frame(std::make_unique<PageFrame>(environment.assetsDir)) {
  _controller =
      std::make_unique<KickletPage>(std::move(initialPath), std::move(environment), *_frame);
  _frame->setServices(_controller.get());
  _frame->setActions(_controller.get());
}

MainPage::~MainPage() {
  _frame->setServices(nullptr);
  _frame->setActions(nullptr);
  _controller.reset();
}

MyApp::MyApp(GtkContainer* host, std::optional<std::string> path) : _initialPath(std::move(path)) {
  applyStyleSheet();
  _page = std::make_unique<MainPage>(_initialPath, PageEnvironment::fromProcess());
  GtkWidget* frame = _page->frame().widget();
  gtk_container_add(host, frame);
  gtk_widget_show(frame);
  // The host may destroy the widgets while this object lives on: the page goes with them,
  // so nothing it still runs renders into freed widgets.
  _signals.add(frame, "destroy", [this] { _page.reset(); });
}

void MyApp::afterFirstPaint() {
  followColourScheme();
  if (_page) _page->controller().start();
}

void MyApp::applyStyleSheet() {
  _css = gtk::Ref<GtkCssProvider>::adopt(gtk_css_provider_new());
  g_autoptr(GError) error = nullptr;
  if (!gtk_css_provider_load_from_data(_css, kAppStyleSheet, -1, &error)) {
    throw FormatError(std::string("The style sheet does not load: ") + error->message);
  }
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                            GTK_STYLE_PROVIDER(_css.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void MyApp::followColourScheme() {
  // Follow the desktop's light or dark preference where the desktop publishes one.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  g_autoptr(GSettingsSchema) schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)
             : nullptr;
  if (schema == nullptr || !g_settings_schema_has_key(schema, "color-scheme")) return;
  _desktopInterface = gtk::Ref<GSettings>::adopt(g_settings_new("org.gnome.desktop.interface"));
  auto apply = [this] {
    g_autofree gchar* scheme = g_settings_get_string(_desktopInterface, "color-scheme");
    const bool dark = g_strcmp0(scheme, "prefer-dark") == 0;
    // Setting it re-reads the whole theme even when the value is the same, a cost the
    // start-up path should not pay for nothing.
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    gboolean current = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
    if ((current != FALSE) != dark) {
      g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    }
  };
  _signals.add(_desktopInterface.get(), "changed::color-scheme",
               [apply](const gchar* /*key*/) { apply(); });
  apply();
}

}  // namespace kicklet
