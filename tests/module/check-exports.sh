#!/usr/bin/env bash
# Lists the symbols a module exports and fails unless FilterEntry, undecorated, is the only one.
# With a third argument, the object file format the module must have (pei-i386 for the host's
# 32-bit target): a module built for the wrong machine does not load at all.
set -euo pipefail
lister=$1
module=$2
format=${3:-}
case "$lister" in
  *objdump)
    if [ -n "$format" ]; then
      found=$("$lister" -f "$module" | sed -n 's/.*file format //p')
      echo "file format of $(basename "$module"): $found"
      if [ "$found" != "$format" ]; then
        echo "expected file format $format" >&2
        exit 1
      fi
    fi
    # The export table's name entries: "[Ordinal] Name" lines after "[Ordinal/Name Pointer] Table".
    exports=$("$lister" -p "$module" | awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^[ \t]*\[/{print $NF; next} on{on=0}')
    ;;
  *)
    exports=$("$lister" -D --defined-only "$module" | awk '$2 ~ /^[TtWDBRV]$/ {print $3}' | grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' || true)
    ;;
esac
echo "exports of $(basename "$module"):"
echo "${exports:-<none>}" | sed 's/^/  /'
if [ "$exports" != "FilterEntry" ]; then
  echo "expected exactly one export, FilterEntry" >&2
  exit 1
fi
