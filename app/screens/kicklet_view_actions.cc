#include <gio/gio.h>

#include <memory>

#include "screens/kicklet_view.h"
#include "screens/kicklet_view_parts.h"

extern "C" {
#include "screens_resources.h"
}

// The main view's actions and the window's keys: one table binds each key to a view action;
// the shortcuts window lists the same keys.

namespace kicklet {

// What the user can do from the keyboard, as actions of the view's "view" group.
enum class ViewAction : int {
  open,
  create,
  runRow,  // the parameter: the row's place among the rows shown, from 0
  rerun,
  nextPane,
  filter,
  edit,
  remove,
  checkAllGit,
  addFromProject,
  moveUp,
  moveDown,
  settings,
  shortcuts,
  close,
};

namespace {

struct ActionName {
  ViewAction action;
  const char* name;
  const GVariantType* parameter;
};

const ActionName kActions[] = {
    {ViewAction::open, "open", nullptr},
    {ViewAction::create, "new", nullptr},
    {ViewAction::runRow, "run-row", G_VARIANT_TYPE_INT32},
    {ViewAction::rerun, "rerun", nullptr},
    {ViewAction::nextPane, "next-pane", nullptr},
    {ViewAction::filter, "filter", nullptr},
    {ViewAction::edit, "edit", nullptr},
    {ViewAction::remove, "delete", nullptr},
    {ViewAction::checkAllGit, "check-all-git", nullptr},
    {ViewAction::addFromProject, "add-from-project", nullptr},
    {ViewAction::moveUp, "move-up", nullptr},
    {ViewAction::moveDown, "move-down", nullptr},
    {ViewAction::settings, "settings", nullptr},
    {ViewAction::shortcuts, "shortcuts", nullptr},
    {ViewAction::close, "close", nullptr},
};

struct KeyBinding {
  const char* accelerator;
  ViewAction action;
  int row = 0;  // of runRow
};

// The keys as the shortcuts window (ui/shortcuts_window.ui) shows them. Ctrl+? is also taken
// with the Shift that typing "?" needs.
const KeyBinding kKeys[] = {
    {"<Ctrl>o", ViewAction::open},
    {"<Ctrl>n", ViewAction::create},
    {"<Ctrl>1", ViewAction::runRow, 0},
    {"<Ctrl>2", ViewAction::runRow, 1},
    {"<Ctrl>3", ViewAction::runRow, 2},
    {"<Ctrl>4", ViewAction::runRow, 3},
    {"<Ctrl>5", ViewAction::runRow, 4},
    {"<Ctrl>6", ViewAction::runRow, 5},
    {"<Ctrl>7", ViewAction::runRow, 6},
    {"<Ctrl>8", ViewAction::runRow, 7},
    {"<Ctrl>9", ViewAction::runRow, 8},
    {"<Ctrl>r", ViewAction::rerun},
    {"<Ctrl>f", ViewAction::filter},
    {"<Ctrl>e", ViewAction::edit},
    {"Delete", ViewAction::remove},
    {"F5", ViewAction::checkAllGit},
    {"F6", ViewAction::nextPane},
    {"<Ctrl><Shift>n", ViewAction::addFromProject},
    {"<Alt>Up", ViewAction::moveUp},
    {"<Alt>Down", ViewAction::moveDown},
    {"<Ctrl>comma", ViewAction::settings},
    {"<Ctrl>question", ViewAction::shortcuts},
    {"<Ctrl><Shift>question", ViewAction::shortcuts},
    {"<Ctrl><Shift>slash", ViewAction::shortcuts},
    {"<Ctrl>q", ViewAction::close},
};

const char* nameOf(ViewAction action) {
  for (const ActionName& a : kActions) {
    if (a.action == action) return a.name;
  }
  return "";
}

// A closure that calls `fn` with the signal's arguments after the instance; no exception
// crosses back into GTK.
template <class F>
GClosure* closureOf(F fn) {
  using Traits = gtk::detail::CallTraits<F>;
  using T = gtk::detail::Trampoline<F, typename Traits::Result, typename Traits::Args>;
  return g_cclosure_new(G_CALLBACK(&T::call), new F(std::move(fn)), &T::destroy);
}

}  // namespace

void KickletView::buildActions() {
  _actions = gtk::Ref<GSimpleActionGroup>::adopt(g_simple_action_group_new());
  for (const ActionName& a : kActions) {
    const auto action = gtk::Ref<GSimpleAction>::adopt(g_simple_action_new(a.name, a.parameter));
    _signals.add(action.get(), "activate",
                 [this, which = a.action](GVariant* parameter) { runAction(which, parameter); });
    g_action_map_add_action(G_ACTION_MAP(_actions.get()), G_ACTION(action.get()));
  }
  gtk_widget_insert_action_group(_root, "view", G_ACTION_GROUP(_actions.get()));

  // Taken by the window before its focused widget, so Ctrl+1 works with the filter focused
  // too; a key whose action is disabled now goes on to the focused widget.
  _accelerators = gtk::Ref<GtkAccelGroup>::adopt(gtk_accel_group_new());
  for (const KeyBinding& key : kKeys) {
    guint keyval = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(key.accelerator, &keyval, &mods);
    const char* name = nameOf(key.action);
    std::shared_ptr<GVariant> target;
    if (key.action == ViewAction::runRow) {
      target.reset(g_variant_ref_sink(g_variant_new_int32(key.row)), g_variant_unref);
    }
    auto activate = [this, name, target](GObject*, guint, GdkModifierType) -> gboolean {
      GActionGroup* group = G_ACTION_GROUP(_actions.get());
      updateActionsEnabled();
      if (!g_action_group_get_action_enabled(group, name)) return FALSE;
      g_action_group_activate_action(group, name, target.get());
      return TRUE;
    };
    gtk_accel_group_connect(_accelerators, keyval, mods, GtkAccelFlags(0),
                            closureOf(std::move(activate)));
  }
}

void KickletView::updateActionsEnabled() {
  // The keys belong to the main view, not to the settings or information page over it; only
  // closing the window works everywhere. Delete in a text field stays the field's.
  const bool shown = gtk_widget_get_mapped(_root);
  for (const ActionName& a : kActions) {
    bool enabled = shown;
    if (a.action == ViewAction::close) enabled = true;
    const bool onRow = a.action == ViewAction::remove || a.action == ViewAction::moveUp ||
                       a.action == ViewAction::moveDown;
    if (onRow) enabled = shown && focusedCommand().has_value();
    GAction* action = g_action_map_lookup_action(G_ACTION_MAP(_actions.get()), a.name);
    g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
  }
}

void KickletView::runAction(ViewAction action, GVariant* parameter) {
  const ToolbarState state = toolbarStateFor(_inputs);
  switch (action) {
    case ViewAction::open:
      if (!_inputs.loading) _chooseOpenFile();
      break;
    case ViewAction::create:
      if (!_inputs.loading) _chooseNewFile();
      break;
    case ViewAction::runRow: {
      const auto at = static_cast<std::size_t>(g_variant_get_int32(parameter));
      if (gtk_stack_get_visible_child(GTK_STACK(_commandPane)) == _listBox &&
          at < _shownCommands.size()) {
        _runLaunchCommand(commandAt(_shownCommands[at]));
      }
      break;
    }
    case ViewAction::rerun:
      if (!_inputs.loading) _host.actions().runLastCommand();
      break;
    case ViewAction::nextPane:
      _host.focusNextPane();
      break;
    case ViewAction::filter:
      if (_filter != nullptr) gtk_widget_grab_focus(_filter);
      break;
    case ViewAction::edit:
      if (const auto index = focusedCommand(); index && state.addEnabled)
        _showCommandDialog(*index);
      break;
    case ViewAction::remove:
      if (const auto index = focusedCommand()) _confirmDelete(commandAt(*index));
      break;
    case ViewAction::addFromProject:
      if (state.addEnabled) _addFromProject();
      break;
    case ViewAction::moveUp:
    case ViewAction::moveDown:
      if (const auto index = focusedCommand(); index && state.addEnabled) {
        const int offset = action == ViewAction::moveUp ? -1 : 1;
        _host.actions().moveCommand(commandAt(*index), offset);
        // The row keeps the focus in its new place once the list shows the change.
        _focusAfterMove = static_cast<long>(*index) + offset;
      }
      break;
    case ViewAction::checkAllGit:
      if (state.gitShown && state.checkAllEnabled) _host.actions().checkAllGit();
      break;
    case ViewAction::settings:
      showSettings();
      break;
    case ViewAction::shortcuts:
      showShortcuts();
      break;
    case ViewAction::close:
      if (_attachedWindow != nullptr) gtk_window_close(_attachedWindow);
      break;
  }
}

void KickletView::attachToWindow() {
  GtkWindow* w = window();
  if (w == _attachedWindow) return;
  detachFromWindow();
  _attachedWindow = w;
  if (w == nullptr) return;
  gtk_window_add_accel_group(w, _accelerators);
  _windowGone = gtk::connect(w, "destroy", [this] {
    _windowGone.release();  // the handler goes with the window
    detachFromWindow();
  });
}

void KickletView::detachFromWindow() {
  _windowGone.disconnect();
  if (GtkWindow* w = std::exchange(_attachedWindow, nullptr)) {
    gtk_window_remove_accel_group(w, _accelerators);
  }
}

std::optional<std::size_t> KickletView::focusedCommand() {
  if (_attachedWindow == nullptr) return std::nullopt;
  for (GtkWidget* w = gtk_window_get_focus(_attachedWindow); w != nullptr;
       w = gtk_widget_get_parent(w)) {
    if (GTK_IS_LIST_BOX_ROW(w) && gtk_widget_get_parent(w) == _commandList) {
      const auto at = static_cast<std::size_t>(gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(w)));
      if (at < _shownCommands.size()) return _shownCommands[at];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void KickletView::showShortcuts() {
  if (_shortcutsWindow) {
    gtk_window_present(GTK_WINDOW(_shortcutsWindow.get()));
    return;
  }
  static const bool registered = [] {
    kicklet_screens_register_resource();
    return true;
  }();
  (void)registered;
  const auto builder = gtk::Ref<GtkBuilder>::adopt(
      gtk_builder_new_from_resource("/org/kicklet/screens/shortcuts_window.ui"));
  _shortcutsWindow =
      gtk::Ref<GtkWidget>::sink(GTK_WIDGET(gtk_builder_get_object(builder, "shortcuts")));
  if (_attachedWindow != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(_shortcutsWindow.get()), _attachedWindow);
  }
  // Closing it destroys it; the next Ctrl+? builds a fresh one.
  _shortcutsGone = gtk::connect(_shortcutsWindow.get(), "destroy", [this] {
    _shortcutsGone.release();
    _shortcutsWindow.reset();
  });
  gtk_widget_show_all(_shortcutsWindow);
}

}  // namespace kicklet
