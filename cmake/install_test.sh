#!/usr/bin/env bash
# The product registry holds the product's modules only; `cmake --install`
# into a temporary prefix gives a program that starts from there and loads
# its reader modules from there; the desktop file validates.
# Usage: install_test.sh BUILD_DIR
set -uo pipefail
build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is missing (Debian package desktop-file-utils)"

products=(OrlixPageImage OrlixPDFFile OrlixDjVuFile OrlixXPSFile OrlixTextFile OrlixComicFile OrlixImageFile)
# Build-tree registries: the test reader only in the tests' registry.
grep -q OrlixTestReader "$build/classes.reg" && fail "the test reader is registered in the product registry"
grep -q OrlixTestReader "$build/test-classes.reg" || fail "the test reader is missing from the tests' registry"
for m in "${products[@]}"; do
  grep -q "lib$m.so" "$build/classes.reg" || fail "$m is not in the product registry"
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; fail "cmake --install failed"; }
registry=$prefix/share/orlixexplorer/classes.reg
for f in bin/OrlixExplorerApp bin/orlix-regsvr lib/orlixexplorer/libOrlixCom.so share/orlixexplorer/classes.reg \
         share/applications/orlixexplorer.desktop share/icons/hicolor/scalable/apps/orlixexplorer.svg; do
  [ -f "$prefix/$f" ] || fail "$f was not installed"
done
for m in "${products[@]}"; do
  [ -f "$prefix/lib/orlixexplorer/lib$m.so" ] || fail "lib$m.so was not installed"
  grep -q "=$prefix/lib/orlixexplorer/lib$m.so" "$registry" || fail "$m is not registered at its installed path"
done
[ -e "$prefix/lib/orlixexplorer/libOrlixTestReader.so" ] && fail "the test reader was installed"
grep -q OrlixTestReader "$registry" && fail "the test reader is in the installed registry"
grep -q "$build" "$registry" && fail "the installed registry names the build tree"
desktop-file-validate "$prefix/share/applications/orlixexplorer.desktop" || fail "desktop-file-validate rejects the desktop file"
grep -q "^Exec=$prefix/bin/OrlixExplorerApp %F$" "$prefix/share/applications/orlixexplorer.desktop" || fail "Exec does not name the installed program"

# The installed program starts with a folder of one text document and loads
# the text reader from the prefix (the dynamic loader's own log says so).
mkdir -p "$tmp/home" "$tmp/config" "$tmp/run" "$tmp/docs" "$tmp/ld"
chmod 700 "$tmp/run"
printf 'Hello from a text document.\n' >"$tmp/docs/note.txt"
env -u ORLIX_CLASSES HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run" \
    QT_QPA_PLATFORM=offscreen LD_DEBUG=files LD_DEBUG_OUTPUT="$tmp/ld/log" \
    "$prefix/bin/OrlixExplorerApp" "$tmp/docs" >"$tmp/app.log" 2>&1 &
pid=$!
loaded=
for _ in $(seq 1 300); do
  if grep -qs "file=$prefix/lib/orlixexplorer/libOrlixTextFile.so" "$tmp"/ld/log*; then loaded=1; break; fi
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
kill -TERM $pid 2>/dev/null
wait $pid
status=$?
[ -n "$loaded" ] || { cat "$tmp/app.log"; fail "the installed program did not load its text reader from $prefix"; }
[ $status -eq 0 ] || { cat "$tmp/app.log"; fail "the installed program ended with status $status"; }
grep -qs "file=$build/lib/" "$tmp"/ld/log* && fail "the installed program loaded a module from the build tree"
echo "installed into $prefix, started and loaded its modules from there"
