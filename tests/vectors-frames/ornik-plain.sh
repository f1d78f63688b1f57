#!/usr/bin/env bash
# `ornik` (its path in $ORNIK) with the plain programs' interface that ../vectors/check.sh
# drives: `ornik-plain.sh OPTION IN OUT` compresses with the default stages at memory option
# OPTION; `ornik-plain.sh d IN OUT` tests the frame with -t, then restores it.
set -eu
[ $# -eq 3 ] && [ -n "${ORNIK:-}" ] || { echo "usage: ORNIK=PATH $0 OPTION|d IN OUT" >&2; exit 2; }
# A memory limit from the environment could leave the stage out.
unset ORNIK_MEMLIMIT
if [ "$1" = d ]; then
  "$ORNIK" -q -t -- "$2"
  exec "$ORNIK" -q -d -c -- "$2" > "$3"
fi
exec "$ORNIK" -q "-$1" -c -- "$2" > "$3"
