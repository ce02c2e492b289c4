#!/usr/bin/env bash
# quillet-cli against the engine's own per-file work (measure, compress,
# measure) over the same files, side by side in one run, on a fresh copy of
# the tree for every trial. Prints the medians, their ratio and the CLI's
# peak memory beside the largest file.
#   bench/bench-cli.sh [BUILD]
#   BENCH_CLI_TRIALS (QUILLET_BENCH_REPS or 5), BENCH_CLI_PAGES (5000),
#   BENCH_CLI_LARGE_MB ("2 8 24"); QUILLET_BENCH_STRICT=1 fails when the CPU
#   time ratio passes the limit. The verdict uses CPU time (user + system):
#   on a shared machine wall time mostly measures the neighbours.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
trials=${BENCH_CLI_TRIALS:-${QUILLET_BENCH_REPS:-5}}
pages=${BENCH_CLI_PAGES:-5000}
large_mb=${BENCH_CLI_LARGE_MB:-"2 8 24"}
limit=1.3

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-bench-cli.XXXXXX")
trap '[ -n "${BENCH_CLI_KEEP:-}" ] || rm -rf "$work"' EXIT

cli=$build/quillet-cli
[ -x "$cli" ] || cmake --build "$build" --target quillet-cli >/dev/null
base=$build/quillet-bench-cli
if [ ! -x "$base" ]; then
  # Not part of this build: make it from the engine library that is.
  [ -f "$build/engine/libquillet_engine.a" ] ||
    cmake --build "$build" --target quillet_engine >/dev/null
  base=$work/quillet-bench-cli
  "${CXX:-c++}" -std=c++20 -O2 -D_FILE_OFFSET_BITS=64 -I"$root" \
    "$root/bench/cli/baseline.cpp" "$build/engine/libquillet_engine.a" -o "$base"
fi

# shellcheck disable=SC2086
"$base" gen "$work/template" "$pages" $large_mb
(cd "$work/template" && find . -type f | LC_ALL=C sort | sed 's|^\./||') > "$work/files.list"
files=$(wc -l < "$work/files.list")
bytes=$(du -sb "$work/template" | cut -f1)
largest=$(find "$work/template" -type f -printf '%s\n' | sort -n | tail -1)

fresh() {
  rm -rf "$work/tree"
  cp -a "$work/template" "$work/tree"
  sync
}

# One trial of one kind in a fresh tree: appends "wall cpu rss" to kind.t and
# leaves the totals of its report in kind.out.
trial() {
  local kind=$1; shift
  fresh
  (cd "$work/tree" && "$base" measure "$work/$kind.out" "$@") >> "$work/$kind.t"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
column() { awk -v c="$2" '{ print $c }' "$work/$1.t" | median; }

kinds=(engine list walk)
: > "$work/engine.t"; : > "$work/list.t"; : > "$work/walk.t"
for ((t = 0; t < trials; t++)); do
  # A different kind goes first in each trial, so order effects even out.
  for ((k = 0; k < 3; k++)); do
    case ${kinds[(t + k) % 3]} in
      engine) trial engine "$base" engine "$work/files.list" ;;
      list) trial list "$cli" --list "$work/files.list" ;;
      walk) trial walk "$cli" -r . ;;
    esac
  done
  # Same work, same totals: the CLI's reports against the loop's two sums.
  want=$(cat "$work/engine.out")
  for kind in list walk; do
    got=$(awk 'NR <= 2 { printf "%s%s", (NR > 1 ? " " : ""), $4 } END { print "" }' "$work/$kind.out")
    if [ "$want" != "$got" ]; then
      echo "bench-cli: totals differ: engine loop $want, quillet-cli $kind $got" >&2
      exit 1
    fi
  done
done

secs() { awk -v n="$1" 'BEGIN { printf "%.3f", n / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ew=$(column engine 1); ec=$(column engine 2); er=$(column engine 3)
echo "bench-cli: $files files, $bytes bytes, largest $largest bytes; medians of $trials trials"
echo "bench-cli: engine loop in-process   wall $(secs "$ew") s   cpu $(secs "$ec") s"
verdict=()
for kind in list walk; do
  w=$(column $kind 1); c=$(column $kind 2)
  label=$([ $kind = list ] && echo "quillet-cli --list" || echo "quillet-cli -r    ")
  rw=$(ratio "$w" "$ew"); rc=$(ratio "$c" "$ec")
  echo "bench-cli: $label       wall $(secs "$w") s   cpu $(secs "$c") s   ratio wall $rw, cpu $rc (limit $limit)"
  verdict+=("$rc")
done
echo "bench-cli: peak RSS quillet-cli -r $(column walk 3) KiB, engine loop $er KiB," \
  "largest file $(( largest / 1024 )) KiB"

# The filter ("-") over the largest file against cat, standard input to
# standard output both; its peak memory against the input's size.
: > "$work/filter.t"; : > "$work/cat.t"
big=$(find "$work/template" -type f -size "${largest}c" | head -1)
for ((t = 0; t < trials; t++)); do
  "$base" measure "$work/filter.out" "$cli" - < "$big" >> "$work/filter.t"
  "$base" measure "$work/cat.out" "$(command -v cat)" < "$big" >> "$work/cat.t"
done
fw=$(column filter 1); fc=$(column filter 2); fr=$(column filter 3)
cw=$(column cat 1); cc=$(column cat 2)
echo "bench-cli: quillet-cli - < largest   wall $(secs "$fw") s   cpu $(secs "$fc") s   ratio to cat wall" \
  "$(ratio "$fw" "$cw"), cpu $(ratio "$fc" "$cc"); peak RSS $fr KiB ($(ratio "$fr" "$(( largest / 1024 ))") x the input)"

over=0
for r in "${verdict[@]}"; do
  if awk -v r="$r" -v l="$limit" 'BEGIN { exit !(r > l) }'; then over=1; fi
done
if [ $over -eq 0 ]; then
  echo "bench-cli: ok"
else
  echo "bench-cli: over the limit"
  [ "${QUILLET_BENCH_STRICT:-0}" = 1 ] && exit 1
fi
exit 0
