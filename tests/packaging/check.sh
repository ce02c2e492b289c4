#!/usr/bin/env bash
# The Debian packages, quillet-cli and quillet, and what they install,
# checked with Debian's own tools.
# Usage: check.sh CHECK BUILD_DIR SOURCE_DIR VERSION
#   deb       builds the packages into BUILD_DIR/tests/packaging/deb (cpack)
#   desktop   desktop-file-validate on the desktop entry
#   appstream appstreamcli validate --no-net on the metainfo file, whose
#             first screenshot is the main window
#   lintian   lintian on each package: no error, no warning
#   contents  each package holds every file it should, and together the
#             same files as `cmake --install` with the prefix /usr
#   depends   each package installed alone (apt, simulated): quillet-cli
#             needs the C library only and its program links no Qt;
#             quillet needs quillet-cli of its version
#   unpacked  the packages unpacked: quillet-cli runs, both man pages format
#             without a warning, the bash completion completes
#   svg_icon  the SVG icon, rendered, looks like the drawn icons (needs the
#             path of quillet_iconcompare as a fifth argument)
# Exit 77 means skipped, with the reason printed.
set -euo pipefail
check=$1 build=$2 source=$3 version=$4
debdir=$build/tests/packaging/deb
metainfo=example.brackwater.quillet.metainfo.xml

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }
need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps packaging installs it)"
  done
}
packages=(quillet-cli quillet)
# the_deb PACKAGE: its file.
the_deb() {
  local debs=("$debdir/$1_${version}"_*.deb)
  [ -f "${debs[0]}" ] || skip "no package $1 in $debdir: the packaging.deb test builds it"
  echo "${debs[0]}"
}

# expected_files PACKAGE: every file it holds.
expected_files() {
  local size
  case $1 in
    quillet-cli)
      cat <<LIST
/usr/bin/quillet-cli
/usr/share/man/man1/quillet-cli.1.gz
/usr/share/bash-completion/completions/quillet-cli
/usr/share/zsh/vendor-completions/_quillet-cli
/usr/share/doc/quillet-cli/copyright
/usr/share/doc/quillet-cli/changelog.gz
LIST
      ;;
    quillet)
      cat <<LIST
/usr/bin/quillet
/usr/share/applications/quillet.desktop
/usr/share/metainfo/$metainfo
/usr/share/mime/packages/quillet.xml
/usr/share/icons/hicolor/scalable/apps/quillet.svg
/usr/share/man/man1/quillet.1.gz
/usr/share/doc/quillet/versions.txt
/usr/share/doc/quillet/license.txt
/usr/share/doc/quillet/copyright
/usr/share/doc/quillet/changelog.gz
LIST
      for size in 16 24 32 48 64 128 256; do
        echo "/usr/share/icons/hicolor/${size}x${size}/apps/quillet.png"
      done
      ;;
  esac
}

# The files of a package, one a line, sorted.
package_files() {
  dpkg-deb --contents "$1" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort
}

# COMPREPLY, one a line, for the words of a command line being completed
# (the last word is the one under the cursor), run in folder $1.
complete_words() {
  local folder=$1 script=$2
  shift 2
  (cd "$folder" && bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _quillet_cli
    printf "%s\n" "${COMPREPLY[@]}"' _ "$script" "$@")
}

expect_completion() {
  local folder=$1 script=$2 want=$3 got
  shift 3
  got=$(complete_words "$folder" "$script" "$@" | sort | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "completing '$*': got '$got', want '$want'"
}

case $check in
  deb)
    need cpack dpkg-deb dpkg-shlibdeps file
    rm -rf "$debdir"
    (cd "$build" && cpack -G DEB -B "$debdir") || fail "cpack"
    for package in "${packages[@]}"; do
      debs=("$debdir/${package}_${version}"_*.deb)
      [ -f "${debs[0]}" ] || fail "cpack made no package $package: $(ls "$debdir")"
      echo "$(basename "${debs[0]}"): $(stat -c %s "${debs[0]}") bytes"
    done
    ;;
  desktop)
    need desktop-file-validate
    out=$(desktop-file-validate "$source/ui/quillet.desktop" 2>&1) || fail "$out"
    # Hints too: one would say the entry shows twice in the menu.
    [ -z "$out" ] || fail "$out"
    grep -qx 'Exec=quillet %F' "$source/ui/quillet.desktop" || fail "Exec does not take files"
    ;;
  appstream)
    need appstreamcli
    [ -f "$build/packaging/$metainfo" ] || fail "no $metainfo in $build/packaging"
    appstreamcli validate --no-net "$build/packaging/$metainfo" || fail "appstreamcli validate"
    # Software centres show the first screenshot, and the default one, first.
    first=$(grep -A3 -m1 '<screenshot' "$build/packaging/$metainfo")
    grep -q 'type="default"' <<<"$first" && grep -q 'main-window' <<<"$first" ||
      fail "the first screenshot is not the main window's: $first"
    ;;
  lintian)
    need lintian
    debs=()
    for package in "${packages[@]}"; do debs+=("$(the_deb "$package")"); done
    report=$(lintian --fail-on error,warning --display-info "${debs[@]}" 2>&1) || fail "lintian: $report"
    grep -v 'running with root privileges' <<<"$report" || true
    # The programs are hardened: relocations bound at start, and fortified
    # calls.
    ! grep -E 'hardening-no-(bindnow|relro|fortify-functions)' <<<"$report" ||
      fail "lintian: a program is not hardened"
    ;;
  contents)
    need dpkg-deb
    files=
    for package in "${packages[@]}"; do
      held=$(package_files "$(the_deb "$package")")
      wanted=$(expected_files "$package" | sort)
      [ "$held" = "$wanted" ] ||
        fail "$package holds other files than it should:"$'\n'"$(diff <(echo "$wanted") <(echo "$held"))"
      files+=$held$'\n'
    done
    files=$(sort <<<"${files%$'\n'}")
    # make install lays out the same files.
    stage=$(mktemp -d)
    trap 'rm -rf "$stage"' EXIT
    DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
    installed=$(cd "$stage" && find . ! -type d | sed 's/^\.//' | sort)
    [ "$installed" = "$files" ] ||
      fail "cmake --install and the package differ:"$'\n'"$(diff <(echo "$installed") <(echo "$files"))"
    echo "$files"
    ;;
  depends)
    need dpkg-deb apt-get ldd
    cli_deb=$(the_deb quillet-cli) desktop_deb=$(the_deb quillet)
    # The command-line program alone: the C library, nothing graphical.
    depends=$(dpkg-deb -f "$cli_deb" Depends)
    [[ "$depends" =~ ^libc6\ \(\>=\ [0-9.~]+\)$ ]] || fail "quillet-cli depends on: $depends"
    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    dpkg-deb -x "$cli_deb" "$root"
    libraries=$(ldd "$root/usr/bin/quillet-cli")
    ! grep -Ei 'libqt|libstdc\+\+|libgl|libx11|libwayland' <<<"$libraries" ||
      fail "quillet-cli links:"$'\n'"$libraries"
    # Installed alone it brings nothing else; apt resolves it as for a server.
    plan=$(apt-get install --simulate --no-install-recommends "$cli_deb" 2>&1) || fail "apt-get: $plan"
    installs=$(grep '^Inst ' <<<"$plan" | awk '{ print $2 }' | tr '\n' ' ')
    [ "$installs" = "quillet-cli " ] || fail "installing quillet-cli alone installs: $installs"
    # The desktop program needs the command-line one of its own version.
    depends=$(dpkg-deb -f "$desktop_deb" Depends)
    grep -q "quillet-cli (= $version)" <<<"$depends" || fail "quillet depends on: $depends"
    grep -q 'libqt6widgets6' <<<"$depends" || fail "quillet does not depend on Qt: $depends"
    ! plan=$(apt-get install --simulate "$desktop_deb" 2>&1) || fail "quillet installed without quillet-cli: $plan"
    grep -q 'quillet-cli' <<<"$plan" || fail "apt-get, quillet alone: $plan"
    plan=$(apt-get install --simulate "$cli_deb" "$desktop_deb" 2>&1) || fail "apt-get, both: $plan"
    ;;
  unpacked)
    need dpkg-deb man
    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    for package in "${packages[@]}"; do dpkg-deb -x "$(the_deb "$package")" "$root"; done
    cli=$root/usr/bin/quillet-cli
    [ "$("$cli" --version)" = "quillet-cli $version" ] || fail "quillet-cli --version: $("$cli" --version)"
    # The page shrinks: the packaged program works, not only answers.
    printf '  <p>\n\n\tx\n' >"$root/page.html"
    "$cli" "$root/page.html" >/dev/null
    [ "$(cat "$root/page.html")" = $'<p>\r\nx\r' ] || fail "quillet-cli did not compress a page"
    # Without a display the desktop program says so in one line.
    if [ -x "$root/usr/bin/quillet" ]; then
      rc=0
      said=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/quillet" 2>&1) || rc=$?
      [ "$rc" -eq 1 ] && [ "$(wc -l <<<"$said")" -eq 1 ] && grep -q 'no display' <<<"$said" ||
        fail "quillet without a display: exit $rc: $said"
    fi

    for page in quillet quillet-cli; do
      text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" \
             2>"$root/warnings" | cat)
      [ ! -s "$root/warnings" ] || fail "man $page: $(cat "$root/warnings")"
      for heading in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
        grep -q "^$heading" <<<"$text" || fail "man $page has no $heading"
      done
    done
    # quillet-cli's page comes from its --help: every option is there. (The
    # source, not the formatted page, where a line may break at a hyphen.)
    clitext=$(gzip -dc "$root/usr/share/man/man1/quillet-cli.1.gz" | sed 's/\\-/-/g')
    for option in $("$cli" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
      grep -q -- "$option" <<<"$clitext" || fail "man quillet-cli does not name $option"
    done
    grep -q 'Exit status' <<<"$clitext" || fail "man quillet-cli says nothing of the exit status"

    completion=$root/usr/share/bash-completion/completions/quillet-cli
    here=$root/files
    mkdir -p "$here/site"
    touch "$here/a.list" "$here/b.html" "$here/c d.list"
    expect_completion "$here" "$completion" "--dry-run " quillet-cli --dr
    expect_completion "$here" "$completion" "a.list c d.list site " quillet-cli --list ''
    expect_completion "$here" "$completion" "a.list c d.list site " quillet-cli -n -l ''
    expect_completion "$here" "$completion" "json text " quillet-cli --report = ''
    expect_completion "$here" "$completion" "--eol=lf " quillet-cli --eol=l
    expect_completion "$here" "$completion" "a.list b.html c d.list site " quillet-cli -o ''
    expect_completion "$here" "$completion" "--report=json " quillet-cli --report=j
    expect_completion "$here" "$completion" "b.html " quillet-cli -r b
    # Every long option of --help completes from its own beginning.
    for option in $("$cli" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
      got=$(complete_words "$here" "$completion" quillet-cli "$option")
      grep -qx -- "$option=\\?" <<<"$got" || fail "the completion does not offer $option"
    done
    # zsh's completion names every long option too, and parses.
    zshcompletion=$root/usr/share/zsh/vendor-completions/_quillet-cli
    for option in $("$cli" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
      grep -q -- "$option" "$zshcompletion" || fail "the zsh completion does not offer $option"
    done
    if command -v zsh >/dev/null; then
      zsh -n "$zshcompletion" || fail "the zsh completion does not parse"
    fi
    ;;
  svg_icon)
    need rsvg-convert
    compare=$5
    icons=$source/packaging/icons
    rendered=$(mktemp -d)
    trap 'rm -rf "$rendered"' EXIT
    for size in 48 256; do
      rsvg-convert -w $size -h $size "$icons/quillet.svg" -o "$rendered/$size.png"
      # Measured here: 0.48 at 48, 0.10 at 256; a wrong colour or a moved edge
      # gives 4 or more.
      "$compare" "$rendered/$size.png" "$icons/quillet-$size.png" 1 ||
        fail "quillet.svg at $size x $size does not look like quillet-$size.png"
    done
    # The theme's 32 x 32 icon is the program's own.
    "$compare" "$icons/quillet-32.png" "$source/ui/resources/quillet.png" 0 ||
      fail "quillet-32.png is not ui/resources/quillet.png"
    ;;
  *)
    echo "check.sh: unknown check '$check'" >&2
    exit 2
    ;;
esac
echo "packaging $check: ok"
