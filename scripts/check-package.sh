#!/usr/bin/env bash
# Builds the Debian package from a build folder (default build/), unpacks it into a temporary
# root with dpkg -x and checks what it installed: the programs run, the man pages open and fit 80
# columns, the desktop entry is valid, every library the programs link comes from a declared
# dependency, the licence and changelog are there, and lintian (Debian's package checker) finds no
# error.
set -euo pipefail
# Every reader in a pipe reads to the end: a reader that stops early would make the writer fail
# with SIGPIPE, and pipefail would end the check without a word.
cd "$(dirname "$0")/.."
build=${1:-build}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/out/*.deb)
echo "package: $(basename "$deb")"
root=$scratch/root
dpkg-deb -x "$deb" "$root"
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
depends_names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')

fail() { echo "check-package: $*" >&2; exit 1; }

for program in qmx qmxtool; do
  version=$("$root/usr/bin/$program" --version) || fail "$program --version failed"
  [[ $version == "$program "* ]] || fail "$program --version said: $version"
  echo "$version"
  page=$root/usr/share/man/man1/$program.1.gz
  [ -f "$page" ] || fail "no compressed man page $page"
  man -l -P cat "$page" 2>/dev/null | grep "^NAME" >/dev/null || fail "man -l cannot show $page"
  wide=$(MANWIDTH=80 man -l -P cat "$page" 2>/dev/null | awk 'length > 80' | wc -l)
  [ "$wide" -eq 0 ] || fail "$page has $wide lines wider than 80 columns"
  # Every library the program needs belongs to a package the .deb depends on.
  for library in $(objdump -p "$root/usr/bin/$program" | awk '/NEEDED/ {print $2}'); do
    path=$(ldconfig -p | awk -v l="$library" '$1 == l && /x86-64|64bit/ && !found {print $NF; found = 1}')
    [ -n "$path" ] || path=$(ldconfig -p | awk -v l="$library" '$1 == l && !found {print $NF; found = 1}')
    # dpkg knows a library by one of its names (merged /usr has two).
    owner=$( (dpkg -S "$path" || dpkg -S "$(readlink -f "$path")") 2>/dev/null | awk -F: 'NR == 1 {print $1}')
    [ -n "$owner" ] || fail "$program needs $library, which no package provides"
    grep -qxF -- "$owner" <<<"$depends_names" || fail "$program needs $library from $owner, not in Depends"
  done
done
# Every command that 'qmxtool help' lists has its section in the man page.
manual=$(MANWIDTH=80 man -l -P cat "$root/usr/share/man/man1/qmxtool.1.gz" 2>/dev/null)
commands=$("$root/usr/bin/qmxtool" help | awk '/^Commands:$/ {inside = 1; next} inside && /^$/ {inside = 0} inside {print $1}')
[ -n "$commands" ] || fail "qmxtool help lists no commands"
for command in $commands; do
  grep -qxE " +$command" <<<"$manual" || fail "qmxtool(1) has no section for the command $command"
  grep -q "usage: qmxtool $command" <<<"$manual" || fail "qmxtool(1) lacks the usage of $command"
done
echo "qmxtool(1) explains: $(tr '\n' ' ' <<<"$commands")"
desktop-file-validate "$root/usr/share/applications/qmx.desktop"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/qmx.svg" ] || fail "no icon"
completion=$root/usr/share/bash-completion/completions/qmxtool
words=$(PATH="$root/usr/bin:$PATH" bash -c 'source "$1"; COMP_WORDS=(qmxtool render --m); COMP_CWORD=2
  _qmxtool; echo "${COMPREPLY[*]}"' - "$completion") || fail "the completion does not run"
[ "$words" = "--mode" ] || fail "completing 'qmxtool render --m' gave '$words'"
grep -qxF fonts-wqy-microhei <<<"$depends_names" || fail "the CJK font is not a dependency"
# A file name with a space is completed as one word.
mkdir "$scratch/names" && touch "$scratch/names/my run.000"
words=$(cd "$scratch/names" && PATH="$root/usr/bin:$PATH" bash -c 'source "$1"; COMP_WORDS=(qmxtool decode my)
  COMP_CWORD=2; _qmxtool; printf "%s|" "${COMPREPLY[@]}"' - "$completion") || fail "the completion does not run"
[ "$words" = "my run.000|" ] || fail "completing a file name with a space gave '$words'"

doc=$root/usr/share/doc/qmx
grep -q "^License: Expat" "$doc/copyright" || fail "no licence in $doc/copyright"
zcat "$doc/changelog.gz" | head -1 | grep -q "^qmx (" || fail "no changelog in $doc"
[ -f "$doc/user-guide.md" ] || fail "the user guide is not installed"
# Every page and picture that an installed page links to is installed beside it.
for page in "$doc"/*.md; do
  for target in $(grep -oE '\]\([^)#]+\)' "$page" | sed -E 's/^\]\(//; s/\)$//' | grep -vE '^[a-z]+:' || true); do
    [ -f "$doc/$target" ] || fail "$(basename "$page") links to $target, which is not installed"
  done
done
wide=$(dpkg-deb -f "$deb" Description | awk 'length >= 80' | wc -l)
[ "$wide" -eq 0 ] || fail "the description has $wide lines of 80 columns or more"

# lintian prints E: for errors; warnings are shown, not fatal.
lintian --allow-root "$deb" >"$scratch/lintian.log" 2>&1 || true
cat "$scratch/lintian.log"
! grep -q "^E: " "$scratch/lintian.log" || fail "lintian found errors"
echo "package checked"
