"""The launch history across starts, and the settings page."""

import unittest

from kicklet_driver import KickletTestCase, Role, State


def launch_file(name):
    return '{\n  "name": "%s",\n  "launch": [\n    {\n      "name": "Say %s",\n' \
           '      "cmd": "echo %s"\n    }\n  ]\n}\n' % (name, name, name)


class HistoryTest(KickletTestCase):
    def history_names(self):
        history = self.find(Role.LIST_BOX, "History")
        return [n.get_name() for n in self.find_all(Role.LIST_ITEM, within=history)]

    def selected_history(self):
        history = self.find(Role.LIST_BOX, "History")
        return [n.get_name() for n in self.find_all(Role.LIST_ITEM, within=history)
                if n.get_state_set().contains(State.SELECTED)]

    def wait_history(self, names):
        self.wait_for(lambda: self.history_names() == names, "the history %r" % names)

    def wait_open(self, name):
        self.wait_title(name)
        self.find(Role.LIST_ITEM, "Say " + name)

    def test_command_line_file_joins_the_history_and_is_reopened(self):
        older = self.write_launch_file("older", launch_file("Older"))
        newer = self.write_launch_file("newer", launch_file("Newer"))
        newer_bytes = self.read_bytes(newer)

        self.start(older)
        self.wait_history(["Older"])
        self.stop()
        self.start("newer/project.kxl")  # relative to the working folder
        self.wait_open("Newer")
        self.wait_history(["Newer", "Older"])
        self.stop()

        self.start()
        self.wait_open("Newer")
        self.wait_history(["Newer", "Older"])

        # Opening from the list keeps the order and moves the highlight.
        self.click(self.find(Role.LIST_ITEM, "Older"))
        self.wait_open("Older")
        self.wait_history(["Newer", "Older"])
        self.wait_for(lambda: self.selected_history() == ["Older"], "only Older highlighted")

        self.click(self.find(Role.LIST_ITEM, "Newer"), button=3)
        self.choose_menu_item("Xóa")
        dialog = self.dialog("Xóa khỏi lịch sử?")
        self.assertIn("Mục “Newer” chỉ bị xóa khỏi lịch sử. Tệp .kxl vẫn được giữ nguyên.",
                      self.texts(dialog))
        self.press_button("OK", within=dialog)
        self.wait_history(["Older"])
        self.assertEqual(self.read_bytes(newer), newer_bytes, "the launch file stays as it was")
        self.stop()

        self.start()
        self.wait_open("Older")
        self.wait_history(["Older"])


class SettingsTest(KickletTestCase):
    def git_buttons_showing(self):
        return [n.get_name() for n in self.find_all(Role.PUSH_BUTTON)
                if n.get_name() in ("Git Pull", "Git Push", "Git Check All")]

    def test_git_support_switch_shows_the_git_buttons(self):
        self.start()
        self.find(Role.LABEL, "No recently opened .kxl files.")
        self.assertEqual(self.git_buttons_showing(), [])

        self.press(self.find(Role.TOGGLE_BUTTON, "Mở menu"))
        self.choose_menu_item("Cài đặt")
        switch = self.find(Role.TOGGLE_BUTTON, "Hỗ trợ Git")
        self.wait_for(lambda: switch.get_state_set().contains(
            State.ENABLED), "the stored settings to load")
        self.press(switch)
        self.wait_for(lambda: switch.get_state_set().contains(
            State.CHECKED), "the switch to be on")
        self.press_button("Back")
        self.wait_for(lambda: sorted(self.git_buttons_showing()) ==
                      ["Git Check All", "Git Pull", "Git Push"], "the Git buttons")
        self.stop()

        self.start()
        self.find(Role.LABEL, "No recently opened .kxl files.")
        self.wait_for(lambda: sorted(self.git_buttons_showing()) ==
                      ["Git Check All", "Git Pull", "Git Push"], "the Git buttons after a restart")


if __name__ == "__main__":
    unittest.main(verbosity=2)
