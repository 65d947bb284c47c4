#!/bin/sh
# Runs a command on a session bus of its own with a runtime folder of its own. The accessibility
# bus puts its socket in the runtime folder (in ~/.cache when none is set), so two readers running
# side by side without this would share one socket and register with each other's registry.
dir=$(mktemp -d "${TMPDIR:-/tmp}/arden-session.XXXXXX") || exit 1
chmod 700 "$dir"
XDG_RUNTIME_DIR=$dir dbus-run-session -- "$@"
rc=$?
rm -rf "$dir"
exit $rc
