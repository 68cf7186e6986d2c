#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the tree: every part present, RUNPATH
# $ORIGIN alone and every dependency found inside it or on the system, the desktop entry and
# icon, and a moved copy that starts, keeping its home in its program folder (or, when that
# folder is read-only, in $XDG_DATA_HOME/ORVA).
# Usage: install_tree.sh <build folder>
set -u
build=${1:?build folder}
work=$(mktemp -d /tmp/orva-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

if ! cmake --install "$build" --prefix "$work/a" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    bad "cmake --install failed"
    exit 1
fi
prog=$work/a/lib/orva
for f in ORVA jetread libCores.so libCoresUi.so libCommunications.so libLogger.so libTracelens.so \
         libLayerscope.so libPlotdeck.so libCurvekit.so libSteerhub.so libSyncwell.so libMatchloom.so; do
    [ -f "$prog/$f" ] || bad "$f is not installed"
done
[ "$(readlink "$work/a/bin/orva")" = "../lib/orva/ORVA" ] || bad "bin/orva does not link to the program"
desktop=$work/a/share/applications/orva.desktop
grep -qx "Exec=$work/a/lib/orva/ORVA" "$desktop" 2>/dev/null || bad "desktop entry's Exec"
grep -qx "Icon=orva" "$desktop" 2>/dev/null || bad "desktop entry's Icon"
[ -s "$work/a/share/icons/hicolor/scalable/apps/orva.svg" ] || bad "icon"
for f in "$prog"/*; do
    [ -f "$f" ] || continue
    case $(basename "$f") in
    *test* | *Test* | bench_* | modemsim | loggen | reportsgen) bad "$(basename "$f") is installed" ;;
    esac
    runpath=$(readelf -d "$f" 2>/dev/null | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    [ "$runpath" = '$ORIGIN' ] || bad "$(basename "$f") has RUNPATH '$runpath'"
done

# Moved elsewhere, the tree still finds all of itself.
mv "$work/a" "$work/b"
prog=$work/b/lib/orva
for f in "$prog"/*; do
    [ -f "$f" ] || continue
    deps=$(ldd "$f" 2>&1)
    if echo "$deps" | grep -q 'not found'; then
        bad "$(basename "$f"): $(echo "$deps" | grep 'not found' | tr -s ' \t' ' ')"
    fi
    if echo "$deps" | grep -q "$build"; then
        bad "$(basename "$f") loads from the build folder"
    fi
done

start() { # start <program> <xdg data home>: the data-source dialog answered "cancel" ends it
    env -u ORVA_HOME QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$2" XDG_CONFIG_HOME="$work/cfg" \
        timeout 60 "$1" --data-source=cancel >>"$work/run.log" 2>&1
}
start "$work/b/bin/orva" "$work/data"
rc=$?
[ "$rc" = 0 ] || { cat "$work/run.log"; bad "the installed copy exited with $rc"; }
[ -f "$prog/config/orva.xml" ] || bad "no settings file in the writable program folder"
[ -d "$prog/Logs" ] || bad "no Logs folder in the writable program folder"
[ ! -e "$work/data/ORVA" ] || bad "a per-user home was made beside a writable program folder"

# Read-only: root may write anywhere, so the tree is mounted read-only where that is allowed.
rm -rf "$prog/config" "$prog/Logs" "$prog/temp" "$prog/DB"
if unshare -m true 2>/dev/null; then
    export -f start
    export work
    unshare -m bash -c "mount --bind '$work/b' '$work/b' && mount -o remount,bind,ro '$work/b' &&
                        start '$work/b/bin/orva' '$work/data'"
    rc=$?
    [ "$rc" = 0 ] || { cat "$work/run.log"; bad "the read-only copy exited with $rc"; }
    [ -f "$work/data/ORVA/config/orva.xml" ] || bad "no settings file in \$XDG_DATA_HOME/ORVA"
else
    echo "read-only program folder: not checked (no mount namespace here)"
fi

[ "$fail" = 0 ] && echo "install tree: good" || echo "install tree: faults above"
exit "$fail"
