#!/usr/bin/env bash
# Installs what is missing, builds both presets and runs the whole test suite on each.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || exit 1

jobs=$(nproc)
status=0
for preset in default asan; do
    echo "=== $preset: configure and build"
    if ! cmake --preset "$preset" >/dev/null; then status=1; continue; fi
    if ! cmake --build --preset "$preset" -j "$jobs"; then status=1; continue; fi
    echo "=== $preset: test"
    if ! ctest --preset "$preset" -j "$jobs"; then status=1; fi
done

if [ $status -ne 0 ]; then
    echo "test.sh: FAILED" >&2
else
    echo "test.sh: all presets passed"
fi
exit $status
