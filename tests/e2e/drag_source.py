"""A small window that offers one file as text/uri-list when dragged, like a file manager.

    drag_source.py PATH X Y
Places itself at X, Y (there is no window manager to place it), prints "ready" once it is on
screen, and "sent" each time a drop target asked for the data.
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

path, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
uri = GLib.filename_to_uri(path, None)

window = Gtk.Window(title="Drag source")
window.set_default_size(160, 120)
window.move(x, y)
box = Gtk.EventBox()
box.add(Gtk.Label(label="project.kxl"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                    Gdk.DragAction.COPY)


def data_get(_widget, _context, data, _info, _time):
    data.set_uris([uri])
    print("sent", flush=True)


box.connect("drag-data-get", data_get)
window.connect("destroy", Gtk.main_quit)


def shown(*_):
    print("ready", flush=True)
    return False


window.connect("map-event", shown)
window.show_all()
Gtk.main()
