"""Runs that outlive their dialog: the output behind the result message, the project's recent
runs, and the desktop notification of a long run that ended while the window was elsewhere."""

import json
import os
import subprocess
import threading
import time
import unittest

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, Gio, GLib  # noqa: E402,F401

from kicklet_driver import Atspi, KickletTestCase, Role, State  # noqa: E402

DEMO = json.dumps({"name": "Colour Shop", "launch": [
    # Colour, a progress line redrawn with a carriage return, a failure.
    {"name": "Broken", "cmd": "printf '\\033[1;31merror:\\033[0m build failed\\n'; "
                              "printf 'step 1\\rstep 2\\n'; exit 3"},
    # Just over the 10 seconds after which an unseen end is notified.
    {"name": "Slow", "cmd": "sleep 10.5; echo slow done"},
]}, indent=2) + "\n"

SHOWN = "error: build failed\nstep 2\n"

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                       "notifications_interface.xml")) as interface_file:
    NOTIFICATIONS_XML = interface_file.read()


class FakeNotifications:
    """org.freedesktop.Notifications on the test's session bus, answered from a thread of the
    test process with a main loop of its own, on a connection of its own."""

    PATH = "/org/freedesktop/Notifications"
    NAME = "org.freedesktop.Notifications"

    def __init__(self):
        self.calls = []
        self.lock = threading.Lock()
        self.context = GLib.MainContext()
        self.loop = GLib.MainLoop(self.context)
        self.ready = threading.Event()
        self.failure = None
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        if not self.ready.wait(15) or self.failure:
            raise RuntimeError("the fake notification service did not start: %s" % self.failure)

    def _serve(self):
        self.context.push_thread_default()
        try:
            address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
            self.bus = Gio.DBusConnection.new_for_address_sync(
                address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
            interface = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]
            self.bus.register_object(self.PATH, interface, self._call, None, None)
            reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "RequestName",
                                       GLib.Variant("(su)", (self.NAME, 4)), None,
                                       Gio.DBusCallFlags.NONE, -1, None)
            if reply.unpack()[0] != 1:
                raise RuntimeError("the name is taken")
        except Exception as error:  # reported to the test's thread
            self.failure = error
            self.ready.set()
            return
        self.ready.set()
        self.loop.run()

    def _call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
            return
        with self.lock:
            self.calls.append(parameters.unpack())
            number = len(self.calls)
        invocation.return_value(GLib.Variant("(u)", (100 + number,)))

    def notified(self):
        with self.lock:
            return list(self.calls)

    def invoke(self, notification_id, action):
        self.bus.emit_signal(None, self.PATH, self.NAME, "ActionInvoked",
                             GLib.Variant("(us)", (notification_id, action)))
        self.bus.flush_sync(None)

    def close(self):
        self.loop.quit()
        self.thread.join(10)
        self.bus.close_sync(None)


class RunsTest(KickletTestCase):
    def setUp(self):
        super().setUp()
        self.path = self.write_launch_file("colour", DEMO)

    def run_row(self, name):
        self.click(self.find(Role.LIST_ITEM, name))

    def still(self, node):
        """The node once the page's slide has ended and it holds still under the pointer."""
        def place():
            box = node.get_extents(Atspi.CoordType.SCREEN)
            return (box.x, box.y, box.width, box.height)
        def settled():
            before = place()
            time.sleep(0.2)
            return place() == before
        self.wait_for(settled, "the list to hold still")
        return node

    def viewer_text(self, title):
        viewer = self.dialog(title)
        output = self.find(Role.TEXT, "Output", within=viewer)
        self.wait_for(lambda: self.text_of(output) == SHOWN,
                      lambda: "the kept output %r, not %r" % (SHOWN, self.text_of(output)))
        return viewer

    def test_a_failed_run_keeps_its_output_and_is_listed_among_recent_runs(self):
        self.start(self.path)
        self.wait_title("Colour Shop")
        self.run_row("Broken")
        self.find(Role.LABEL, "Command failed (exit code 3).")
        self.press_button("Xem đầu ra")
        viewer = self.viewer_text("Broken")
        self.press_button("Đóng", within=viewer)
        self.wait_gone(Role.DIALOG, "Broken")

        self.press(self.find(Role.TOGGLE_BUTTON, "Mở menu"))
        self.choose_menu_item("Lần chạy gần đây")
        self.find(Role.PUSH_BUTTON, "Back")
        row = self.wait_for(
            lambda: next((n for n in self.find_all(Role.LIST_ITEM)
                          if (n.get_name() or "").startswith("Broken, ")), None),
            "the run in the list")
        self.assertIn("Mã thoát 3", row.get_name())
        self.click(self.still(row))
        self.viewer_text("Broken")

    # Focus ---------------------------------------------------------------------------

    def frame_active(self):
        states = self.window.get_state_set()
        return states.contains(State.ACTIVE)

    def focus_elsewhere(self):
        """With no window manager, the keyboard focus goes to the root window and the pointer
        leaves the program's windows, so none of them is focused."""
        Gdk.init([])
        root = Gdk.get_default_root_window()
        subprocess.run(["xdotool", "mousemove", str(root.get_width() - 1),
                        str(root.get_height() - 1), "windowfocus", "--sync", str(root.get_xid())],
                       check=True, env=self.env, timeout=10)

    def test_a_long_run_that_ends_unseen_is_notified_and_the_click_raises_the_window(self):
        service = FakeNotifications()
        self.addCleanup(service.close)
        self.start(self.path)
        self.wait_title("Colour Shop")
        self.run_row("Slow")
        running = self.dialog("Lệnh đang chạy")
        self.focus_elsewhere()
        self.wait_for(lambda: not self.frame_active() and not running.get_state_set().contains(
            State.ACTIVE), "the program's windows to lose the focus")
        self.find(Role.LABEL, "Command completed.", timeout=30)
        self.wait_for(service.notified, "the notification")
        calls = service.notified()
        self.assertEqual(len(calls), 1, calls)
        app_name, _, icon, title, body, actions, _, _ = calls[0]
        self.assertEqual(app_name, "Kicklet")
        self.assertIn("Slow", title)
        self.assertEqual(body, "Command completed.")
        self.assertIn("default", actions[0::2])
        self.assertTrue(icon.startswith("file://") and icon.endswith("/icon.png"), icon)
        self.assertFalse(self.frame_active())

        service.invoke(101, "default")
        self.wait_for(self.frame_active, "the window to come to the front")


if __name__ == "__main__":
    unittest.main(verbosity=2)
