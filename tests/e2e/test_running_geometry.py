"""Where the running dialog shows its output: at the end, whatever the command writes."""

import json
import os
import unittest

from kicklet_driver import Atspi, KickletTestCase, Role

OUTPUT_TIMEOUT = 60.0

WAIT = "; until [ -e release ]; do sleep 0.05; done"

# Each command writes its output, then waits for the test to create "release".
SHAPES = [
    ("Slow lines", "for i in $(seq 1 80); do echo line $i; sleep 0.03; done; echo END"),
    ("Flood", "seq 1 20000; echo END"),
    # Longer than the kept tail: its start is cut away, and it wraps into many rows.
    ("One huge line", "head -c 50000 /dev/zero | tr '\\0' x; echo END"),
    ("Wrapped lines", "for i in $(seq 1 60); do printf '%0300d\\n' $i; done; echo END"),
]


class RunningGeometryTest(KickletTestCase):
    def setUp(self):
        super().setUp()
        text = json.dumps({"name": "Output shapes",
                           "launch": [{"name": n, "cmd": c + WAIT} for n, c in SHAPES]})
        self.path = self.write_launch_file("shapes", text + "\n")
        self.release = os.path.join(os.path.dirname(self.path), "release")

    def end_in_view(self, shown):
        """Whether the last written character lies inside the output's visible box."""
        count = Atspi.Text.get_character_count(shown)
        if count < 2:
            return False
        view = shown.get_extents(Atspi.CoordType.SCREEN)
        # The text ends with "END\n": the "D" is the last visible character.
        last = Atspi.Text.get_character_extents(shown, count - 2, Atspi.CoordType.SCREEN)
        return (last.height > 0 and view.y <= last.y
                and last.y + last.height <= view.y + view.height)

    def test_the_newest_output_is_in_view(self):
        self.start(self.path)
        # The rows are clicked where they are shown: only once the window holds its size.
        self.settled_size()
        for name, _ in SHAPES:
            with self.subTest(name):
                self.click(self.find(Role.LIST_ITEM, name))
                try:
                    # Under the sanitizers and a busy machine, the program can take many seconds
                    # to show a dialog after a flood: every wait here has a generous limit,
                    # which costs nothing when what it waits for comes sooner.
                    running = self.find(Role.DIALOG, "Lệnh đang chạy", timeout=OUTPUT_TIMEOUT)
                    shown = self.find(Role.TEXT, "Output", within=running, timeout=OUTPUT_TIMEOUT)
                    self.wait_for(lambda: self.text_of(shown).endswith("END\n"),
                                  "the whole output", OUTPUT_TIMEOUT)
                    self.wait_for(lambda: self.end_in_view(shown),
                                  lambda: "the end of the output in view; the view shows from %r"
                                  % self.first_shown(shown), OUTPUT_TIMEOUT)
                finally:
                    # Even after a failure, so the next shape starts from the main window.
                    open(self.release, "w").close()
                    self.wait_gone(Role.DIALOG, "Lệnh đang chạy", OUTPUT_TIMEOUT)
                    os.remove(self.release)
                # Closing the dialog under the accessibility bridge warns about nothing.
                self.assertNotIn("CRITICAL", self.program_log())

    @staticmethod
    def first_shown(shown):
        view = shown.get_extents(Atspi.CoordType.SCREEN)
        at = Atspi.Text.get_offset_at_point(shown, view.x + 20, view.y + 20,
                                            Atspi.CoordType.SCREEN)
        return Atspi.Text.get_text(shown, at, at + 40)


if __name__ == "__main__":
    unittest.main(verbosity=2)
