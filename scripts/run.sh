#!/usr/bin/env bash
# Installs what is missing, builds the default preset and starts the program.
#   scripts/run.sh [--demo] [program options]
# --demo first starts the modem simulator on a pseudo-terminal and prepares build/demo-home, a
# fresh home whose settings name that terminal and whose workspace opens the trace viewer, the
# signalling viewer and a graph, so the program runs online against a live stream; the simulator
# ends with the program. The user's own ORVA_HOME is never touched by it.
set -euo pipefail
cd "$(dirname "$0")/.."

demo=0
if [ "${1:-}" = "--demo" ]; then
    demo=1
    shift
fi

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

bin=build/default/bin
if [ ! -x "$bin/ORVA" ]; then
    echo "run.sh: the main program is not built yet; built in $bin:"
    find "$bin" -maxdepth 1 -type f \( -perm -u+x -o -name '*.so' \) -printf '  %f\n' | sort
    exit 0
fi
if [ "$demo" = 0 ]; then
    exec "$bin/ORVA" "$@"
fi

# --- The demo -------------------------------------------------------------------------------
home=$PWD/build/demo-home
rm -rf "$home"
mkdir -p "$home/config" "$home/DB" "$home/vantrace_data" "$home/xdg"

# The live stream, 500 messages a second for a day: the modem's ready report, reports with every
# kind of argument, text lines, polling dumps, RRC and NAS signalling, IPv4 and IPv6 packet dumps,
# the signal-quality reports the graphs read, a marked note now and then, and the answer to the
# program's version query. The simulator writes the stream's database into the demo home first.
"$bin/modemsim" --stream 500 --seconds 86400 --reports "$home/DB/reports.txt" \
    --start-after-ms 4000 --linger-ms 0 >"$home/modemsim.out" 2>"$home/modemsim.err" </dev/null &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
port=
for _ in $(seq 100); do
    port=$(head -n 1 "$home/modemsim.out" 2>/dev/null || true)
    [ -n "$port" ] && break
    kill -0 "$sim" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "run.sh: modemsim did not start:" >&2
    cat "$home/modemsim.err" >&2
    exit 1
fi

cat >"$home/config/orva.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<config>
<Common><IsOnline>1</IsOnline></Common>
<Communications><Device_0_Settings><Enabled>1</Enabled><COMPath>$port</COMPath><BaudRate>6000000</BaudRate></Device_0_Settings></Communications>
<Logger><LogPath>$home/vantrace_data</LogPath></Logger>
<Workspace><TabbedView Alignment="0"><Group0>
<Tab1 Name="Tracelens">false</Tab1>
<Tab2 Name="Layerscope">false</Tab2>
<Tab3 Name="Plotdeck"><Series>SCELL_RSRP</Series></Tab3>
</Group0></TabbedView><DockablePane>false</DockablePane></Workspace>
</config>
XML

echo "run.sh: demo home $home, modem simulator on $port"
ORVA_HOME=$home XDG_CONFIG_HOME=$home/xdg "$bin/ORVA" --data-source=online "$@" &
orva=$!
# A signal to this script is a close of the program; the simulator goes when the program has.
trap 'kill -TERM "$orva" 2>/dev/null || true' TERM INT HUP
status=0
wait "$orva" || status=$?
while kill -0 "$orva" 2>/dev/null; do
    status=0
    wait "$orva" || status=$?
done
exit "$status"
