"""Runs side by side in the real program: a server in the runs panel while another command
comes and goes, stopped from the panel; and no process of a run left once Kicklet is told to
end by the session."""

import json
import os
import signal
import time
import unittest

from kicklet_driver import KickletTestCase, Role, dialog_of
from test_host import request_close

QUIT_QUESTION = "1 lệnh đang chạy. Dừng tất cả và thoát?"


def panel_file(folder):
    return json.dumps({"name": "Rocket Shop", "launch": [
        # Writes its shell's pid, then a pid of a child in a session of its own.
        {"name": "Serve", "background": True,
         "cmd": "echo $$ > %s/serve.pid; "
                "setsid sh -c 'echo $$ > %s/child.pid; exec sleep 1000' & "
                "echo ready; wait" % (folder, folder)},
        {"name": "Test", "cmd": "echo '42 passed'"},
    ]}, indent=2) + "\n"


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


class RunsPanelTest(KickletTestCase):
    def entry(self, prefix):
        """The panel's entry whose accessible name begins with `prefix`."""
        return self.wait_for(
            lambda: next((n for n in self.find_all(Role.LIST_ITEM)
                          if (n.get_name() or "").startswith(prefix)), None),
            "an entry named %r" % prefix)

    def start_serving(self):
        folder = os.path.join(self.projects, "shop")
        os.makedirs(folder, exist_ok=True)
        self.start(self.write_launch_file("shop", panel_file(folder)))
        self.click(self.find(Role.LIST_ITEM, "Serve"))
        running = self.entry("Serve, đang chạy")
        self.assertFalse(self.find_all(Role.DIALOG, "Lệnh đang chạy"),
                         "a background command opens no dialog")
        pids = [os.path.join(folder, "serve.pid"), os.path.join(folder, "child.pid")]
        self.wait_for(lambda: all(read(p).endswith("\n") for p in pids), "the run's pids")
        return running, [int(read(p)) for p in pids]

    def test_a_server_runs_beside_another_command_and_stops_from_the_panel(self):
        serving, pids = self.start_serving()
        time.sleep(0.6)  # two quick clicks would make a double click
        self.click(self.find(Role.LIST_ITEM, "Test"))
        self.find(Role.LABEL, "Command completed.")
        self.entry("Serve, đang chạy")
        self.assertTrue(all(alive(pid) for pid in pids), "the server still runs")
        self.press(self.find(Role.PUSH_BUTTON, "Dừng", within=serving))
        self.entry("Serve, đã dừng")
        self.wait_for(lambda: not any(alive(pid) for pid in pids), "the server's processes to go")
        self.find(Role.LABEL, "Command failed (exit code -15).\nLệnh đã bị dừng theo yêu cầu.")

    def test_closing_with_a_live_run_asks_and_stopping_leaves_nothing(self):
        _, pids = self.start_serving()
        request_close(self.window_id())
        question = dialog_of(self.find(Role.LABEL, QUIT_QUESTION))
        self.press_button("Hủy", within=question)
        self.wait_gone(Role.LABEL, QUIT_QUESTION)
        self.entry("Serve, đang chạy")
        self.assertIsNone(self.process.poll(), "the window stays")

        request_close(self.window_id())
        question = dialog_of(self.find(Role.LABEL, QUIT_QUESTION))
        self.press_button("Dừng và thoát", within=question)
        self.process.wait(15)
        self.process = None
        self.assertFalse([pid for pid in pids if alive(pid)], "every process of the run went")

    def test_the_session_ending_takes_every_run_with_it(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig):
                _, pids = self.start_serving()
                # Kicklet alone, not its process group: the run's child left it anyway.
                os.kill(self.process.pid, sig)
                self.process.wait(15)
                self.process = None
                self.wait_for(lambda: not any(alive(pid) for pid in pids),
                              "the run's processes to go with Kicklet")
                for name in ("serve.pid", "child.pid"):
                    os.remove(os.path.join(self.projects, "shop", name))


if __name__ == "__main__":
    unittest.main(verbosity=2)
