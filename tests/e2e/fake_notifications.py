#!/usr/bin/python3
"""A fake notification daemon (org.freedesktop.Notifications) for end-to-end tests.

  fake_notifications.py --log LOG [--fail] [--ready-fd FD]

Notify logs {"method": "Notify", "app_name", "replaces_id", "app_icon", "summary", "body",
"actions", "hints", "expire_timeout"} as a JSON line and answers a new id (1, 2, ...);
with --fail it answers a D-Bus error instead.
"""
from fake_bus_service import BusService, JsonLog, arguments, plain
from gi.repository import GLib

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" name="id" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" name="capabilities" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
  </interface>
</node>
"""

NOTIFY_ARGS = ("app_name", "replaces_id", "app_icon", "summary", "body", "actions", "hints",
               "expire_timeout")


def main():
    options = arguments(__doc__, lambda p: p.add_argument("--fail", action="store_true"))
    log = JsonLog(options.log)
    service = BusService("org.freedesktop.Notifications", options.ready_fd)
    ids = iter(range(1, 1 << 31))

    def on_call(connection, sender, path, interface, method, params, invocation):
        if method == "Notify":
            entry = {"method": method}
            entry.update((name, plain(params.get_child_value(i))) for i, name in enumerate(NOTIFY_ARGS))
            log.write(entry)
            if options.fail:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "scripted failure")
            else:
                invocation.return_value(GLib.Variant("(u)", (next(ids),)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "corvale-e2e", "1", "1.2")))
        else:
            log.write({"method": method})
            invocation.return_value(None)

    service.export("/org/freedesktop/Notifications", XML, on_call)
    service.run()


if __name__ == "__main__":
    main()
