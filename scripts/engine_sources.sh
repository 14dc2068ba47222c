#!/bin/sh
# Prints the native engine's source files (src/engine_sources.txt), one absolute path each.
# Usage: scripts/engine_sources.sh [ROOT]
set -eu
ROOT=${1:-$(cd "$(dirname "$0")/.." && pwd)}
LIST=$ROOT/src/engine_sources.txt
removed=$(sed -n 's|^-||p' "$LIST")
grep -v '^[#-]' "$LIST" | grep . | while read -r pattern; do
  for source in "$ROOT"/$pattern; do
    [ -f "$source" ] || continue
    case " $(echo $removed) " in *" ${source#$ROOT/} "*) continue ;; esac
    echo "$source"
  done
done
