"""Window-system and process helpers for end-to-end tests."""
import os
import signal
import subprocess

from Xlib import X, display, protocol


def request_close(display_name, window_id):
    """Asks a window to close as its frame's close button would (WM_DELETE_WINDOW)."""
    d = display.Display(display_name)
    try:
        window = d.create_resource_object("window", int(window_id))
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        d.flush()
    finally:
        d.close()


def shown_of_type(display_name, window_type):
    """Top-level windows on the screen whose _NET_WM_WINDOW_TYPE holds window_type, e.g.
    "_NET_WM_WINDOW_TYPE_POPUP_MENU" (an open menu) or "_NET_WM_WINDOW_TYPE_DND" (the icon
    that follows a drag while it runs)."""
    d = display.Display(display_name)
    try:
        wanted, type_property = d.intern_atom(window_type), d.intern_atom("_NET_WM_WINDOW_TYPE")
        shown = []
        for window in d.screen().root.query_tree().children:
            try:
                types = window.get_full_property(type_property, X.AnyPropertyType)
                if types and wanted in types.value and window.get_attributes().map_state == X.IsViewable:
                    shown.append(window.id)
            except Exception:  # gone meanwhile
                continue
        return shown
    finally:
        d.close()


def close_until(display_name, window_id, done, attempts=6, wait=15):
    """Asks the window to close until done(timeout) holds. Under heavy load the X server
    has been seen to drop a synthetic close message, so it is sent again; the close
    protocol treats a repeated request like the first one."""
    for _ in range(attempts):
        try:
            request_close(display_name, window_id)
        except Exception:  # the window is already gone: the close went through
            pass
        if done(wait):
            return True
    return False


def close_until_exited(display_name, window_id, proc):
    """Asks the window to close until the process proc has ended."""
    def exited(timeout):
        try:
            return proc.wait(timeout=timeout) is not None
        except subprocess.TimeoutExpired:
            return False
    return close_until(display_name, window_id, exited)


def descendants(pid):
    """Every process below pid (children, grandchildren...)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def kill_web_processes(app_pid):
    """Kills the application's web processes as a crash would. Returns how many."""
    victims = [p for p in descendants(app_pid) if command_name(p).startswith("WebKitWebProces")]
    for pid in victims:
        os.kill(pid, signal.SIGKILL)
    return len(victims)
