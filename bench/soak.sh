#!/usr/bin/env bash
# The soak run: ORVA online under Xvfb against the modem simulator, with the trace viewer, the
# signalling viewer and a graph open and the recorder rotating its files, for MINUTES at
# BYTES_PER_SECOND. Once a minute it prints what the simulator sent, what the recordings hold
# (records from the target; "own" are the program's own records), what the viewers showed (sent
# minus their receivers' drops), what was lost (sent minus recorded, must stay 0), the program's
# resident memory and its CPU seconds per megabyte of stream, child processes included.
#   bench/soak.sh [MINUTES] [BYTES_PER_SECOND]          (30 and 600000)
# Environment: ORVA_BUILD, the build folder (build/default); SOAK_HOME, the run's home
# (build/soak-home, emptied first); SOAK_FILE_MB, the recorder's file size (100);
# SOAK_KEEP=1 keeps the recordings, receive dumps and sent list afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-30}
rate=${2:-600000}
build=${ORVA_BUILD:-build/default}
bin=$PWD/$build/bin
home=${SOAK_HOME:-$PWD/build/soak-home}
fileMb=${SOAK_FILE_MB:-100}
figures=$PWD/bench/soak_figures.py

for tool in ORVA modemsim; do
    if [ ! -x "$bin/$tool" ]; then
        echo "soak.sh: $bin/$tool is not built (cmake --build $build --target ORVA modemsim ...)" >&2
        exit 2
    fi
done

# One run per home: a second one would empty the first one's folder under it.
mkdir -p "$(dirname "$home")"
exec 9>"$home.lock"
if ! flock -n 9; then
    echo "soak.sh: another soak run uses $home" >&2
    exit 1
fi
rm -rf "$home"
mkdir -p "$home/config" "$home/DB" "$home/vantrace_data" "$home/xdg"
seconds=$((minutes * 60))
# The realistic stream when the simulator has it (39 bytes a message on average), else its graph
# messages (23 bytes each). A simulator that paces by bytes holds the stream to the rate and
# lists what it sent; without it the count is the rate's.
help=$("$bin/modemsim" --help 2>&1 || true)
if grep -q -- "--stream" <<<"$help"; then
    export SOAK_MESSAGE_BYTES=39
    msgRate=$(((rate + 38) / 39))
    simArgs=(--stream "$msgRate" --seconds "$seconds" --reports "$home/DB/reports.txt")
else
    export SOAK_MESSAGE_BYTES=23
    msgRate=$(((rate + 22) / 23))
    simArgs=(--graph "$msgRate" --seconds "$seconds" --reports "$home/DB/reports.txt")
fi
sentList=
if grep -q -- "--bytes-per-second" <<<"$help"; then
    sentList=$home/sent.txt
    simArgs+=(--bytes-per-second "$rate" --sent "$sentList")
fi

"$bin/modemsim" "${simArgs[@]}" --start-after-ms 6000 --linger-ms 0 \
    >"$home/modemsim.out" 2>"$home/modemsim.err" </dev/null 9>&- &
sim=$!
orva=
cleanup() {
    [ -n "$orva" ] && kill -TERM "$orva" 2>/dev/null || true
    kill "$sim" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT
port=
for _ in $(seq 100); do
    port=$(head -n 1 "$home/modemsim.out" 2>/dev/null || true)
    [ -n "$port" ] && break
    kill -0 "$sim" 2>/dev/null || break
    sleep 0.1
done
simStart=$(python3 -c "import time; print(time.time() + 6)")
if [ -z "$port" ]; then
    echo "soak.sh: modemsim did not start:" >&2
    cat "$home/modemsim.err" >&2
    exit 1
fi

cat >"$home/config/orva.xml" <<XML
<?xml version="1.0" encoding="utf-8"?>
<config>
<Common><IsOnline>1</IsOnline></Common>
<Communications><Device_0_Settings><Enabled>1</Enabled><COMPath>$port</COMPath><BaudRate>6000000</BaudRate></Device_0_Settings></Communications>
<Logger><LogPath>$home/vantrace_data</LogPath><MaxFilesizeInMB>$fileMb</MaxFilesizeInMB><MinFreeDiskSpace>1</MinFreeDiskSpace></Logger>
<Workspace><TabbedView Alignment="0"><Group0>
<Tab1 Name="Tracelens">false</Tab1>
<Tab2 Name="Layerscope">false</Tab2>
<Tab3 Name="Plotdeck"><Series>SCELL_RSRP</Series></Tab3>
</Group0></TabbedView><DockablePane>false</DockablePane></Workspace>
</config>
XML

start=$(date +%s.%N)
# The shell in between tells the program's own process id; exec keeps it.
ORVA_HOME=$home XDG_CONFIG_HOME=$home/xdg xvfb-run -a -s "-screen 0 1600x1000x24" \
    sh -c 'echo $$ >"$0/orva.pid"; exec "$1" --data-source=online' "$home" "$bin/ORVA" \
    >"$home/orva.out" 2>&1 9>&- &
runner=$!
for _ in $(seq 100); do
    [ -s "$home/orva.pid" ] && break
    sleep 0.1
done
orva=$(cat "$home/orva.pid")
echo "soak.sh: $minutes min at $rate B/s, modem simulator on $port, ORVA pid $orva, home $home"
echo "soak.sh: load $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

state=$home/figures.json
for minute in $(seq "$minutes"); do
    target=$(python3 -c "print($start + 60 * $minute)")
    while python3 -c "import sys,time; sys.exit(0 if time.time() < $target else 1)"; do
        if ! kill -0 "$orva" 2>/dev/null; then
            echo "soak.sh: ORVA ended early; its output:" >&2
            tail -n 20 "$home/orva.out" >&2
            exit 1
        fi
        sleep 1
    done
    python3 "$figures" "$state" "$home" "$orva" "$sentList" "$msgRate" "$simStart" "$start"
done

# The end: the simulator finishes its stream and says how much it sent, the last bytes settle,
# then ORVA closes as a user closes it.
for _ in $(seq 120); do
    kill -0 "$sim" 2>/dev/null || break
    sleep 1
done
kill "$sim" 2>/dev/null || true
wait "$sim" 2>/dev/null || true
sleep 5
python3 "$figures" "$state" "$home" "$orva" "$sentList" "$msgRate" "$simStart" "$start" \
    --final "$home/modemsim.out"
kill -TERM "$orva" 2>/dev/null || true
wait "$runner" 2>/dev/null || true
orva=
python3 "$figures" "$state" "$home" 0 "$sentList" "$msgRate" "$simStart" "$start" \
    --final "$home/modemsim.out"
echo "soak.sh: load $(cut -d' ' -f1-3 /proc/loadavg)"
# The recordings, the receive dumps and the sent list take about 3 GB per half hour.
if [ "${SOAK_KEEP:-0}" != 1 ]; then
    rm -rf "$home/vantrace_data" "$home/RecvDump"
    rm -f "$home/sent.txt"
fi
