"""A window of another program that takes files dropped on it (text/uri-list, copy).

Usage: drop_target.py LOG X Y. Each drop appends one JSON line to LOG: the URIs and the
action that the drag agreed on."""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main():
    log, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    window = Gtk.Window(title="Drop target")
    window.set_default_size(260, 400)
    window.move(x, y)
    window.drag_dest_set(Gtk.DestDefaults.ALL, [], Gdk.DragAction.COPY)
    window.drag_dest_add_uri_targets()

    def received(_widget, context, _x, _y, data, _info, _time):
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"uris": data.get_uris(), "action": int(context.get_selected_action()),
                                "offered": int(context.get_actions())}) + "\n")

    window.connect("drag-data-received", received)
    window.connect("map-event", lambda *_: print("ready", flush=True))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
