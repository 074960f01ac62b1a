"""The window's size does not follow its content: long unbroken names and command lines wrap
or are cut, the toolbar stays in the window, and the saved size is the one the user chose."""

import json
import os
import subprocess
import time
import unittest

from kicklet_driver import Atspi, KickletTestCase, Role
from test_host import request_close

TOOLBAR = ("Mở thư mục chứa tệp .kxl", "Add command", "Mở menu")


def launch_file(name, commands):
    return json.dumps({"name": name, "launch": [{"name": n, "cmd": c} for n, c in commands]})


class ViewGeometryTest(KickletTestCase):
    def box(self, node):
        box = node.get_extents(Atspi.CoordType.SCREEN)
        return box.x, box.y, box.width, box.height

    def open_project(self, folder, name):
        long_line = "echo /" + "a-long-folder-name/" * 30 + "W" * 300
        path = self.write_launch_file(folder, launch_file(name, [(name, long_line),
                                                                 ("Short", "true")]))
        self.start(path)
        self.wait_title(name)
        self.find(Role.LIST_ITEM, "Short", showing=False)

    def assert_toolbar_inside(self):
        x, _, width, _ = self.box(self.window)
        for tooltip in TOOLBAR:
            bx, _, bwidth, _ = self.box(self.find(Role.PUSH_BUTTON, tooltip)
                                        if tooltip != "Mở menu"
                                        else self.find(Role.TOGGLE_BUTTON, tooltip))
            self.assertGreater(bwidth, 0, tooltip)
            self.assertGreaterEqual(bx, x, tooltip)
            self.assertLessEqual(bx + bwidth, x + width, tooltip + " lies outside the window")

    def smallest_width(self):
        """The width the window keeps when asked to be 200 x 200."""
        subprocess.run(["xdotool", "windowsize", str(self.window_id()), "200", "200"],
                       env=self.env, check=True, timeout=10)
        time.sleep(1)
        return self.box(self.window)[2]

    def test_long_names_keep_the_stored_size_and_the_toolbar(self):
        os.makedirs(os.path.dirname(self.size_file()))
        with open(self.size_file(), "w") as f:
            f.write("[Window]\nWidth=640\nHeight=480\n")
        self.open_project("long", "W" * 300)
        time.sleep(1)  # a late layout would widen it now
        self.assertEqual(self.box(self.window)[2:], (640, 480))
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
