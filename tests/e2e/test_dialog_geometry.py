"""Every dialog shows all of its text: no label cut off by its own box, by a scrolled pane or
by the dialog's edge, no dialog narrower than a readable line, and the command field grows
with its text up to five lines. Closing the dialogs leaves no GTK or ATK warning behind."""

import json
import os
import time
import unittest

from kicklet_driver import (INSTALL_QUESTION, Atspi, KickletTestCase, Role, State, dialog_of,
                            safe, walk)

MIN_WIDTH = 360
EIGHT_LINES = "\n".join("echo line %d" % i for i in range(1, 9))
LONG_NAME = "Triển khai bản phát hành lên máy chủ chính với đầy đủ kiểm tra " * 2
DEMO = json.dumps({"name": "Rocket Shop", "launch": [
    {"name": "Build", "cmd": "make -j"},
    {"name": LONG_NAME.strip(), "cmd": EIGHT_LINES},
]}, ensure_ascii=False)


def box_of(node):
    box = node.get_extents(Atspi.CoordType.SCREEN)
    return box.x, box.y, box.x + box.width, box.y + box.height


def inside(inner, outer, slack=1):
    return (inner[0] >= outer[0] - slack and inner[1] >= outer[1] - slack
            and inner[2] <= outer[2] + slack and inner[3] <= outer[3] + slack)


class DialogGeometryTest(KickletTestCase):
    install_later = False

    def setUp(self):
        super().setUp()
        self.path = self.write_launch_file("rocket", DEMO)
        # A listening client, as a screen reader is: the program then reports every change
        # of its widgets, also of those that are going away.
        self.listener = Atspi.EventListener.new(lambda event: None)
        for kind in ("object:", "window:", "focus:"):
            self.listener.register(kind)
            self.addCleanup(self.listener.deregister, kind)

    def problems(self, dialog, texts):
        """What keeps the dialog's text from being read whole, as sentences."""
        found = []
        dialog_box = box_of(dialog)
        if dialog_box[2] - dialog_box[0] < MIN_WIDTH:
            found.append("%r is %d px wide" % (dialog.get_name(), dialog_box[2] - dialog_box[0]))
        shown = []
        for label in walk(dialog):
            states = safe(label.get_state_set)
            if safe(label.get_role) != Role.LABEL or not states or not states.contains(State.SHOWING):
                continue
            count = Atspi.Text.get_character_count(label)
            if count == 0:
                continue
            text = Atspi.Text.get_text(label, 0, count)
            shown.append(text)
            drawn = Atspi.Text.get_range_extents(label, 0, count, Atspi.CoordType.SCREEN)
            drawn = (drawn.x, drawn.y, drawn.x + drawn.width, drawn.y + drawn.height)
            if not inside(drawn, box_of(label)):
                found.append("%r is drawn at %s, outside its box %s" % (text, drawn, box_of(label)))
            if not inside(drawn, dialog_box):
                found.append("%r is cut by the dialog's edge" % text)
            pane = safe(label.get_parent)
            while pane is not None and pane != dialog:
                if safe(pane.get_role) in (Role.SCROLL_PANE, Role.VIEWPORT) and \
                        not inside(drawn, box_of(pane)):
                    found.append("%r is scrolled out of view" % text)
                pane = safe(pane.get_parent)
        found += ["%r is not shown" % text for text in texts if text not in shown]
        return found

    def check_text_visible(self, dialog, *texts):
        """Each text is a label of the dialog, and every label lies wholly in view (once the
        window has taken its new size)."""
        found = []
        self.wait_for(lambda: not found.__setitem__(slice(None), self.problems(dialog, texts))
                      and not found, lambda: "\n".join(found), timeout=5)

    def visible_lines(self, field):
        """How many lines of the text field are in view; its text has two lines or more."""
        second = self.text_of(field).index("\n") + 1
        top = Atspi.Text.get_character_extents(field, 0, Atspi.CoordType.SCREEN).y
        pitch = Atspi.Text.get_character_extents(field, second, Atspi.CoordType.SCREEN).y - top
        self.assertGreater(pitch, 0)
        return field.get_extents(Atspi.CoordType.SCREEN).height / pitch

    def test_every_dialog_shows_all_of_its_text(self):
        self.start(self.path)
        question = self.find(Role.LABEL, INSTALL_QUESTION)
        self.check_text_visible(dialog_of(question), INSTALL_QUESTION)
        self.press_button("Để sau", within=dialog_of(question))
        self.wait_gone(Role.LABEL, INSTALL_QUESTION)

        # The command dialog with eight lines: five in view, and its messages under the fields.
        row = self.find(Role.LIST_ITEM, LONG_NAME.strip())
        self.click(row, button=3)
        self.choose_menu_item("Edit")
        dialog = self.dialog("Edit command")
        command = self.find(Role.TEXT, "Command", within=dialog)
        self.assertAlmostEqual(self.visible_lines(command), 5, delta=0.5)
        self.type_into(self.find(Role.TEXT, "Name", within=dialog), "")
        self.type_into(command, " \n ")
        self.press_button("Save", within=dialog)
        self.find(Role.LABEL, "Enter a command.", within=dialog)
        self.check_text_visible(dialog, "Enter a name.", "Enter a command.")
        self.assertAlmostEqual(self.visible_lines(command), 2, delta=0.5)
        self.press_button("Cancel", within=dialog)
        self.wait_gone(Role.DIALOG, "Edit command")

        self.press_button("Delete command", within=row)
        dialog = self.dialog("Delete command?")
        self.check_text_visible(dialog, "Delete command?", LONG_NAME.strip())
        self.press_button("Cancel", within=dialog)
        self.wait_gone(Role.DIALOG, "Delete command?")

        self.click(self.find(Role.LIST_ITEM, "Rocket Shop"), button=3)
        self.choose_menu_item("Xóa")
        dialog = self.dialog("Xóa khỏi lịch sử?")
        self.check_text_visible(dialog, "Xóa khỏi lịch sử?")
        self.press_button("Hủy", within=dialog)
        self.wait_gone(Role.DIALOG, "Xóa khỏi lịch sử?")

        self.press(self.find(Role.TOGGLE_BUTTON, "Mở menu"))
        self.choose_menu_item("Cài đặt")
        switch = self.find(Role.TOGGLE_BUTTON, "Xác nhận khi chạy")
        self.wait_for(lambda: switch.get_state_set().contains(State.ENABLED), "the settings")
        self.press(switch)
        self.wait_for(lambda: switch.get_state_set().contains(State.CHECKED), "the switch on")
        self.press_button("Back")
        self.wait_for(lambda: not self.find_all(Role.PUSH_BUTTON, "Back"), "the main view")
        title = "Bạn muốn chạy lệnh “%s”?" % LONG_NAME.strip()
        time.sleep(0.5)  # the slide back ends before rows hold still under the pointer
        self.click(self.find(Role.LIST_ITEM, "Build"))
        dialog = self.dialog("Bạn muốn chạy lệnh “Build”?")
        self.check_text_visible(dialog, "Bạn muốn chạy lệnh “Build”?", "make -j")
        self.press_button("Hủy", within=dialog)
        self.wait_gone(Role.DIALOG, "Bạn muốn chạy lệnh “Build”?")
        self.click(self.find(Role.LIST_ITEM, LONG_NAME.strip()))
        dialog = self.dialog(title)
        self.check_text_visible(dialog, title, EIGHT_LINES)
        self.press_button("Hủy", within=dialog)
        self.wait_gone(Role.DIALOG, title)

        self.assertNotIn("CRITICAL", self.program_log())

    def test_install_error_shows_the_step_and_the_error(self):
        # A file where the install folder goes: installing fails under its step.
        with open(os.path.join(self.env["HOME"], ".apps"), "w") as f:
            f.write("in the way\n")
        self.start(self.path)
        question = self.find(Role.LABEL, INSTALL_QUESTION)
        self.press_button("Cài đặt", within=dialog_of(question))
        dialog = self.dialog("Lỗi cài đặt hoặc khởi chạy")
        error = self.find(Role.LABEL, within=dialog)
        self.assertTrue(error.get_name().startswith(
            "Chép bundle vào ~/.apps/ostrel.kxl và đăng ký launcher.\n\n"), error.get_name())
        self.check_text_visible(dialog, error.get_name())
        self.press_button("Đóng", within=dialog)
        self.wait_gone(Role.DIALOG, "Lỗi cài đặt hoặc khởi chạy")
        self.assertNotIn("CRITICAL", self.program_log())


if __name__ == "__main__":
    unittest.main(verbosity=2)
