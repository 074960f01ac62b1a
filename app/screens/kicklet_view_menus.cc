#include "screens/kicklet_view.h"
#include "screens/kicklet_view_parts.h"

namespace kicklet {

using namespace view_parts;

void KickletView::popup(GtkWidget* menu, GtkWidget* attachTo, GdkEvent* event) {
  _contextMenu.reset(menu);
  gtk_menu_attach_to_widget(GTK_MENU(menu), attachTo, nullptr);
  gtk_widget_show_all(menu);
  // Anchored at the pointer's release position; GTK keeps it on screen.
  gtk_menu_popup_at_pointer(GTK_MENU(menu), event);
}

void KickletView::_showCommandMenu(GdkEvent* event, const CommandRef& ref) {
  _contextMenuSignals.clear();
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* edit = menuItem(menu, "Edit");
  _contextMenuSignals.add(
      edit, "activate",
      [this, ref] {
        if (!gtk_widget_get_mapped(_commandList)) return;
        // The list may have been reloaded while the menu was open.
        const std::optional<std::size_t> at =
            _inputs.configPath == ref.file ? locateCommand(_inputs.commands, ref) : std::nullopt;
        if (!at) {
          _host.showMessage(kCommandChangedText);
          return;
        }
        _showCommandDialog(*at);
      },
      true);
  // Act on the entry the menu was opened for, wherever it is now; the page refuses if gone.
  const auto onEntry = [this, ref](const char* label, GtkWidget* parentMenu,
                                   std::function<void(const CommandRef&)> act) {
    GtkWidget* item = menuItem(parentMenu, label);
    _contextMenuSignals.add(
        item, "activate",
        [this, ref, act = std::move(act)] {
          if (gtk_widget_get_mapped(_commandList)) act(ref);
        },
        true);
    return item;
  };
  const std::optional<std::size_t> at = locateCommand(_inputs.commands, ref);
  GtkWidget* up =
      onEntry("Lên", menu, [this](const CommandRef& r) { _host.actions().moveCommand(r, -1); });
  GtkWidget* down =
      onEntry("Xuống", menu, [this](const CommandRef& r) { _host.actions().moveCommand(r, 1); });
  gtk_widget_set_sensitive(up, at && *at > 0);
  gtk_widget_set_sensitive(down, at && *at + 1 < _inputs.commands.size());
  onEntry("Nhân bản", menu, [this](const CommandRef& r) { _host.actions().duplicateCommand(r); });
  popup(menu, _commandList, event);
}

void KickletView::_showCommandDialog(std::optional<std::size_t> index) {
  GtkWindow* parent = window();
  if (parent == nullptr) return;
  std::string name, command;
  std::optional<CommandRef> ref;
  // The "Nâng cao" keys as the dialog opens; it writes what was typed back before a save.
  auto advanced = std::make_shared<CommandOptions>();
  if (index) {
    if (*index >= _inputs.commands.size()) return;
    ref = commandAt(*index);
    name = ref->entry.name;
    command = ref->entry.command;
    *advanced = ref->entry.options;
  }
  // The file and entry the dialog is for, whatever is open when it saves.
  const std::string file = _inputs.configPath.value_or("");
  // The surface the dialog came from: the list for an edit, the view for an add.
  GtkWidget* origin = index ? _commandList : _root.get();
  // The dialog stays open until the page replies, so a failed save never loses the text.
  CommandSaver saver = [this, file, ref, origin, advanced](
                           std::string newName, std::string newCommand, bool reloadFirst,
                           const std::function<void(CommandSaveReply)>& reply) {
    if (!gtk_widget_get_mapped(origin)) {
      reply({});
      return;
    }
    _host.actions().saveCommand(
        {file, ref, std::move(newName), std::move(newCommand), reloadFirst, *advanced},
        [reply](const PageActions::SaveReply& r) {
          CommandSaveReply out;
          if (!r.saved) out.failure = r.message;
          out.changedOnDisk = r.changedOnDisk;
          reply(out);
        });
  };
  _commandDialog =
      showCommandDialog(parent, index.has_value(), name, command, {}, std::move(saver), advanced);
}

void KickletView::_runLaunchCommand(const CommandRef& ref) {
  if (_inputs.enabledSettings.count(AppSetting::confirmRun) == 0) {
    _host.actions().runCommand(ref);
    return;
  }
  GtkWindow* parent = window();
  if (parent == nullptr) return;
  askConfirmation(parent,
                  {.title = "Bạn muốn chạy lệnh “" + ref.entry.name + "”?",
                   .content = ref.entry.command,
                   .selectableContent = true,
                   .scrollable = true,
                   .cancelLabel = "Hủy",
                   .confirmLabel = "Chạy"},
                  [this, ref] {
                    if (gtk_widget_get_mapped(_commandList)) _host.actions().runCommand(ref);
                  });
}

void KickletView::_confirmDelete(const CommandRef& ref) {
  GtkWindow* parent = window();
  if (parent == nullptr) return;
  askConfirmation(parent,
                  {.title = "Delete command?",
                   .content = ref.entry.name,
                   .cancelLabel = "Cancel",
                   .confirmLabel = "Delete"},
                  [this, ref] {
                    if (gtk_widget_get_mapped(_commandList)) _host.actions().deleteCommand(ref);
                  });
}

void KickletView::_addFromProject() {
  if (!_inputs.loading && _inputs.configPath) _host.actions().addFromProject();
}

void KickletView::_showHistoryMenu(GdkEvent* event, const HistoryEntry& entry) {
  _contextMenuSignals.clear();
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* remove = menuItem(menu, "Xóa");
  GtkWidget* openFolder = menuItem(menu, "Mở Explorer");
  _contextMenuSignals.add(
      remove, "activate",
      [this, entry] {
        GtkWindow* parent = window();
        if (!gtk_widget_get_mapped(_historyList) || parent == nullptr) return;
        askConfirmation(parent,
                        {.title = "Xóa khỏi lịch sử?",
                         .content = "Mục “" + entry.name +
                                    "” chỉ bị xóa khỏi lịch sử. Tệp .kxl vẫn được giữ nguyên.",
                         .cancelLabel = "Hủy",
                         .confirmLabel = "OK"},
                        [this, path = entry.path] {
                          if (gtk_widget_get_mapped(_historyList)) {
                            _host.actions().removeFromHistory(path);
                          }
                        });
      },
      true);
  _contextMenuSignals.add(
      openFolder, "activate",
      [this, path = entry.path] {
        if (gtk_widget_get_mapped(_historyList)) _host.actions().openContainingFolder(path);
      },
      true);
  popup(menu, _historyList, event);
}

}  // namespace kicklet
