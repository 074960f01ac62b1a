"""The host program: its arguments reach the application unchanged, and the window's size is
restored at start and saved when the window closes."""

import ctypes
import ctypes.util
import os
import subprocess
import unittest

from kicklet_driver import Atspi, KickletTestCase, Role


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(window_id):
    """What a window manager's close button sends: WM_DELETE_WINDOW in WM_PROTOCOLS."""
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the display")
    event = _Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window_id
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window_id, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


class ArgumentsTest(KickletTestCase):
    def test_every_argument_goes_on_unchanged_and_the_first_is_opened(self):
        path = self.write_launch_file("first", '{"name": "First", "launch": []}')
        self.start(path, "--help")
        self.wait_title("First")
        self.find(Role.LABEL, "No commands.")
        self.stop()

        # An option-like first argument is a path like any other: nothing answers it.
        self.start("--help", path)
        self.find(Role.LABEL, "Could not read the .kxl file.")
        self.wait_title("Kicklet")
        self.assertNotIn("Usage", self.program_log())


class WindowTest(KickletTestCase):
    def frame_size(self):
        box = self.window.get_extents(Atspi.CoordType.SCREEN)
        return box.width, box.height

    def content_size(self):
        """The size the window last laid its content out at (it follows a resize)."""
        box = self.window.get_child_at_index(0).get_extents(Atspi.CoordType.SCREEN)
        return box.width, box.height

    def test_size_is_restored_at_start_and_saved_on_close(self):
        os.makedirs(os.path.dirname(self.size_file()))
        with open(self.size_file(), "w") as f:
            f.write("[Window]\nWidth=640\nHeight=480\n")
        self.start()
        self.find(Role.LABEL, "No recently opened .kxl files.")
        self.wait_for(lambda: self.frame_size() == (640, 480),
                      lambda: "the stored size 640x480, not %dx%d" % self.frame_size())

        window = self.window_id()
        subprocess.run(["xdotool", "windowsize", str(window), "700", "500"], env=self.env,
                       check=True, timeout=10)
        self.wait_for(lambda: self.content_size() == (700, 500), "the window to be resized")
        request_close(window)
        self.assertEqual(self.process.wait(15), 0, self.program_log())
        with open(self.size_file()) as f:
            self.assertEqual(f.read(), "[Window]\nWidth=700\nHeight=500\n")

    def test_missing_size_file_gives_the_default_size(self):
        self.start()
        self.wait_for(lambda: self.frame_size() == (1280, 720),
                      lambda: "the default size 1280x720, not %dx%d" % self.frame_size())


if __name__ == "__main__":
    unittest.main(verbosity=2)
