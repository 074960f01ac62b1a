#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

namespace kicklet {

// Gives a widget an accessible name, so screen readers and the UI tests find it.
void setAccessibleName(Gtk::Widget& widget, const std::string& name);

// An icon button with its tooltip as its accessible name.
Gtk::Button* makeIconButton(const std::string& iconName, const std::string& tooltip);

struct Confirmation {
  std::string title;
  std::string content;
  bool selectableContent = false;  // the text can be selected and copied
  bool scrollable = false;
  std::string cancelLabel;
  std::string confirmLabel;
};

// A modal confirmation; `onYes` runs only for the confirming button. Dismissing it (Escape,
// the close control) counts as cancelling. The dialog deletes itself when it closes.
void askConfirmation(Gtk::Window& parent, const Confirmation& confirmation,
                     std::function<void()> onYes);

// The add/edit command dialog. `onSave` gets the trimmed name and the command line as typed.
void showCommandDialog(Gtk::Window& parent, bool editing, const std::string& name,
                       const std::string& command,
                       std::function<void(std::string, std::string)> onSave);

// The checks the command dialog runs on "Save": the message for a field, or none.
std::optional<std::string> checkCommandName(const std::string& name);
std::optional<std::string> checkCommandLine(const std::string& command);

}  // namespace kicklet
