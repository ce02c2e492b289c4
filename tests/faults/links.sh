#!/usr/bin/env bash
# Root runs quillet-cli with links, mounts and settings laid by user nobody:
# a link that the owner rule refuses opens and makes nothing behind it, and
# the output folder is told from the sources by identity.
#   links.sh CLI
# 1. A writer blocked on root's FIFO behind nobody's link (named, in a list,
#    as an -o source) is still blocked after every run.
# 2. -o through nobody's folder, swapped for a link to a root-only folder
#    while the run is held at its first mkdir: nothing is made behind it.
# 3. Root's cache folder through nobody's link (sudo -E): not made there.
# 4. The output folder a bind mount of a source folder, or below one, or
#    holding one: refused, or the page that would go there is; no source
#    changes.
set -euo pipefail
CLI=$(readlink -f "$1")
source "$(dirname "$0")/lib.sh"
need_cli
[ "$(id -u)" -eq 0 ] || skip "needs root (the run is root's, the links nobody's)"
command -v setpriv >/dev/null || skip "setpriv is not installed"
make_work links
chmod 755 "$WORK"
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
nobodys_link() { ln -s "$1" "$2" && chown -h 65534:65534 "$2"; }
loose() { printf '      <p>%s</p>\n\n\n' "$1"; }
# Handshakes without sleeps: the state looked at again until it is there.
until_true() {  # SECONDS COMMAND...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do [ "$SECONDS" -lt "$deadline" ] || return 1; done
}
snapshot() { (cd "$1" && find . -type f -exec md5sum {} + | sort); }
mkdir "$WORK/root-only"; chmod 700 "$WORK/root-only"
loose page > "$WORK/page.html"

# 1. A FIFO behind a refused link.
mkfifo "$WORK/fifo"
nobodys_link "$WORK/fifo" "$WORK/to-fifo.html"
echo to-fifo.html > "$WORK/fifo.list"
( exec 3> "$WORK/fifo"; echo woken > "$WORK/woken" ) &
writer=$!
blocked() { [ "$(cat "/proc/$writer/wchan" 2>/dev/null)" = wait_for_partner ]; }
until_true 5 blocked || skip "the kernel does not tell where a process waits"
for args in "to-fifo.html" "-l fifo.list" "-o tree/ to-fifo.html" "--check to-fifo.html"; do
  want=1
  [ "${args%% *}" = "--check" ] && want=3  # an entry --check could not check
  rc=0; (cd "$WORK" && "$CLI" $args > "$WORK/out" 2> "$WORK/err") || rc=$?
  [ "$rc" -eq "$want" ] && grep -qF "owner differs" "$WORK/err" || fail "FIFO link ($args): exit $rc: $(cat "$WORK/err")"
  blocked && [ ! -e "$WORK/woken" ] || fail "FIFO link ($args): the writer was woken"
done
kill "$writer" 2>/dev/null || true
note "a writer on root's FIFO behind nobody's link stays blocked"

# 2. The output folder's way swapped for a link while the run is held.
if command -v strace >/dev/null && strace -f -o /dev/null true 2>/dev/null; then
  read -r nr_mkdir nr_mkdirat < <(printf '#include <sys/syscall.h>\nSYS_mkdir SYS_mkdirat\n' | cpp -P | tail -1)
  mkdir "$WORK/pub"; chown 65534:65534 "$WORK/pub"
  as_nobody mkdir "$WORK/pub/out"
  strace -o /dev/null -e trace=mkdir,mkdirat -e inject=mkdir,mkdirat:delay_enter=3000000:when=1 \
    "$CLI" -o "$WORK/pub/out/made/deeper/" "$WORK/page.html" > "$WORK/out" 2> "$WORK/err" &
  runner=$!
  at_mkdir() {
    local pid call
    pid=$(pgrep -P "$runner" -x "$(basename "$CLI")") || return 1
    read -r call _ < "/proc/$pid/syscall" 2>/dev/null || return 1
    [ "$call" = "$nr_mkdir" ] || [ "$call" = "$nr_mkdirat" ]
  }
  until_true 5 at_mkdir || fail "the run did not reach its first mkdir"
  as_nobody mv "$WORK/pub/out" "$WORK/pub/out.old"
  as_nobody ln -s "$WORK/root-only" "$WORK/pub/out"
  rc=0; wait "$runner" || rc=$?
  [ -z "$(ls -A "$WORK/root-only")" ] || fail "swapped -o way: made behind the link: $(ls -R "$WORK/root-only")"
  [ "$rc" -eq 0 ] && [ -f "$WORK/pub/out.old/made/deeper/page.html" ] ||
    fail "swapped -o way: exit $rc, the page not in the folder looked up: $(cat "$WORK/err")"
  note "-o's way swapped for a link during the run: everything made where it was looked up"
else
  note "strace cannot trace here: the swap of -o's way is not checked"
fi

# 3. Root's cache folder through nobody's link; the page's folder takes no
#    new file from root without its right to pass over permission bits.
mkdir "$WORK/locked"; loose locked > "$WORK/locked/page.html"; chown 65534:65534 "$WORK/locked"
nobodys_link "$WORK/root-only" "$WORK/cache-link"
mkdir "$WORK/tmp"
rc=0; XDG_CACHE_HOME="$WORK/cache-link" TMPDIR="$WORK/tmp" \
  setpriv --bounding-set=-dac_override,-dac_read_search "$CLI" "$WORK/locked/page.html" > "$WORK/out" 2> "$WORK/err" || rc=$?
[ "$rc" -eq 0 ] || fail "cache through a link: exit $rc: $(cat "$WORK/err")"
[ -z "$(ls -A "$WORK/root-only")" ] || fail "cache through nobody's link: made behind it: $(ls -R "$WORK/root-only")"
[ "$(head -c 1 "$WORK/locked/page.html")" = "<" ] || fail "cache through a link: the page was not rewritten"
note "root's cache folder through nobody's link: nothing made behind it"

# 4. Bind mounts of source folders.
mkdir -p "$WORK/site/sub" "$WORK/bound" "$WORK/dist/sub"
loose top > "$WORK/site/a.html"; loose sub > "$WORK/site/sub/a.html"
before=$(snapshot "$WORK/site")
bound_run() {  # FROM MOUNT ARGS...: the run in a mount namespace of its own
  local from=$1 mount=$2; shift 2
  unshare -m --propagation private sh -c 'mount --bind "$1" "$2" && shift 2 && exec "$@"' sh \
    "$from" "$mount" "$CLI" "$@" > "$WORK/out" 2> "$WORK/err"
}
if unshare -m --propagation private sh -c "mount --bind '$WORK/site' '$WORK/bound'" 2>/dev/null; then
  while IFS='|' read -r from mount dir want has; do
    rc=0; bound_run "$WORK/$from" "$WORK/$mount" -r -o "$WORK/$dir" "$WORK/site" || rc=$?
    [ "$rc" -eq "$want" ] && grep -qF "$has" "$WORK/err" || fail "bind $from on $mount, -o $dir: exit $rc: $(cat "$WORK/err")"
    [ "$(snapshot "$WORK/site")" = "$before" ] || fail "bind $from on $mount, -o $dir: a source changed"
    [ -z "$(ls -A "$WORK/bound")" ] || fail "bind $from on $mount, -o $dir: made on the mount point"
  done <<'EOF'
site/sub|bound|bound|2|lies inside
site|bound|bound/new/deeper|2|lies inside
.|bound|bound|2|lies inside the output folder
site|dist/sub|dist|1|sub/a.html: write failed
EOF
  note "an output folder that is a source under a bind mount: refused before it is written"
else
  note "bind mounts are refused here: not checked"
fi
echo "PASS"
