#!/usr/bin/env bash
# Fails when core code includes a Qt header or a core library links Qt.
# Usage: core_has_no_qt.sh <source root> <program folder>
set -u
src=${1:?source root}
bin=${2:-}
fail=0

qt_include='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](Qt[A-Za-z]*/|Q[A-Z][A-Za-z]*[>"]|Q[A-Z][A-Za-z]*\.h[>"]|qglobal\.h|qobject\.h)'

core_files=$(cd "$src" && {
    find Platform Cores Curvekit Steerhub Matchloom -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) 2>/dev/null \
        | grep -vE '^(Platform/ui|Cores/common)/'
    find . -path ./build -prune -o -type f \( -name '*Logic*' -o -name '*Engine*' \) \
        \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) -print 2>/dev/null | sed 's|^\./||'
} | sort -u)

for f in $core_files; do
    if hits=$(grep -nE "$qt_include" "$src/$f"); then
        echo "Qt header in core file $f:"
        echo "$hits"
        fail=1
    fi
done

if [ -n "$bin" ]; then
    for lib in libCores.so libCurvekit.so libSteerhub.so libMatchloom.so; do
        [ -f "$bin/$lib" ] || continue
        if ldd "$bin/$lib" | grep -E 'libQt[0-9]' ; then
            echo "$lib links Qt"
            fail=1
        fi
    done
    # The graph plug-in stands alone: no core library, and only its ten entry points.
    if [ -f "$bin/libCurvekit.so" ]; then
        if ldd "$bin/libCurvekit.so" | grep -E 'lib(Cores|CoresUi)\.so'; then
            echo "libCurvekit.so links the core"
            fail=1
        fi
        exports=$(nm -D --defined-only "$bin/libCurvekit.so" | awk '$2 ~ /^[TtWwDdBbRrVvi]$/ {print $3}' | sort | tr '\n' ' ')
        want="AnalizeMessage GetAllDSeriesName GetAllSerieName GetDSeriesConfig GetDescription GetInstance GetSerieConfig Init ResetPlugin Term "
        if [ "$exports" != "$want" ]; then
            echo "libCurvekit.so exports: $exports"
            fail=1
        fi
    fi
    # The regex library is opened by name: no core library, and only its two entry points.
    if [ -f "$bin/libMatchloom.so" ]; then
        if ldd "$bin/libMatchloom.so" | grep -E 'lib(Cores|CoresUi)\.so'; then
            echo "libMatchloom.so links the core"
            fail=1
        fi
        exports=$(nm -D --defined-only "$bin/libMatchloom.so" | awk '$2 ~ /^[TtWwDdBbRr]$/ {print $3}' | sort | tr '\n' ' ')
        if [ "$exports" != "RegexSearchA RegexSearchLimitHits " ]; then
            echo "libMatchloom.so exports: $exports"
            fail=1
        fi
    fi
fi

[ $fail -eq 0 ] && echo "core_has_no_qt: clean"
exit $fail
