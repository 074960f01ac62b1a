"""Drives the real program through the accessibility bus, the way a person would.

Each test gets fresh HOME and XDG folders and a copy of its launch files in a temporary
folder; the program is always killed at the end of the test, with its whole process group.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

Role = Atspi.Role
State = Atspi.StateType

FIND_TIMEOUT = 15.0

INSTALL_QUESTION = "Kicko chưa được cài đặt. Bạn có muốn cài đặt vào ~/.apps/ostrel.kxl không?"


def bundle_program():
    folder = os.environ.get("KICKLET_BUNDLE_DIR")
    if not folder:
        raise RuntimeError("KICKLET_BUNDLE_DIR must name the folder of the built program")
    return os.path.join(folder, "kicklet")


def safe(fn, default=None):
    """AT-SPI calls fail while a widget goes away; treat those as absent."""
    try:
        return fn()
    except gi.repository.GLib.Error:
        return default


def describe(node):
    return "%s %r" % (safe(node.get_role_name, "?"), safe(node.get_name, "?"))


def is_showing(node):
    states = safe(node.get_state_set)
    return bool(states) and states.contains(State.SHOWING) and states.contains(State.VISIBLE)


def walk(node, depth=0):
    yield node
    if depth > 60:
        return
    for i in range(safe(node.get_child_count, 0)):
        child = safe(lambda: node.get_child_at_index(i))
        if child is not None:
            yield from walk(child, depth + 1)


def dialog_of(node):
    """The dialog that holds the node, if any."""
    while node is not None and safe(node.get_role) != Role.DIALOG:
        node = safe(node.get_parent)
    return node


def matches(node, role, name, showing):
    if role is not None and safe(node.get_role) != role:
        return False
    if name is not None and safe(node.get_name) != name:
        return False
    return not showing or is_showing(node)


class KickletTestCase(unittest.TestCase):
    """A test with a temporary home, a launch-file folder, and helpers to run the program."""

    # The built bundle runs from outside the install location, so it first asks whether to
    # install itself; tests that are about something else answer "Để sau" and go on.
    install_later = True

    def setUp(self):
        self.program = bundle_program()
        self.root = tempfile.mkdtemp(prefix="kicklet-e2e-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.env = dict(os.environ)
        for key, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"),
                         ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache")):
            path = os.path.join(self.root, sub)
            os.makedirs(path)
            self.env[key] = path
        self.env.update(NO_AT_BRIDGE="0", GTK_A11Y="atspi", GDK_BACKEND="x11")
        self.projects = os.path.join(self.root, "projects")
        os.makedirs(self.projects)
        self.process = None
        self.app = None

    # Files -----------------------------------------------------------------------------

    def write_launch_file(self, folder, text):
        path = os.path.join(self.projects, folder, "project.kxl")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text.encode("utf-8"))
        return path

    @staticmethod
    def read_bytes(path):
        with open(path, "rb") as f:
            return f.read()

    # The program -----------------------------------------------------------------------

    def start(self, *arguments):
        """Starts the program and waits for its window; returns the application node."""
        self.assertIsNone(self.process, "the previous run was not stopped")
        log = open(os.path.join(self.root, "program-%d.log" % time.monotonic_ns()), "wb")
        self.addCleanup(log.close)
        self.log_path = log.name
        self.process = subprocess.Popen([self.program, *arguments], env=self.env,
                                        cwd=self.projects, stdin=subprocess.DEVNULL,
                                        stdout=log, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        self.addCleanup(self.stop)
        self.app = self.wait_for(self._find_app, "the program's window on the accessibility bus")
        # Named after the open project once one is open.
        self.window = self.find(Role.FRAME)
        if self.install_later:
            question = self.find(Role.LABEL, INSTALL_QUESTION)
            self.press_button("Để sau", within=dialog_of(question))
            self.wait_gone(Role.LABEL, INSTALL_QUESTION)
        return self.app

    def _find_app(self):
        if self.process.poll() is not None:
            self.fail("the program exited with %s:\n%s" % (self.process.returncode, self.program_log()))
        desktop = Atspi.get_desktop(0)
        for i in range(safe(desktop.get_child_count, 0)):
            app = safe(lambda: desktop.get_child_at_index(i))
            if app is not None and safe(app.get_process_id) == self.process.pid:
                for node in walk(app):
                    if matches(node, Role.FRAME, None, True):
                        return app
        return None

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(5)
        self.process = None
        self.app = None

    def program_log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    # Finding things --------------------------------------------------------------------

    def wait_for(self, probe, what, timeout=FIND_TIMEOUT):
        end = time.monotonic() + timeout
        while True:
            try:
                result = probe()
            except gi.repository.GLib.Error as error:
                # A program busy laying out (slow under the sanitizers) may not answer within
                # the accessibility bus's time limit: that is "not yet", not an answer.
                if "timeout" not in str(error):
                    raise
                result = None
            if result:
                return result
            if time.monotonic() > end:
                self.fail("timed out waiting for %s\n--- program output ---\n%s"
                          % (what() if callable(what) else what, self.program_log()))
            time.sleep(0.1)

    def find_all(self, role=None, name=None, within=None, showing=True):
        return [n for n in walk(within or self.app) if matches(n, role, name, showing)]

    def find(self, role=None, name=None, within=None, showing=True, timeout=FIND_TIMEOUT):
        what = "%s named %r" % (Atspi.role_get_name(role) if role is not None else "node", name)
        return self.wait_for(lambda: next(iter(self.find_all(role, name, within, showing)), None),
                             what, timeout)

    def wait_gone(self, role, name, timeout=FIND_TIMEOUT):
        self.wait_for(lambda: not self.find_all(role, name), "%r to go away" % name, timeout)

    def wait_title(self, title):
        """The main view's title: the first text of the window."""
        def shown():
            labels = self.find_all(Role.LABEL, within=self.window)
            return labels[0].get_name() if labels else None
        self.wait_for(lambda: shown() == title, lambda: "the title %r, not %r" % (title, shown()))

    def extents(self, node):
        """The node's box on screen (x, y, width, height) once it has a size."""
        def sized():
            box = node.get_extents(Atspi.CoordType.SCREEN)
            if box.width <= 0 or box.height <= 0:
                return None
            return box.x, box.y, box.width, box.height
        return self.wait_for(sized, lambda: "%s to have a size" % describe(node))

    def settled_size(self, accept=lambda size: True, timeout=FIND_TIMEOUT):
        """The window's size once the program has taken in the last change of it (its own size
        is the X server's) and `accept` takes it. The server changes a size at once; the program
        learns of it later, and may then change it again."""
        seen = {}

        def settled():
            box = self.window.get_extents(Atspi.CoordType.SCREEN)
            shown = (box.width, box.height)
            seen.update(shown=shown, server=self.server_size())
            return shown if shown == seen["server"] and accept(shown) else None
        return self.wait_for(settled, lambda: "the window to settle: the program shows %(shown)s, "
                             "the server has %(server)s" % seen, timeout)

    def server_size(self):
        """The program's window size as the X server has it."""
        found = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(self.window_id())],
                               env=self.env, capture_output=True, text=True, check=True,
                               timeout=10).stdout
        fields = dict(line.split("=", 1) for line in found.split())
        return int(fields["WIDTH"]), int(fields["HEIGHT"])

    def dialog(self, title):
        return self.find(Role.DIALOG, title)

    def texts(self, within=None):
        return [safe(n.get_name, "") for n in self.find_all(Role.LABEL, within=within)]

    # Acting ----------------------------------------------------------------------------

    def press(self, node):
        """Runs the node's first action (click, activate, toggle)."""
        self.assertGreater(safe(lambda: Atspi.Action.get_n_actions(node), 0), 0,
                           "%s offers no action" % describe(node))
        self.assertTrue(Atspi.Action.do_action(node, 0), "the action of %s failed" % describe(node))

    def press_button(self, name, within=None):
        self.press(self.find(Role.PUSH_BUTTON, name, within))

    def click(self, node, button=1):
        """A real pointer click at the middle of the node."""
        x, y, width, height = self.extents(node)
        x, y = x + width // 2, y + height // 2
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "sleep", "0.1", "click", str(button)],
                       check=True, env=self.env, timeout=10)

    def type_into(self, node, text):
        self.assertTrue(Atspi.EditableText.set_text_contents(node, text),
                        "%s cannot be edited" % describe(node))

    def choose_menu_item(self, label):
        self.press(self.find(Role.MENU_ITEM, label))

    def text_of(self, node):
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))

    def size_file(self):
        """The host's stored window size."""
        return os.path.join(self.env["XDG_CONFIG_HOME"], "com.ferrow.kicklet", "window.ini")

    def window_id(self):
        """The X window of the program's one visible window."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                str(self.process.pid)], env=self.env, capture_output=True,
                               text=True, timeout=10).stdout.split()
        self.assertEqual(len(found), 1, "one window of the program")
        return int(found[0])
