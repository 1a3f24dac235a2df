#!/usr/bin/env bash
# Runs a command in process and network namespaces of its own where the machine allows it
# (as root, with util-linux's unshare): the fake game processes, the stand-in service's fixed
# port and the application's single-instance bus of one test run are then out of reach of every
# other program on the machine, another test run included. Elsewhere the command runs as it is.
# Usage: scripts/isolated.sh COMMAND [ARG...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }

if [ "${TARVIO_ISOLATED:-}" != 1 ] && [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 \
  && command -v ip >/dev/null 2>&1 \
  && unshare --pid --fork --mount-proc --net true 2>/dev/null; then
  exec unshare --pid --fork --kill-child --mount-proc --net \
    env TARVIO_ISOLATED=1 sh -c 'ip link set lo up && exec "$@"' isolated "$@"
fi
exec "$@"
