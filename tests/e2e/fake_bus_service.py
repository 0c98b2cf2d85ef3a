"""Shared plumbing of the fake desktop services on a test session bus.

A fake owns one well-known name on the session bus (DBUS_SESSION_BUS_ADDRESS), exports
objects described by introspection XML, logs every call as one JSON line, and writes a
line to --ready-fd once the name is owned, so that nothing is D-Bus-activated in its place.
"""
import argparse
import json
import os
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def arguments(description, extra=None):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--log", required=True, help="JSON lines, one per call")
    parser.add_argument("--ready-fd", type=int, help="written to once the bus name is owned")
    if extra:
        extra(parser)
    return parser.parse_args()


class JsonLog:
    def __init__(self, path):
        self.path = path
        open(path, "a").close()

    def write(self, entry):
        # One write on an O_APPEND descriptor: a reader never sees half an entry.
        fd = os.open(self.path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            os.write(fd, (json.dumps(entry) + "\n").encode())
        finally:
            os.close(fd)


def plain(value):
    """A GLib.Variant (or what PyGObject unpacked from one) as JSON-friendly data."""
    if isinstance(value, GLib.Variant):
        if value.get_type_string() == "ay":  # file names travel as NUL-terminated bytes
            return bytes(value.get_data_as_bytes().get_data()).rstrip(b"\0").decode("utf-8", "replace")
        value = value.unpack()
    if isinstance(value, bytes):
        return value.rstrip(b"\0").decode("utf-8", "replace")
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value


class BusService:
    """Owns `name` and dispatches method calls to handler(connection, sender, path, method,
    params, invocation); properties come from `properties` {interface: {name: Variant}}."""

    def __init__(self, name, ready_fd=None):
        self.name = name
        self.ready_fd = ready_fd
        self.connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.loop = GLib.MainLoop()
        self.properties = {}
        self._registrations = {}

    def export(self, path, xml, handler):
        """Registers every interface of `xml` at `path`; returns the registration ids."""
        ids = []
        for interface in Gio.DBusNodeInfo.new_for_xml(xml).interfaces:
            def on_call(connection, sender, object_path, interface_name, method, params, invocation):
                try:
                    handler(connection, sender, object_path, interface_name, method, params, invocation)
                except Exception as error:  # a bug in a fake must show, not hang the caller
                    print(f"{self.name}: {method} failed: {error!r}", file=sys.stderr)
                    invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", str(error))

            def on_get(connection, sender, object_path, interface_name, prop):
                return self.properties.get(interface_name, {}).get(prop)

            ids.append(self.connection.register_object(path, interface, on_call, on_get, None))
        self._registrations.setdefault(path, []).extend(ids)
        return ids

    def unexport(self, path):
        for registration in self._registrations.pop(path, []):
            self.connection.unregister_object(registration)

    def run(self):
        reply = self.connection.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            GLib.Variant("(su)", (self.name, 0x4)),  # DO_NOT_QUEUE
            GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
        if reply.unpack()[0] != 1:  # PRIMARY_OWNER
            sys.exit(f"{self.name} is already owned on this bus")
        if self.ready_fd is not None:
            os.write(self.ready_fd, b"ready\n")
            os.close(self.ready_fd)
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, self.loop.quit)
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, self.loop.quit)
        self.loop.run()
