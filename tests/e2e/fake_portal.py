#!/usr/bin/python3
"""A minimal xdg-desktop-portal (org.freedesktop.portal.Desktop) for end-to-end tests.

  fake_portal.py --log LOG --script SCRIPT [--ready-fd FD]

FileChooser: SaveFile and OpenFile (GTK asks OpenFile with "directory" for folders) return
a Request object path and later emit org.freedesktop.portal.Request.Response with the
answer that SCRIPT holds when the request arrives (the file is read again for every
request; a missing file means "cancel"). SCRIPT is a JSON object:

  {"answer": "path", "path": "/abs/file"}   chosen, sent as a file:// URI
  {"answer": "uri", "uri": "sftp://h/x"}    chosen, sent as given
  {"answer": "cancel"}                      the user cancelled (response 1)
  {"answer": "other"}                       ended some other way (response 2)
  {"answer": "never"}                       no response
  {"answer": "error"}                       the method call fails
  "delay": seconds                          optional wait before the response
  {"queue": [answer, answer, ...]}          the n-th FileChooser request takes the n-th
                                            answer (one of the forms above); later ones cancel

Every request is logged as a JSON line {"method", "handle", "parent_window", "title",
"modal", "directory", "current_name", "current_folder", ...}; Close calls as {"method":
"Close", "interface", "handle"} (GTK 3 hides a dialog with FileChooser.Close, which the
real portal does not have: it is refused the same way here and the request stays open);
emitted responses as {"event": "response", "handle", "code", "closed"}.

GlobalShortcuts (unless the first SCRIPT holds "shortcuts": "absent", which leaves the interface
out): CreateSession answers with a session that has org.freedesktop.portal.Session.Close;
BindShortcuts answers with the shortcuts it bound, all of them unless SCRIPT (read again for
every request) says otherwise:

  "shortcuts": "cancel"                     the user dismissed the portal's dialog (response 1)
  "shortcuts_taken": ["quick_drop"]         ids left out of the answer (bound elsewhere)

Logged as {"method": "CreateSession" | "BindShortcuts", "session", "app_id", "shortcuts": [[id, {...}]]}
and {"method": "Close", "interface": "org.freedesktop.portal.Session", "handle"}. A test
presses a shortcut by calling org.corvale.FakePortal.Activate(s id) on /org/corvale/FakePortal:
Activated is emitted to every open session that bound that id, and the call answers how many.

org.freedesktop.host.portal.Registry.Register(s app_id, a{sv}) names a caller's application, as the
real portal has it: at most once per connection and before its first portal call, else refused.
The app_id of a CreateSession is the one its connection registered ("" when none); Register
is logged as {"method": "Register", "app_id", "accepted"}.

GIO takes GTK_USE_PORTAL=1 as "inside a sandbox" too and then resolves proxies and watches
the network through the portal, so those two interfaces answer as an open network would.
"""
import json
import urllib.parse

from fake_bus_service import BusService, JsonLog, arguments, plain
from gi.repository import GLib

DESKTOP_PATH = "/org/freedesktop/portal/desktop"

DESKTOP_XML = """
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SaveFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <!-- Not part of the portal: GTK 3 sends it to hide a dialog, and the portal refuses it. -->
    <method name="Close">
      <arg type="o" name="handle" direction="in"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
@GLOBAL_SHORTCUTS@
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.ProxyResolver">
    <method name="Lookup">
      <arg type="s" name="uri" direction="in"/>
      <arg type="as" name="proxies" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.NetworkMonitor">
    <method name="GetAvailable"><arg type="b" direction="out"/></method>
    <method name="GetMetered"><arg type="b" direction="out"/></method>
    <method name="GetConnectivity"><arg type="u" direction="out"/></method>
    <method name="GetStatus"><arg type="a{sv}" direction="out"/></method>
    <method name="CanReach">
      <arg type="s" name="hostname" direction="in"/>
      <arg type="u" name="port" direction="in"/>
      <arg type="b" direction="out"/>
    </method>
    <signal name="changed"/>
    <property name="version" type="u" access="read"/>
    <property name="available" type="b" access="read"/>
    <property name="metered" type="b" access="read"/>
    <property name="connectivity" type="u" access="read"/>
  </interface>
</node>
"""

REQUEST_XML = """
<node>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
    <signal name="Response">
      <arg type="u" name="response"/>
      <arg type="a{sv}" name="results"/>
    </signal>
  </interface>
</node>
"""

GLOBAL_SHORTCUTS_XML = """
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
"""

SESSION_XML = """
<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>
"""

CONTROL_PATH = "/org/corvale/FakePortal"
CONTROL_XML = """
<node>
  <interface name="org.corvale.FakePortal">
    <method name="Activate">
      <arg type="s" name="id" direction="in"/>
      <arg type="u" name="sessions" direction="out"/>
    </method>
  </interface>
</node>
"""

FULL_CONNECTIVITY = 4


class FakePortal:
    def __init__(self, options):
        self.script_path = options.script
        self.log = JsonLog(options.log)
        self.service = BusService("org.freedesktop.portal.Desktop", options.ready_fd)
        self.service.properties = {
            "org.freedesktop.portal.FileChooser": {"version": GLib.Variant("u", 3)},
            "org.freedesktop.portal.ProxyResolver": {"version": GLib.Variant("u", 1)},
            "org.freedesktop.host.portal.Registry": {"version": GLib.Variant("u", 1)},
            "org.freedesktop.portal.NetworkMonitor": {
                "version": GLib.Variant("u", 3), "available": GLib.Variant("b", True),
                "metered": GLib.Variant("b", False),
                "connectivity": GLib.Variant("u", FULL_CONNECTIVITY)},
        }
        self.shortcuts_offered = self.script().get("shortcuts") != "absent"
        if self.shortcuts_offered:
            self.service.properties["org.freedesktop.portal.GlobalShortcuts"] = {
                "version": GLib.Variant("u", 1)}
        desktop_xml = DESKTOP_XML.replace(
            "@GLOBAL_SHORTCUTS@", GLOBAL_SHORTCUTS_XML if self.shortcuts_offered else "")
        self.service.export(DESKTOP_PATH, desktop_xml, self.on_desktop_call)
        self.service.export(CONTROL_PATH, CONTROL_XML, self.on_control_call)
        self.open_requests = set()
        self.serial = 0
        self.chooser_requests = 0
        self.sessions = {}  # session handle -> (owner's unique name, bound ids)
        self.app_ids = {}  # unique name -> registered application id
        self.callers = set()  # unique names that have made a portal call

    def script(self):
        try:
            with open(self.script_path, encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {"answer": "cancel"}

    def on_desktop_call(self, connection, sender, path, interface, method, params, invocation):
        if interface == "org.freedesktop.host.portal.Registry":
            app_id = params.get_child_value(0).get_string()
            accepted = sender not in self.app_ids and sender not in self.callers
            self.log.write({"method": method, "app_id": app_id, "accepted": accepted})
            if not accepted:
                invocation.return_dbus_error("org.freedesktop.portal.Error.Failed", "registered too late")
                return
            self.app_ids[sender] = app_id
            invocation.return_value(None)
            return
        self.callers.add(sender)
        if interface == "org.freedesktop.portal.ProxyResolver":
            invocation.return_value(GLib.Variant("(as)", (["direct://"],)))
        elif interface == "org.freedesktop.portal.NetworkMonitor":
            replies = {"GetAvailable": GLib.Variant("(b)", (True,)),
                       "GetMetered": GLib.Variant("(b)", (False,)),
                       "GetConnectivity": GLib.Variant("(u)", (FULL_CONNECTIVITY,)),
                       "CanReach": GLib.Variant("(b)", (True,)),
                       "GetStatus": GLib.Variant("(a{sv})", ({
                           "available": GLib.Variant("b", True), "metered": GLib.Variant("b", False),
                           "connectivity": GLib.Variant("u", FULL_CONNECTIVITY)},))}
            invocation.return_value(replies[method])
        elif interface == "org.freedesktop.portal.GlobalShortcuts":
            self.on_global_shortcuts(connection, sender, method, params, invocation)
        else:
            self.on_file_chooser(connection, sender, method, params, invocation)

    def on_global_shortcuts(self, connection, sender, method, params, invocation):
        options = plain(params.get_child_value(params.n_children() - 1))
        handle = self.request_path(sender, options.get("handle_token"))
        if method == "CreateSession":
            token = options.get("session_handle_token") or f"session{self.serial}"
            session = f"{DESKTOP_PATH}/session/{sender[1:].replace('.', '_')}/{token}"
            self.sessions[session] = (sender, [])
            self.service.export(session, SESSION_XML, self.on_session_call)
            self.log.write({"method": method, "session": session, "handle": handle,
                            "app_id": self.app_ids.get(sender, "")})
            results = {"session_handle": GLib.Variant("s", session)}
            code = 0
        else:  # BindShortcuts
            session = params.get_child_value(0).get_string()
            wanted = plain(params.get_child_value(1))
            script = self.script()
            taken = set(script.get("shortcuts_taken", []))
            self.log.write({"method": method, "session": session, "handle": handle,
                            "shortcuts": wanted, "parent_window": params.get_child_value(2).get_string()})
            bound = [(i, about) for i, about in wanted if i not in taken]
            if session in self.sessions and script.get("shortcuts") != "cancel":
                self.sessions[session][1].extend(i for i, _ in bound)
                code = 0
            else:
                code = 1
            results = {"shortcuts": GLib.Variant("a(sa{sv})", [
                (i, {"description": GLib.Variant("s", about.get("description", "")),
                     "trigger_description": GLib.Variant("s", about.get("preferred_trigger", ""))})
                for i, about in bound])}
        self.service.export(handle, REQUEST_XML, self.on_request_call)
        self.open_requests.add(handle)
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        GLib.idle_add(self.respond_with, connection, sender, handle, code, results)

    def respond_with(self, connection, sender, handle, code, results):
        connection.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                               GLib.Variant("(ua{sv})", (code, results)))
        self.forget(handle)
        return GLib.SOURCE_REMOVE

    def on_session_call(self, connection, sender, path, interface, method, params, invocation):
        self.log.write({"method": method, "interface": interface, "handle": path})
        if path in self.sessions:
            del self.sessions[path]
            self.service.unexport(path)
        invocation.return_value(None)

    def on_control_call(self, connection, sender, path, interface, method, params, invocation):
        shortcut = params.unpack()[0]
        reached = 0
        for session, (owner, ids) in list(self.sessions.items()):
            if shortcut in ids:
                connection.emit_signal(owner, DESKTOP_PATH, "org.freedesktop.portal.GlobalShortcuts",
                                       "Activated", GLib.Variant("(osta{sv})", (session, shortcut, 0, {})))
                reached += 1
        self.log.write({"event": "activate", "id": shortcut, "sessions": reached})
        invocation.return_value(GLib.Variant("(u)", (reached,)))

    def request_path(self, sender, token):
        if not token:
            self.serial += 1
            token = f"fake{self.serial}"
        return f"{DESKTOP_PATH}/request/{sender[1:].replace('.', '_')}/{token}"

    def on_file_chooser(self, connection, sender, method, params, invocation):
        if method == "Close":
            # Answered as xdg-desktop-portal does: the request (and its dialog) stays open.
            self.log.write({"method": "Close", "interface": "org.freedesktop.portal.FileChooser",
                            "handle": params.unpack()[0]})
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod",
                                         "No such method \u201cClose\u201d")
            return
        parent_window, title = params.get_child_value(0).unpack(), params.get_child_value(1).unpack()
        options = params.get_child_value(2)
        entry = {"method": method, "parent_window": parent_window, "title": title}
        for i in range(options.n_children()):
            item = options.get_child_value(i)
            entry[item.get_child_value(0).get_string()] = plain(item.get_child_value(1).get_variant())
        script = self.script()
        if "queue" in script:
            queue, self.chooser_requests = script["queue"], self.chooser_requests + 1
            script = queue[self.chooser_requests - 1] if self.chooser_requests <= len(queue) else {"answer": "cancel"}
        handle = self.request_path(sender, entry.get("handle_token"))
        entry["handle"] = handle
        entry["answer"] = script.get("answer")
        self.log.write(entry)
        if script.get("answer") == "error":
            invocation.return_dbus_error("org.freedesktop.portal.Error.Failed", "scripted failure")
            return
        self.service.export(handle, REQUEST_XML, self.on_request_call)
        self.open_requests.add(handle)
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        if script.get("answer") == "never":
            return
        delay_ms = int(float(script.get("delay", 0)) * 1000)
        GLib.timeout_add(delay_ms, self.respond, connection, sender, handle, script)

    def respond(self, connection, sender, handle, script):
        answer = script.get("answer")
        # Like xdg-desktop-portal, "uris" is always there (GTK 3 reads it without checking).
        results = {"uris": GLib.Variant("as", [])}
        if answer == "path":
            uri = "file://" + urllib.parse.quote(script["path"])
            results["uris"] = GLib.Variant("as", [uri])
            code = 0
        elif answer == "uri":
            results["uris"] = GLib.Variant("as", [script["uri"]])
            code = 0
        else:
            code = 1 if answer == "cancel" else 2
        # A scripted late answer is sent even after Close: the caller must drop it.
        self.log.write({"event": "response", "handle": handle, "code": code,
                        "closed": handle not in self.open_requests})
        connection.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                               GLib.Variant("(ua{sv})", (code, results)))
        self.forget(handle)
        return GLib.SOURCE_REMOVE

    def on_request_call(self, connection, sender, path, interface, method, params, invocation):
        self.log.write({"method": method, "interface": interface, "handle": path})
        self.forget(path)
        invocation.return_value(None)

    def forget(self, handle):
        if handle in self.open_requests:
            self.open_requests.discard(handle)
            self.service.unexport(handle)


def main():
    options = arguments(__doc__, lambda p: p.add_argument("--script", required=True))
    FakePortal(options).service.run()


if __name__ == "__main__":
    main()
