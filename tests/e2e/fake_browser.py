#!/usr/bin/python3
"""A fake default browser / file handler for end-to-end tests.

  fake_browser.py LOG ARG...                       append the arguments as one line to LOG
  fake_browser.py --install DATA_HOME CONFIG_HOME LOG
      make it the default handler for web links, mailto:, appstream: and files
      (desktop entry in DATA_HOME/applications, CONFIG_HOME/mimeapps.list).
"""
import os
import sys

DESKTOP_ID = "corvale-e2e-fake-browser.desktop"

SCHEMES = ["http", "https", "mailto", "appstream"]
# GIO has no wildcard defaults: list what tests open (octet-stream covers unknown types).
FILE_TYPES = [
    "application/octet-stream", "text/plain", "text/html", "text/csv", "application/json",
    "application/pdf", "application/zip", "image/png", "image/jpeg", "image/svg+xml",
    "inode/directory",
]
MIME_TYPES = [f"x-scheme-handler/{s}" for s in SCHEMES] + FILE_TYPES


def exec_quote(arg):
    """Quotes one argument for an Exec key (Desktop Entry spec: quoting, then string escapes)."""
    quoted = '"' + "".join("\\" + c if c in '"`$\\' else c for c in arg) + '"'
    return quoted.replace("\\", "\\\\").replace("%", "%%")


def install(data_home, config_home, log):
    apps = os.path.join(data_home, "applications")
    os.makedirs(apps, exist_ok=True)
    os.makedirs(config_home, exist_ok=True)
    command = " ".join(exec_quote(a) for a in ("/usr/bin/python3", os.path.abspath(__file__), log))
    with open(os.path.join(apps, DESKTOP_ID), "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\nType=Application\nName=E2E fake browser\n"
                f"Exec={command} %U\nMimeType={';'.join(MIME_TYPES)};\nNoDisplay=true\n")
    defaults = "".join(f"{t}={DESKTOP_ID}\n" for t in MIME_TYPES)
    with open(os.path.join(config_home, "mimeapps.list"), "w", encoding="utf-8") as f:
        f.write("[Default Applications]\n" + defaults + "\n[Added Associations]\n"
                + "".join(f"{t}={DESKTOP_ID};\n" for t in MIME_TYPES))
    open(log, "a").close()


def record(log, args):
    # One write on an O_APPEND descriptor: concurrent launches never interleave.
    fd = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, (" ".join(args) + "\n").encode())
    finally:
        os.close(fd)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--install":
        install(*sys.argv[2:])
    elif len(sys.argv) >= 2:
        record(sys.argv[1], sys.argv[2:])
    else:
        sys.exit(__doc__)
