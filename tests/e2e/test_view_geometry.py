"""The window's size does not follow its content: long unbroken names and command lines wrap
or are cut, the toolbar stays in the window, and the saved size is the one the user chose."""

import json
import os
import subprocess
import unittest

from kicklet_driver import KickletTestCase, Role
from test_host import request_close

TOOLBAR = ("Mở thư mục chứa tệp .kxl", "Add command", "Mở menu")


def launch_file(name, commands):
    return json.dumps({"name": name, "launch": [{"name": n, "cmd": c} for n, c in commands]})


class ViewGeometryTest(KickletTestCase):
    def open_project(self, folder, name):
        long_line = "echo /" + "a-long-folder-name/" * 30 + "W" * 300
        path = self.write_launch_file(folder, launch_file(name, [(name, long_line),
                                                                 ("Short", "true")]))
        self.start(path)
        self.wait_title(name)
        self.find(Role.LIST_ITEM, "Short", showing=False)

    def assert_toolbar_inside(self):
        x, _, width, _ = self.extents(self.window)
        for tooltip in TOOLBAR:
            role = Role.TOGGLE_BUTTON if tooltip == "Mở menu" else Role.PUSH_BUTTON
            bx, _, bwidth, _ = self.extents(self.find(role, tooltip))
            self.assertGreaterEqual(bx, x, tooltip)
            self.assertLessEqual(bx + bwidth, x + width, tooltip + " lies outside the window")

    def smallest_width(self):
        """The width the window keeps when asked to be 1 x 1: the server makes it so, and the
        program puts it back to the least size its content allows."""
        subprocess.run(["xdotool", "windowsize", str(self.window_id()), "1", "1"],
                       env=self.env, check=True, timeout=10)
        return self.settled_size(lambda size: size != (1, 1))[0]

    def test_long_names_keep_the_stored_size_and_the_toolbar(self):
        os.makedirs(os.path.dirname(self.size_file()))
        with open(self.size_file(), "w") as f:
            f.write("[Window]\nWidth=640\nHeight=480\n")
        self.open_project("long", "W" * 300)
        # Once the long row is laid out, a widening would have been asked of the server.
        self.extents(self.find(Role.LIST_ITEM, "W" * 300))
        self.assertEqual(self.settled_size(), (640, 480))
        self.assert_toolbar_inside()
        request_close(self.window_id())
        self.assertEqual(self.process.wait(15), 0, self.program_log())
        with open(self.size_file()) as f:
            self.assertEqual(f.read(), "[Window]\nWidth=640\nHeight=480\n")

    def test_smallest_width_does_not_grow_with_a_long_name(self):
        self.open_project("short", "Short name")
        short = self.smallest_width()
        self.stop()
        self.open_project("long", "W" * 300)
        self.assertEqual(self.smallest_width(), short)
        self.assertLess(short, 640)
        self.assert_toolbar_inside()


if __name__ == "__main__":
    unittest.main(verbosity=2)
