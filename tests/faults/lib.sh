# Helpers shared by the fault scripts. Source it; needs $CLI set.
FAULTS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REF="perl $FAULTS_DIR/reference.pl"
SKIP=77   # what CTest counts as skipped

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit $SKIP; }
note() { echo "  $*"; }

need_cli() {
  [ -n "${CLI:-}" ] || fail "no CLI given"
  [ -x "$CLI" ] || fail "$CLI is not built"
}

# A work folder that goes away when the script ends.
make_work() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/quillet-$1.XXXXXX")
  trap 'chmod -R u+rwx "$WORK" 2>/dev/null; rm -rf "$WORK"' EXIT
}

# Seconds since the epoch with nanoseconds.
now() { date +%s.%N; }

# The three report lines of a run's standard output.
report_ok() {
  grep -q '^Total old size: -\?[0-9]* bytes$' "$1" &&
  grep -q '^Total new size: -\?[0-9]* bytes$' "$1" &&
  grep -q '^Compression percentage: -\?[0-9]*%$' "$1"
}

# Number of temporary files of ours below a folder.
count_tmp() { find "$1" -name '*.quillet-tmp-*' | wc -l; }
