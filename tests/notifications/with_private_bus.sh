#!/bin/sh
# Runs a command on a session bus of its own, which activates no service, with the runtime folder
# inside a temporary folder that is removed afterwards. The command's exit status is the script's.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d "${TMPDIR:-/tmp}/kalvo-bus-XXXXXX")
trap 'rm -rf "$root"' EXIT
export XDG_RUNTIME_DIR="$root/run"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$root" "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
status=0
dbus-run-session --config-file="$here/private_session_bus.conf" -- "$@" || status=$?
exit "$status"
