#include "screens/dialogs.h"

#include "support/utf8.h"

namespace kicklet {

void setAccessibleName(Gtk::Widget& widget, const std::string& name) {
  if (auto accessible = widget.get_accessible()) accessible->set_name(name);
}

Gtk::Button* makeIconButton(const std::string& iconName, const std::string& tooltip) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_image_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
  button->set_tooltip_text(tooltip);
  button->set_relief(Gtk::RELIEF_NONE);
  setAccessibleName(*button, tooltip);
  return button;
}

namespace {

Gtk::Dialog* newDialog(Gtk::Window& parent, const std::string& title) {
  auto* dialog = new Gtk::Dialog(title, parent, true);
  dialog->set_transient_for(parent);
  dialog->property_destroy_with_parent() = true;
  dialog->set_resizable(false);
  return dialog;
}

void addButtons(Gtk::Dialog& dialog, const std::string& cancel, const std::string& confirm) {
  dialog.add_button(cancel, Gtk::RESPONSE_CANCEL);
  Gtk::Widget* ok = dialog.add_button(confirm, Gtk::RESPONSE_OK);
  ok->get_style_context()->add_class("suggested-action");
  dialog.set_default_response(Gtk::RESPONSE_OK);
}

// Deletes the dialog from an idle, once GTK has finished delivering the response.
void disposeLater(Gtk::Dialog* dialog) {
  dialog->hide();
  Glib::signal_idle().connect_once([dialog] { delete dialog; });
}

}  // namespace

void askConfirmation(Gtk::Window& parent, const Confirmation& c, std::function<void()> onYes) {
  Gtk::Dialog* dialog = newDialog(parent, c.title);
  auto* label = Gtk::make_managed<Gtk::Label>(c.content);
  label->set_line_wrap(true);
  label->set_xalign(0);
  label->set_max_width_chars(60);
  label->set_selectable(c.selectableContent);
  label->set_margin_start(16);
  label->set_margin_end(16);
  label->set_margin_top(8);
  label->set_margin_bottom(8);
  if (c.scrollable) {
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->set_propagate_natural_height(true);
    scroller->set_max_content_height(300);
    scroller->add(*label);
    dialog->get_content_area()->pack_start(*scroller, true, true);
  } else {
    dialog->get_content_area()->pack_start(*label, true, true);
  }
  addButtons(*dialog, c.cancelLabel, c.confirmLabel);
  dialog->signal_response().connect([dialog, onYes = std::move(onYes)](int response) {
    disposeLater(dialog);
    if (response == Gtk::RESPONSE_OK && onYes) onYes();
  });
  dialog->show_all();
}

std::optional<std::string> checkCommandName(const std::string& name) {
  if (isBlank(name)) return "Enter a name.";
  return std::nullopt;
}

std::optional<std::string> checkCommandLine(const std::string& command) {
  if (isBlank(command)) return "Enter a command.";
  return std::nullopt;
}

void showCommandDialog(Gtk::Window& parent, bool editing, const std::string& name,
                       const std::string& command,
                       std::function<void(std::string, std::string)> onSave) {
  Gtk::Dialog* dialog = newDialog(parent, editing ? "Edit command" : "Add command");
  dialog->set_resizable(true);

  auto* form = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  form->set_margin_start(16);
  form->set_margin_end(16);
  form->set_margin_top(12);
  form->set_margin_bottom(12);

  auto* nameLabel = Gtk::make_managed<Gtk::Label>("Name");
  nameLabel->set_xalign(0);
  auto* nameEntry = Gtk::make_managed<Gtk::Entry>();
  nameEntry->set_text(name);
  nameEntry->set_width_chars(48);
  nameEntry->set_activates_default(true);
  setAccessibleName(*nameEntry, "Name");
  auto* nameError = Gtk::make_managed<Gtk::Label>();
  nameError->set_xalign(0);
  nameError->get_style_context()->add_class("field-error");
  nameError->set_no_show_all(true);

  auto* commandLabel = Gtk::make_managed<Gtk::Label>("Command");
  commandLabel->set_xalign(0);
  auto* commandView = Gtk::make_managed<Gtk::TextView>();
  commandView->get_buffer()->set_text(command);
  commandView->set_monospace(true);
  commandView->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
  commandView->set_accepts_tab(false);
  setAccessibleName(*commandView, "Command");
  auto* commandScroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  commandScroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  commandScroller->set_shadow_type(Gtk::SHADOW_IN);
  // Between two and five lines of text; longer text scrolls inside.
  const int lineHeight = 20;
  commandScroller->set_min_content_height(2 * lineHeight + 8);
  commandScroller->set_max_content_height(5 * lineHeight + 8);
  commandScroller->set_propagate_natural_height(true);
  commandScroller->add(*commandView);
  auto* commandError = Gtk::make_managed<Gtk::Label>();
  commandError->set_xalign(0);
  commandError->get_style_context()->add_class("field-error");
  commandError->set_no_show_all(true);

  form->pack_start(*nameLabel, false, false);
  form->pack_start(*nameEntry, false, false);
  form->pack_start(*nameError, false, false);
  form->pack_start(*commandLabel, false, false);
  form->pack_start(*commandScroller, true, true);
  form->pack_start(*commandError, false, false);
  auto* formScroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  formScroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  formScroller->set_propagate_natural_height(true);
  formScroller->add(*form);
  dialog->get_content_area()->pack_start(*formScroller, true, true);

  dialog->add_button("Cancel", Gtk::RESPONSE_CANCEL);
  Gtk::Widget* save = dialog->add_button("Save", Gtk::RESPONSE_OK);
  save->get_style_context()->add_class("suggested-action");
  dialog->set_default_response(Gtk::RESPONSE_OK);

  dialog->signal_response().connect([=, onSave = std::move(onSave)](int response) {
    if (response != Gtk::RESPONSE_OK) {
      disposeLater(dialog);
      return;
    }
    const std::string nameText = nameEntry->get_text();
    const std::string commandText = commandView->get_buffer()->get_text();
    const auto nameProblem = checkCommandName(nameText);
    const auto commandProblem = checkCommandLine(commandText);
    nameError->set_text(nameProblem.value_or(""));
    nameError->set_visible(nameProblem.has_value());
    commandError->set_text(commandProblem.value_or(""));
    commandError->set_visible(commandProblem.has_value());
    if (nameProblem || commandProblem) return;
    disposeLater(dialog);
    onSave(trimWhiteSpace(nameText), commandText);
  });
  dialog->show_all();
  nameEntry->grab_focus();
}

}  // namespace kicklet
