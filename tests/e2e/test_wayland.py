"""The program under a Wayland compositor (weston's headless backend): the window has its
header bar with a close control, a command runs through the runner and completes, and the
window's size is restored at start and saved on close. Skipped, with the reason, only where
weston cannot start."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from kicklet_driver import KickletTestCase, Role, State

SOCKET = "kicklet-wayland-test"
START_TIMEOUT = 15.0


class WaylandTest(KickletTestCase):
    @classmethod
    def setUpClass(cls):
        cls.runtime = tempfile.mkdtemp(prefix="kicklet-wayland-")
        os.chmod(cls.runtime, 0o700)
        cls.weston = None
        cls.skip_reason = None
        weston = shutil.which("weston")
        if weston is None:
            cls.skip_reason = "weston is not installed"
            return
        log = open(os.path.join(cls.runtime, "weston.log"), "wb")
        env = dict(os.environ, XDG_RUNTIME_DIR=cls.runtime)
        cls.weston = subprocess.Popen(
            [weston, "--backend=headless-backend.so", "--socket=" + SOCKET, "--idle-time=0",
             "--width=1400", "--height=900"],
            env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        end = time.monotonic() + START_TIMEOUT
        while not os.path.exists(os.path.join(cls.runtime, SOCKET)):
            if cls.weston.poll() is not None or time.monotonic() > end:
                with open(os.path.join(cls.runtime, "weston.log"), "rb") as f:
                    cls.skip_reason = "weston cannot start: " + f.read().decode("utf-8", "replace")[-2000:]
                return
            time.sleep(0.1)

    @classmethod
    def tearDownClass(cls):
        if cls.weston is not None and cls.weston.poll() is None:
            cls.weston.terminate()
            cls.weston.wait(10)
        shutil.rmtree(cls.runtime, ignore_errors=True)

    def setUp(self):
        if self.skip_reason:
            self.skipTest(self.skip_reason)
        super().setUp()
        # Only the compositor: without an X display GTK cannot fall back to X11.
        self.env.pop("DISPLAY", None)
        self.env.update(GDK_BACKEND="wayland", WAYLAND_DISPLAY=SOCKET, XDG_RUNTIME_DIR=self.runtime)
        self.env.update(GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.invalid",
                        GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.invalid",
                        GIT_CONFIG_NOSYSTEM="1")

    def header_bar(self):
        """The panel that holds the window's close control, none without one."""
        for button in self.find_all(Role.PUSH_BUTTON, "Close", within=self.window):
            return button.get_parent()
        return None

    def test_window_has_a_header_bar_titled_kicklet_with_a_close_control(self):
        self.start()
        bar = self.wait_for(self.header_bar, "a header bar with a close control")
        self.assertIn("Kicklet", self.texts(bar) + self.texts(bar.get_parent()))

    def git(self, folder, *args):
        subprocess.run(["git", *args], cwd=folder, check=True, capture_output=True,
                       env=self.env, timeout=60)

    def test_a_command_runs_and_completes(self):
        # Git Pull runs its script through the command runner; its button, unlike a command
        # row, is pressed without a pointer, which the headless compositor does not have.
        path = self.write_launch_file("pulling", json.dumps(
            {"name": "Pulling", "launch": [{"name": "Build", "cmd": "make"}]}) + "\n")
        folder = os.path.dirname(path)
        origin = os.path.join(self.root, "pulling.git")
        self.git(self.root, "init", "-q", "--bare", origin)
        self.git(folder, "init", "-q")
        self.git(folder, "add", ".")
        self.git(folder, "commit", "-q", "-m", "first")
        self.git(folder, "remote", "add", "origin", origin)
        self.git(folder, "push", "-q", "-u", "origin", "HEAD")

        self.start(path)
        # The header bar's title comes first in the window, then the project's name.
        self.find(Role.LABEL, "Pulling")
        self.press(self.find(Role.TOGGLE_BUTTON, "Mở menu"))
        self.press(self.find(Role.MENU_ITEM, "Cài đặt", showing=False))
        switch = self.find(Role.TOGGLE_BUTTON, "Hỗ trợ Git")
        self.wait_for(lambda: switch.get_state_set().contains(State.ENABLED), "the settings")
        self.press(switch)
        self.wait_for(lambda: switch.get_state_set().contains(State.CHECKED), "Git support on")
        self.press_button("Back")
        self.wait_gone(Role.PUSH_BUTTON, "Back")
        self.press_button("Git Pull")
        self.find(Role.LABEL, "Command completed.")

    def test_size_is_restored_at_start_and_saved_on_close(self):
        os.makedirs(os.path.dirname(self.size_file()))
        with open(self.size_file(), "w") as f:
            f.write("[Window]\nWidth=700\nHeight=500\n")
        self.start()
        self.find(Role.LABEL, "No recently opened .kxl files.")
        # What is written at the close is what the window had, not what the file still says.
        os.remove(self.size_file())
        self.press(self.find(Role.PUSH_BUTTON, "Close", within=self.window))
        self.assertEqual(self.process.wait(15), 0, self.program_log())
        with open(self.size_file()) as f:
            self.assertEqual(f.read(), "[Window]\nWidth=700\nHeight=500\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
