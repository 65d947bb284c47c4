#!/usr/bin/env bash
# The launcher's whole story on this machine: builds what is missing, publishes three releases of
# the demo game and a launcher update, serves them locally over TLS and runs the real launcher
# against them. Screenshots and a report land in the folder named at the end.
#   bash scripts/demo.sh [--out DIR] [--steps] [--keep] [--auto] [--xvfb] [--check] [--dry]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v python3 >/dev/null; then
  bash "$root/scripts/setup.sh"
fi
exec python3 "$root/tools/demo/demo.py" "$@"
