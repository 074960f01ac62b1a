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
  popup(menu, _commandList, event);
}

void KickletView::_showCommandDialog(std::optional<std::size_t> index) {
  GtkWindow* parent = window();
  if (parent == nullptr) return;
  std::string name, command;
  std::optional<CommandRef> ref;
  if (index) {
    if (*index >= _inputs.commands.size()) return;
    ref = commandAt(*index);
    name = ref->entry.name;
    command = ref->entry.command;
  }
  // The file and entry the dialog is for, whatever is open when it saves.
  const std::string file = _inputs.configPath.value_or("");
  // The surface the dialog came from: the list for an edit, the view for an add.
  GtkWidget* origin = index ? _commandList : _root.get();
  // The dialog stays open until the page replies, so a failed save never loses the text.
  // "Chạy nền" as the dialog's switch leaves it.
  auto background = std::make_shared<bool>(ref && ref->entry.background);
  CommandSaver saver = [this, file, ref, origin, background](
                           std::string newName, std::string newCommand, bool reloadFirst,
                           const std::function<void(CommandSaveReply)>& reply) {
    if (!gtk_widget_get_mapped(origin)) {
      reply({});
      return;
    }
    PageActions::CommandSave save{file, ref, std::move(newName), std::move(newCommand),
                                  reloadFirst};
    save.background = *background;
    _host.actions().saveCommand(std::move(save), [reply](const PageActions::SaveReply& r) {
      CommandSaveReply out;
      if (!r.saved) out.failure = r.message;
      out.changedOnDisk = r.changedOnDisk;
      reply(out);
    });
  };
  _commandDialog =
      showCommandDialog(parent, index.has_value(), name, command, {}, std::move(saver), background);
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
