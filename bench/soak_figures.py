#!/usr/bin/env python3
"""The soak run's figures, read from what the run left on disk and in /proc.

    soak_figures.py STATE HOME PID SENT_LIST RATE SIM_START START [--final SIM_OUTPUT]

STATE is this helper's own JSON file (how far each recording and the sent list were read), so a
call once a minute reads only what is new. Without a sent list (SENT_LIST empty) the messages
sent are RATE a second since SIM_START, SOAK_MESSAGE_BYTES (23) bytes each, and the simulator's
last line gives the exact count of graph messages at the end. START is when the program started. Prints one table row; the first call
prints the heading too.
"""
import glob
import json
import os
import re
import struct
import subprocess
import sys
import time

HEAD = 28  # direction, device, PC time (8 words), length
TAIL = 21  # device mask, message number (2 words), protocol, target time stamp, flag
VIEWERS = ("Tracelens", "Layerscope", "Plotdeck")
CLOCK = os.sysconf("SC_CLK_TCK")


def load_state(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {"files": {}, "sent": {"offset": 0, "messages": 0, "bytes": 0}, "rows": 0}


def count_records(path, entry):
    """Counts the whole records after entry's offset; a live log (offset word 0) is read up to
    its last whole record, a closed one up to its header."""
    with open(path, "rb") as f:
        word = f.read(4)
        if len(word) < 4:
            return
        header_at = struct.unpack("<I", word)[0]
        f.seek(0, os.SEEK_END)
        size = f.tell()
        end = header_at if header_at else size
        pos = entry["offset"]
        if pos >= end:
            entry["closed"] = header_at != 0
            return
        f.seek(pos)
        data = f.read(end - pos)
    at = 0
    n = len(data)
    target = entry["target"]
    others = entry["others"]
    while at + HEAD + TAIL <= n:
        direction, device = struct.unpack_from("<ii", data, at)
        (length,) = struct.unpack_from("<i", data, at + 24)
        year = struct.unpack_from("<H", data, at + 8)[0]
        # A header appended while the offset word is still 0 is no record: stop before it.
        if length < 0 or length > (1 << 24) or device < 0 or device > 7 or not 1990 < year < 3000:
            break
        whole = HEAD + length + TAIL
        if at + whole > n:
            break
        if direction == 1:
            target += 1
        else:
            others += 1
        at += whole
    entry["offset"] = pos + at
    entry["target"] = target
    entry["others"] = others
    entry["closed"] = header_at != 0 and entry["offset"] >= header_at


def count_sent(path, sent, release):
    """Messages the library hands on (a payload field other than '-') and the bytes written to
    the line, from the simulator's sent list. With release, the part read is given back to the
    disk (a hole punched; the file keeps its size and the simulator writes on)."""
    try:
        f = open(path, "rb")
    except OSError:
        return False
    with f:
        f.seek(sent["offset"])
        while True:
            data = f.read(16 << 20)
            last = data.rfind(b"\n")
            if last < 0:
                break
            for line in data[: last + 1].splitlines():
                if not line or line.startswith(b"#"):
                    continue
                fields = line.split(b" ")
                if len(fields) < 6:
                    continue
                if fields[4] != b"-":
                    sent["messages"] += 1
                sent["bytes"] += len(fields[5]) // 2
            sent["offset"] += last + 1
            f.seek(sent["offset"])
    if release and sent["offset"] > 0:
        subprocess.run(["fallocate", "-p", "-o", "0", "-l", str(sent["offset"]), path],
                       check=False, stderr=subprocess.DEVNULL)
    return True


def tree_cpu(pid):
    """CPU seconds of the process, its living descendants and the children it has waited for."""
    children = {}
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                text = f.read()
        except OSError:
            continue
        fields = text[text.rfind(")") + 2 :].split()
        children.setdefault(int(fields[1]), []).append((int(stat.split("/")[2]), fields))
    total = 0.0
    own = None
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
        own = text[text.rfind(")") + 2 :].split()
    except OSError:
        return None
    # utime, stime, cutime, cstime are fields 14-17 (1-based); after the name they start at 11.
    total += sum(int(v) for v in own[11:15])
    todo = [pid]
    while todo:
        parent = todo.pop()
        for child, fields in children.get(parent, []):
            total += sum(int(v) for v in fields[11:15])
            todo.append(child)
    return total / CLOCK


def rss_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return None


def viewer_drops(home):
    """The highest drop count each viewer's receiver logged (the first hundred drops are each
    logged, then every 20,000th; the stop and exit lines give the exact total)."""
    drops = {name: 0 for name in VIEWERS}
    pattern = re.compile(
        rb"MsgRxr:(\w+), Drop\(Cnt(\d+)|IMRxer_(?:Stop|Exit): (\w+), dropped: (\d+)"
    )
    for log in glob.glob(os.path.join(home, "Logs", "*", "*.log")):
        try:
            with open(log, "rb") as f:
                data = f.read()
        except OSError:
            continue
        # The text appender writes UTF-8; an HTML appender's UTF-16LE page is read too.
        if b"\x00" in data[:200]:
            data = data.decode("utf-16le", "ignore").encode()
        for m in pattern.finditer(data):
            name = (m.group(1) or m.group(3)).decode()
            count = int(m.group(2) or m.group(4))
            if name in drops:
                drops[name] = max(drops[name], count)
    return drops


def main():
    args = sys.argv[1:]
    final_output = None
    if "--final" in args:
        i = args.index("--final")
        final_output = args[i + 1]
        del args[i : i + 2]
    state_path, home, pid, sent_list, rate, sim_start, start = args
    pid = int(pid)
    rate = float(rate)
    sim_start = float(sim_start)
    start = float(start)
    state = load_state(state_path)

    for path in sorted(glob.glob(os.path.join(home, "vantrace_data", "**", "*.vtq"), recursive=True)):
        entry = state["files"].setdefault(
            path, {"offset": 4, "target": 0, "others": 0, "closed": False}
        )
        if not entry["closed"]:
            try:
                count_records(path, entry)
            except OSError:
                pass
    recorded = sum(e["target"] for e in state["files"].values())
    own = sum(e["others"] for e in state["files"].values())

    elapsed = time.time() - start
    release = os.environ.get("SOAK_KEEP", "0") != "1"
    if sent_list and count_sent(sent_list, state["sent"], release):
        sent = state["sent"]["messages"]
        stream = state["sent"]["bytes"]
    else:
        sent = int(rate * max(time.time() - sim_start, 0.0))
        if final_output:
            try:
                with open(final_output) as f:
                    m = re.search(r"sent (\d+) graph messages", f.read())
                if m:
                    sent = int(m.group(1))
            except OSError:
                pass
        stream = float(os.environ.get("SOAK_MESSAGE_BYTES", "23")) * sent

    drops = viewer_drops(home)
    shown = None if sent is None else sent - max(drops.values())
    lost = None if sent is None else sent - recorded
    cpu = tree_cpu(pid)
    if cpu is None:
        cpu = state.get("cpu", 0.0)
    state["cpu"] = cpu
    rss = rss_mb(pid)
    mb = stream / 1e6
    per_mb = cpu / mb if mb > 0 else 0.0
    # The share of one core over the time since the last row: the start-up counts only once.
    now = time.time()
    last_time = state.get("time", start)
    core = 100.0 * (cpu - state.get("cpu_row", 0.0)) / (now - last_time) if now > last_time else 0.0
    state["time"] = now
    state["cpu_row"] = cpu
    if rss is not None:
        state.setdefault("rss_first", rss)
        state["rss_last"] = rss
        state["rss_max"] = max(rss, state.get("rss_max", rss))
        # The figure after five minutes, when the lists and queues have filled.
        if elapsed >= 300:
            state.setdefault("rss_5min", rss)
    load = open("/proc/loadavg").read().split()[0]

    def show(v):
        return "-" if v is None else str(v)

    if state["rows"] == 0:
        print(
            f"{'min':>5} {'sent':>10} {'recorded':>10} {'own':>6} {'shown':>10} {'lost':>6} "
            f"{'drops T/L/P':>14} {'rss MB':>7} {'stream MB':>9} {'cpu s':>7} {'s/MB':>6} "
            f"{'core %':>6} {'load':>5}"
        )
    state["rows"] += 1
    dropped = "/".join(str(drops[n]) for n in VIEWERS)
    label = ("closed" if pid == 0 else "end") if final_output else f"{elapsed / 60:.1f}"
    print(
        f"{label:>5} {show(sent):>10} {recorded:>10} {own:>6} {show(shown):>10} {show(lost):>6} "
        f"{dropped:>14} {('%.1f' % rss) if rss is not None else '-':>7} {mb:>9.1f} {cpu:>7.1f} "
        f"{per_mb:>6.3f} {core:>6.1f} {load:>5}",
        flush=True,
    )
    if final_output and pid == 0 and state.get("rss_first") is not None:
        whole = state.get("time", now) - start
        print(
            f"summary: {cpu:.1f} CPU s in {whole:.0f} s = {100.0 * cpu / whole:.1f}% of one core, "
            f"{per_mb:.3f} s/MB; resident {state['rss_first']:.1f} MB after the first minute, "
            f"{state.get('rss_5min', state['rss_first']):.1f} MB after five, "
            f"{state['rss_last']:.1f} MB at the end (highest {state.get('rss_max', state['rss_last']):.1f})",
            flush=True,
        )
    with open(state_path, "w") as f:
        json.dump(state, f)


if __name__ == "__main__":
    main()
