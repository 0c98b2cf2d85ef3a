#!/usr/bin/python3
"""A fake file manager (org.freedesktop.FileManager1) for end-to-end tests.

  fake_file_manager.py --log LOG [--mode answer|fail|hang] [--ready-fd FD]

ShowItems, ShowFolders and ShowItemProperties log {"method", "uris", "startup_id"} as a JSON
line; mode "fail" answers them with a D-Bus error, "hang" never answers.
"""
from fake_bus_service import BusService, JsonLog, arguments

XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
    <method name="ShowFolders">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
    <method name="ShowItemProperties">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>
"""


def main():
    options = arguments(__doc__, lambda p: p.add_argument("--mode", default="answer",
                                                           choices=("answer", "fail", "hang")))
    log = JsonLog(options.log)
    service = BusService("org.freedesktop.FileManager1", options.ready_fd)
    held = []  # invocations left unanswered in "hang" mode stay alive here

    def on_call(connection, sender, path, interface, method, params, invocation):
        uris, startup_id = params.unpack()
        log.write({"method": method, "uris": list(uris), "startup_id": startup_id})
        if options.mode == "fail":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "scripted failure")
        elif options.mode == "hang":
            held.append(invocation)
        else:
            invocation.return_value(None)

    service.export("/org/freedesktop/FileManager1", XML, on_call)
    service.run()


if __name__ == "__main__":
    main()
