#!/bin/sh
# Runs a command against a keyring of its own: a private session bus, a gnome-keyring daemon
# unlocked with a throwaway password, and HOME and the XDG folders inside a temporary folder
# that is removed afterwards. The command's exit status is the script's.
set -eu

if [ "${1:-}" != "--inside-session" ]; then
  root=$(mktemp -d "${TMPDIR:-/tmp}/kalvo-keyring-XXXXXX")
  trap 'rm -rf "$root"' EXIT
  export HOME="$root/home"
  export XDG_DATA_HOME="$HOME/.local/share"
  export XDG_CONFIG_HOME="$HOME/.config"
  export XDG_CACHE_HOME="$HOME/.cache"
  export XDG_RUNTIME_DIR="$root/run"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$root" "$XDG_RUNTIME_DIR"
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  status=0
  dbus-run-session -- "$0" --inside-session "$@" || status=$?
  exit "$status"
fi
shift

password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
log="$XDG_RUNTIME_DIR/keyring.log"
printf '%s' "$password" |
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$log" 2>&1 &
keyring=$!
trap 'kill "$keyring" 2>/dev/null || true; wait "$keyring" 2>/dev/null || true' EXIT

# The daemon is ready once it owns the Secret Service name on our bus.
deadline=$(($(date +%s) + 10))
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
  grep -q 'boolean true'; do
  if [ "$(date +%s)" -ge "$deadline" ] || ! kill -0 "$keyring" 2>/dev/null; then
    echo "the keyring daemon did not start:" >&2
    cat "$log" >&2
    exit 1
  fi
  sleep 0.05
done

status=0
KALVO_PRIVATE_KEYRING=1 "$@" || status=$?
exit "$status"
