#!/bin/bash
# Runs CMD in a private network + mount namespace where the service host names
# resolve to loopback and the system CA bundle trusts the e2e test CA.
# usage: sandbox.sh CMD ARGS...   (as root)
# Test CA and leaf: $CORVALE_E2E_WORK/certs (created by gen-certs.sh when missing).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export CORVALE_E2E_WORK=${CORVALE_E2E_WORK:-$here/../../build/e2e}
export CORVALE_E2E_CERTS=${CORVALE_E2E_CERTS:-$CORVALE_E2E_WORK/certs}
# The service's host names come from the list the application is built from.
hosts=($(sed -n 's#^https://##p' "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/../../access/service-origins.txt") \
    other.corvale.app elsewhere.test)
bundle=/etc/ssl/certs/ca-certificates.crt

if [[ ${1:-} != --inside ]]; then
    (( $# > 0 )) || { echo "usage: sandbox.sh CMD ARGS..." >&2; exit 2; }
    (( EUID == 0 )) || { echo "sandbox.sh: must run as root (unshare -n -m)" >&2; exit 2; }
    "$here/gen-certs.sh" "$CORVALE_E2E_CERTS"
    exec unshare -n -m --propagation private -- "$BASH" "${BASH_SOURCE[0]}" --inside "$@"
fi
shift

ip link set lo up
# The resolver (AI_ADDRCONFIG) wants a non-loopback address before it reads /etc/hosts.
ip link add cv-e2e0 type veth peer name cv-e2e1
ip addr add 192.0.2.1/32 dev cv-e2e0
ip link set cv-e2e0 up
ip link set cv-e2e1 up

# Files are bind-mounted, then unlinked: the mounts keep them alive, nothing is left behind.
tmp=$(mktemp -d)
{ echo "127.0.0.1 localhost"; echo "::1 localhost"; printf '127.0.0.1 %s\n' "${hosts[@]}"; } > "$tmp/hosts"
cat "$bundle" "$CORVALE_E2E_CERTS/ca.pem" > "$tmp/ca-certificates.crt"
chmod 644 "$tmp/hosts" "$tmp/ca-certificates.crt"
mount --bind "$tmp/hosts" /etc/hosts
mount --bind "$tmp/ca-certificates.crt" "$bundle"
rm -rf "$tmp"

# X servers of parallel sandboxes all take display :0: their abstract sockets are private
# to each network namespace, but the socket files in /tmp/.X11-unix are shared. Give each
# sandbox its own folder, so a client that uses the file reaches its own server.
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
# Each X server compiles its keymap to <folder>/server-<display>.xkm and reads it back: servers
# of parallel sandboxes, all on :0, would overwrite and delete each other's file there
# ("XKB: Failed to compile keymap"), so each sandbox gets its own folder too.
if [[ -d /var/lib/xkb ]]; then
    mount -t tmpfs -o mode=0755 tmpfs /var/lib/xkb
fi
# The same for the app's runtime folder of a launch without XDG_RUNTIME_DIR: a launch of one
# sandbox must not find another sandbox's instance (or a real one) there.
fallback=/tmp/app.corvale.studio-$EUID
mkdir -p -m 700 "$fallback"
mount -t tmpfs -o mode=0700 tmpfs "$fallback"

# Without a default route GLib's netlink monitor reports no network, and pages would see
# navigator.onLine false; the desktop under test is online, so take the monitor that says so.
export GIO_USE_NETWORK_MONITOR=base

export CORVALE_E2E_SANDBOX=1
exec "$@"
