#!/usr/bin/env bash
# Lists the symbols a module exports and fails unless FilterEntry, undecorated, is the only one.
set -euo pipefail
lister=$1
module=$2
case "$lister" in
  *objdump)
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
