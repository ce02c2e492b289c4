#!/usr/bin/env bash
# Every engine file includes engine headers of its own layer or a lower one,
# by the layer list in engine/CMakeLists.txt; a file missing from the list
# fails too.
#   tests/engine/layers.sh ENGINE_DIR
set -euo pipefail
engine=${1:?usage: layers.sh ENGINE_DIR}
declare -A layer=()
while read -r _ _ n names; do
  for f in $names; do layer[$f]=${n%:}; done
done < <(grep -E '^#   layer [0-9]+:' "$engine/CMakeLists.txt")
[ "${#layer[@]}" -gt 0 ] || { echo "no layer list in $engine/CMakeLists.txt" >&2; exit 1; }
status=0
for file in "$engine"/*.h "$engine"/*.cpp; do
  base=$(basename "$file"); stem=${base%.*}
  case $stem in os_posix | os_win) stem=os ;; esac
  if [ -z "${layer[$stem]:-}" ]; then
    echo "$base: not in the layer list" >&2; status=1; continue
  fi
  while read -r included; do
    if [ -z "${layer[$included]:-}" ]; then
      echo "$base includes engine/$included.h, which is not in the layer list" >&2; status=1
    elif [ "${layer[$included]}" -gt "${layer[$stem]}" ]; then
      echo "$base (layer ${layer[$stem]}) includes engine/$included.h (layer ${layer[$included]})" >&2; status=1
    fi
  done < <(sed -n 's|^#include "engine/\([a-z_]*\)\.h".*|\1|p' "$file")
done
exit $status
