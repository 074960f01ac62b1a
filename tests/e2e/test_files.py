"""Opening and creating launch files, outside changes, the keyboard and the filter."""

import os
import subprocess
import unittest

from kicklet_driver import KickletTestCase, Role, safe

DEMO = """{
  "name": "Rocket Shop",
  "launch": [
    {"name": "Mark", "cmd": "touch marked"},
    {"name": "Build all", "cmd": "make all"},
    {"name": "Deploy", "cmd": "ssh host deploy"}
  ]
}
"""


class FilesTest(KickletTestCase):
    def command_names(self):
        commands = self.find(Role.LIST_BOX, "Commands")
        return [safe(n.get_name) for n in self.find_all(Role.LIST_ITEM, within=commands)]

    def key(self, combination, window=None):
        """Keys as a person presses them, through the X server; with no window manager to
        give the focus, the window named `window` is focused first."""
        command = ["xdotool"]
        if window:
            command += ["search", "--sync", "--onlyvisible", "--name", window, "windowfocus", "--sync"]
        command += ["key", "--clearmodifiers", combination]
        subprocess.run(command, check=True, env=self.env, timeout=20)

    def test_empty_history_offers_both_ways_and_creating_opens_the_new_file(self):
        self.start()
        self.find(Role.LABEL, "No recently opened .kxl files.")
        self.find(Role.PUSH_BUTTON, "Mở tệp .kxl…")
        self.press_button("Tạo tệp .kxl…")
        chooser = self.find(Role.FILE_CHOOSER, "Tạo tệp .kxl")
        folder = os.path.join(self.projects, "shop")
        os.makedirs(folder)
        target = os.path.join(folder, "launch.kxl")
        name = self.find(Role.TEXT, within=chooser)
        self.type_into(name, target)
        self.press_button("Tạo", within=chooser)
        self.wait_title("shop")
        self.find(Role.LABEL, "No commands.")
        self.assertEqual(self.read_bytes(target), b'{\n  "name": "shop",\n  "launch": []\n}\n')
        # Remembered like any opened file: the side list has it.
        self.find(Role.LIST_ITEM, "shop", within=self.find(Role.LIST_BOX, "History"))

    def test_outside_change_reloads_and_the_edit_dialog_keeps_its_text(self):
        path = self.write_launch_file("rocket", DEMO)
        self.start(path)
        self.wait_for(lambda: len(self.command_names()) == 3, "the rows")
        with open(path, "w") as f:
            f.write('{"name": "Rocket Shop", "launch": [{"name": "Lint", "cmd": "lint"}]}')
        self.wait_for(lambda: self.command_names() == ["Lint"], "the reloaded rows")

        self.press_button("Add command")
        dialog = self.dialog("Add command")
        self.type_into(self.find(Role.TEXT, "Name", within=dialog), "Test")
        self.type_into(self.find(Role.TEXT, "Command", within=dialog), "make test")
        with open(path, "w") as f:
            f.write('{"name": "Rocket Shop", "launch": [{"name": "Fmt", "cmd": "fmt"}]}')
        self.find(Role.PUSH_BUTTON, "Nạp lại và lưu", within=dialog)
        self.assertEqual(self.command_names(), ["Lint"], "no silent reload under the dialog")
        self.press_button("Nạp lại và lưu", within=dialog)
        self.wait_gone(Role.DIALOG, "Add command")
        self.wait_for(lambda: self.command_names() == ["Fmt", "Test"], "the typed command on the new file")

    def test_ctrl_1_runs_the_first_command_and_the_filter_narrows_the_rows(self):
        path = self.write_launch_file("rocket", DEMO)
        self.start(path)
        self.wait_for(lambda: len(self.command_names()) == 3, "the rows")
        self.type_into(self.find(Role.TEXT, "Lọc lệnh"), "DEPLOY ssh")
        self.wait_for(lambda: self.command_names() == ["Deploy"], "the filtered rows")
        self.type_into(self.find(Role.TEXT, "Lọc lệnh"), "")
        self.wait_for(lambda: len(self.command_names()) == 3, "all rows again")

        self.key("ctrl+1")
        self.find(Role.LABEL, "Command completed.")
        self.assertTrue(os.path.exists(os.path.join(os.path.dirname(path), "marked")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
