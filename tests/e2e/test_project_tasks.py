"""Adding a project's own tasks to its launch file, found by reading its files only."""

import json
import os
import unittest

from kicklet_driver import KickletTestCase, Role, State

PACKAGE = '{"name": "shop", "scripts": {"build": "vite build", "test": "vitest"}}\n'
# Reading it must never run it: make would create "pwned" on reading the first line.
MAKEFILE = "X := $(shell touch pwned)\n.PHONY: clean\nall:\n\ttouch built\nclean:\n"


class ProjectTasksTest(KickletTestCase):
    def setUp(self):
        super().setUp()
        self.path = self.write_launch_file("shop", '{"name": "Shop", "launch": []}\n')
        self.folder = os.path.dirname(self.path)
        for name, text in (("package.json", PACKAGE), ("yarn.lock", ""),
                           ("Makefile", MAKEFILE)):
            with open(os.path.join(self.folder, name), "w") as f:
                f.write(text)

    def commands_on_disk(self):
        document = json.loads(self.read_bytes(self.path).decode("utf-8"))
        return [(entry["name"], entry["cmd"]) for entry in document["launch"]]

    def test_ticked_tasks_are_added_and_nothing_of_the_project_runs(self):
        self.start(self.path)
        self.wait_title("Shop")
        # A file without commands offers the project's tasks on its pane.
        self.press_button("Thêm từ dự án…")
        question = self.dialog("Thêm từ dự án…")
        boxes = {n.get_name(): n for n in self.find_all(Role.CHECK_BOX, within=question)}
        self.assertEqual(sorted(boxes), ["make: all", "make: clean", "yarn: build", "yarn: test"])
        for box in boxes.values():
            self.assertTrue(box.get_state_set().contains(State.CHECKED), "new tasks start ticked")
        self.press(boxes["yarn: test"])
        self.wait_for(lambda: not boxes["yarn: test"].get_state_set().contains(State.CHECKED),
                      "yarn: test unticked")
        self.press_button("Thêm", within=question)
        self.wait_gone(Role.DIALOG, "Thêm từ dự án…")
        expected = [("yarn: build", "yarn run build"), ("make: clean", "make clean"),
                    ("make: all", "make all")]
        self.wait_for(lambda: self.commands_on_disk() == expected,
                      lambda: "the added tasks, not %r" % self.commands_on_disk())
        self.wait_for(lambda: self.find_all(Role.LIST_ITEM, "make: all"), "the added rows")
        for name in ("pwned", "built"):
            self.assertFalse(os.path.exists(os.path.join(self.folder, name)), name)

        # Offered again, what the file holds now is marked present and starts unticked.
        self.press(self.find(Role.TOGGLE_BUTTON, "Mở menu"))
        self.choose_menu_item("Thêm từ dự án…")
        question = self.dialog("Thêm từ dự án…")
        boxes = {n.get_name(): n for n in self.find_all(Role.CHECK_BOX, within=question)}
        ticked = sorted(name for name, box in boxes.items()
                        if box.get_state_set().contains(State.CHECKED))
        self.assertEqual(ticked, ["yarn: test"])
        self.assertIn("đã có", self.texts(question))
        self.press_button("Hủy", within=question)
        self.wait_gone(Role.DIALOG, "Thêm từ dự án…")
        self.assertEqual(self.commands_on_disk(), expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
