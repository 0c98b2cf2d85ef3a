"""A window of another program that offers a link to be dragged out of it, as a browser
page that says "drag this into the app" does.

Usage: drag_source.py LOG X Y. The window sits at X, Y; a press and a move inside it start
the drag. Each line on standard input sets what the next drag offers, as JSON:
{"targets": ["text/uri-list", ...], "url": "...", "title": "..."}, each target's data made
from the address and the title as browsers make it; or {"targets": [...], "bytes": "..."},
every target's data those bytes (base64) exactly, as a program that gets the encoding wrong
offers them. The program answers "offered" on standard output. LOG gets one JSON line per event of the drag: "begin", "get"
(with the target the drop asked for), "failed" (with GTK's result) and "end"."""
import base64
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def payload(target, url, title):
    """The bytes a program puts on the drag for `target`, in the form browsers use."""
    if target == "text/uri-list":
        return (url + "\r\n").encode()
    if target == "_NETSCAPE_URL":
        return (url + "\n" + title).encode()
    if target == "text/x-moz-url":
        return (url + "\n" + title).encode("utf-16-le")
    if target == "text/html":
        return f'<a href="{url}">{title}</a>'.encode()
    return url.encode()  # text/plain and its aliases


class Source:
    def __init__(self, log, x, y):
        self.log = log
        self.offer = {"targets": [], "url": "", "title": ""}
        self.window = Gtk.Window(title="Drag source")
        self.window.set_default_size(240, 160)
        self.window.move(x, y)
        self.box = Gtk.EventBox()
        self.box.add(Gtk.Label(label="drag this into the app"))
        self.window.add(self.box)
        self.box.connect("drag-begin", lambda *_: self.record("begin"))
        self.box.connect("drag-data-get", self.data_get)
        self.box.connect("drag-failed", lambda _w, _c, result: self.record("failed", result=int(result)) or False)
        self.box.connect("drag-end", lambda *_: self.record("end"))
        self.window.connect("map-event", lambda *_: print("ready", flush=True))
        self.window.connect("destroy", Gtk.main_quit)
        GLib.io_add_watch(sys.stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, self.read_offer)

    def record(self, event, **fields):
        with open(self.log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"event": event, **fields}) + "\n")

    def read_offer(self, stream, condition):
        line = stream.readline()
        if not line:
            Gtk.main_quit()
            return False
        self.offer = json.loads(line)
        targets = [Gtk.TargetEntry.new(name, 0, n) for n, name in enumerate(self.offer["targets"])]
        self.box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, targets,
                                 Gdk.DragAction.COPY | Gdk.DragAction.LINK | Gdk.DragAction.MOVE)
        print("offered", flush=True)
        return True

    def data_get(self, _widget, _context, selection, _info, _time):
        target = selection.get_target().name()
        self.record("get", target=target)
        if "bytes" in self.offer:
            data = base64.b64decode(self.offer["bytes"])
        else:
            data = payload(target, self.offer["url"], self.offer["title"])
        selection.set(selection.get_target(), 8, data)


def main():
    log, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    source = Source(log, x, y)
    source.window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
