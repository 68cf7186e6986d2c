#!/usr/bin/env bash
# Installs what is missing, builds the default preset and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

bin=build/default/bin
if [ -x "$bin/ORVA" ]; then
    exec "$bin/ORVA" "$@"
fi
echo "run.sh: the main program is not built yet; built in $bin:"
find "$bin" -maxdepth 1 -type f \( -perm -u+x -o -name '*.so' \) -printf '  %f\n' | sort
exit 0
