#!/usr/bin/env bash
# Kills quillet-cli with SIGKILL at random moments of TRIALS runs over many pages;
# after every kill each page must be its original or its compressed form, with
# its mode kept. Then a normal run over the same tree must finish the work.
#   kill-run.sh CLI TRIALS SMALL LARGE [SEED]
set -euo pipefail
CLI=$1 TRIALS=$2 SMALL=$3 LARGE=$4 SEED=${5:-$$}
source "$(dirname "$0")/lib.sh"
need_cli
make_work kill

perl "$FAULTS_DIR/make-pages.pl" "$WORK/pristine" "$SMALL" "$LARGE" "$SEED"
$REF manifest "$WORK/pristine" > "$WORK/manifest"
total_files=$(wc -l < "$WORK/manifest")
bytes=$(du -sb "$WORK/pristine" | cut -f1)

# A whole run first: it must leave every page in its expected form and no
# temporary file; its length sets the range of kill moments.
cp -a "$WORK/pristine" "$WORK/run"
t0=$(now)
rc=0; "$CLI" -r "$WORK/run" > "$WORK/out" 2> "$WORK/err" || rc=$?
t1=$(now)
span=$(perl -e "printf q(%.3f), $t1 - $t0")
[ "$rc" -le 1 ] || fail "whole run exited $rc: $(head -3 "$WORK/err")"
report_ok "$WORK/out" || fail "whole run printed no report"
$REF check "$WORK/manifest" "$WORK/run" --final > "$WORK/check" || fail "whole run: $(cat "$WORK/check")"
echo "whole run: $total_files files, $bytes bytes, ${span}s, exit $rc: $(cat "$WORK/check")"

killed=0 finished=0 checked=0 tmp_left=0 orig=0 comp=0 trial=0
# TRIALS kills: a run that ends before its kill does not count, and shortens
# the range of moments (the first whole run is slower than warm ones).
while [ "$killed" -lt "$TRIALS" ]; do
  trial=$((trial + 1))
  [ "$trial" -le $((3 * TRIALS)) ] || fail "only $killed of $trial runs could be killed"
  rm -rf "$WORK/run"
  cp -a "$WORK/pristine" "$WORK/run"
  delay=$(perl -e "srand($SEED + $trial); printf '%.3f', rand() * $span * 0.9")
  "$CLI" -r "$WORK/run" > /dev/null 2>&1 &
  pid=$!
  sleep "$delay"
  kill -KILL "$pid" 2>/dev/null || true
  rc=0; { wait "$pid"; } 2>/dev/null || rc=$?
  if [ "$rc" -eq 137 ]; then
    killed=$((killed + 1))
  else
    finished=$((finished + 1))
    span=$(perl -e "printf q(%.3f), $span * 0.8")
  fi
  line=$($REF check "$WORK/manifest" "$WORK/run" 2> "$WORK/faults") ||
    fail "trial $trial (killed after ${delay}s): $line $(cat "$WORK/faults")"
  n_tmp=$(count_tmp "$WORK/run")
  tmp_left=$((tmp_left + n_tmp))
  checked=$((checked + total_files))
  o=$(sed 's/.*original=\([0-9]*\).*/\1/' <<< "$line"); c=$(sed 's/.*compressed=\([0-9]*\).*/\1/' <<< "$line")
  orig=$((orig + o)); comp=$((comp + c))
  if [ "$n_tmp" -gt 0 ]; then
    find "$WORK/run" -name '*.quillet-tmp-*' -printf '    leftover: %P\n' | head -2
  fi
  # A normal run after the kill finishes the work; the leftover is reported, not counted as a fault.
  if [ "$trial" -le 3 ] || [ $((trial % 10)) -eq 0 ]; then
    rc2=0; "$CLI" -r "$WORK/run" > "$WORK/out" 2>/dev/null || rc2=$?
    [ "$rc2" -le 1 ] && report_ok "$WORK/out" || fail "trial $trial: the run after the kill exited $rc2"
    find "$WORK/run" -name '*.quillet-tmp-*' -delete
    $REF check "$WORK/manifest" "$WORK/run" --final > /dev/null 2> "$WORK/faults" ||
      fail "trial $trial: the run after the kill did not finish the work: $(cat "$WORK/faults")"
  fi
done
echo "kill-run: runs=$trial killed=$killed finished-before-kill=$finished files-checked=$checked" \
  "original=$orig compressed=$comp leftover-temporaries=$tmp_left"

# SIGTERM with 4 workers, once or twice: after one the pages in hand are
# finished and told, the report follows; after two the program ends at once,
# but never while a worker has a temporary file or a page half rewritten.
stops=$(( TRIALS < 10 ? TRIALS : 10 ))
for ((trial = 1; trial <= 2 * stops; trial++)); do
  rm -rf "$WORK/run"
  cp -a "$WORK/pristine" "$WORK/run"
  delay=$(perl -e "srand($SEED + 1000 + $trial); printf '%.3f', rand() * $span * 0.9")
  twice=$(( trial > stops ))
  "$CLI" -j 4 -v -r "$WORK/run" > "$WORK/out" 2> "$WORK/err" &
  pid=$!
  sleep "$delay"
  kill -TERM "$pid" 2>/dev/null || true
  if [ "$twice" -eq 1 ]; then kill -TERM "$pid" 2>/dev/null || true; fi
  rc=0; wait "$pid" || rc=$?
  [ "$rc" -le 1 ] || [ "$rc" -eq 143 ] || fail "SIGTERM trial $trial: exit $rc: $(tail -2 "$WORK/err")"
  line=$($REF check "$WORK/manifest" "$WORK/run" 2> "$WORK/faults") ||
    fail "SIGTERM trial $trial (after ${delay}s): $line $(cat "$WORK/faults")"
  [ "$(count_tmp "$WORK/run")" -eq 0 ] || fail "SIGTERM trial $trial: a temporary file was left"
  c=$(sed 's/.*compressed=\([0-9]*\).*/\1/' <<< "$line")
  if [ -s "$WORK/out" ]; then
    report_ok "$WORK/out" || fail "SIGTERM trial $trial: no report"
    told=$(grep -c "	written	" "$WORK/err" || true)
    [ "$c" -eq "$told" ] || fail "SIGTERM trial $trial: $c pages compressed, $told told"
  elif [ "$twice" -eq 0 ]; then
    # Only a signal before the program took them ends it without a report.
    [ "$c" -eq 0 ] || fail "SIGTERM trial $trial: exit $rc without the report, $c pages compressed"
  fi
done
echo "kill-run: $stops runs stopped by one SIGTERM and $stops by two, with -j 4: every page whole, each page compressed told"
echo "PASS"
