#!/usr/bin/env python3
"""Performance report: starts the built server on the block map on a free
loopback port, drives it with the load generator (idle, 16, 32 and 64 bots,
each at the default input rate and at one input per tick) for a fixed time,
and prints the server's CPU share of one core, its peak RSS, the bytes per
client per second both ways, the snapshot CRC failures and the server CPU per
snapshot sent against one loopback sendto of a datagram of the same size
(tools/sendto_cost, timed beside the server in the same run) as a table with
the targets each row must meet, followed by the Google Benchmark results.

  tools/perf_report.py [--build build] [--bench-build build-bench]
                       [--seconds 20] [--bots 0,16,32,64] [--rates 25,50]
                       [--server-cpus 6-7] [--bot-cpus 8-9]

Use a release build (the README's first command); numbers of a sanitizer
build say little. Benchmarks come from a build configured with
-DQV_BENCHMARKS=ON. Only loopback is used, every wait is bounded, and the
script stops everything it starts.
"""
import argparse
import glob
import os
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from server_proc import cpu_seconds, free_port, proc_status_mib, stop, wait_for_log

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_RATE = 25  # the load generator's default inputs per second per bot
# (bots, inputs per second): max CPU % of one core; rows without one only report
CPU_TARGETS = {(0, DEFAULT_RATE): 0.3, (16, DEFAULT_RATE): 1.4, (64, DEFAULT_RATE): 4.2, (64, 50): 4.6}
RSS_TARGET = 32.0  # MiB, every row
# (bots, inputs per second): max server CPU per snapshot sent, in sendto costs
SNAP_TARGETS = {(64, DEFAULT_RATE): 3.5}
START_TIMEOUT = 20.0
JOIN_TIMEOUT = 30


def pinned(cpus, args):
    return (["taskset", "-c", cpus] if cpus else []) + args


def sendto_cost(build, cpus, size, rate):
    """Median CPU microseconds of one paced loopback sendto of `size` bytes."""
    out = subprocess.run(pinned(cpus, [os.path.join(build, "sendto_cost"), "-s", str(size), "-r", str(rate),
                                       "-n", str(max(500, min(3000, rate * 2)))]),
                         capture_output=True, text=True, timeout=60)
    m = re.search(r"median_us=([0-9.]+)", out.stdout)
    return float(m.group(1)) if m else float("nan")


def run_load(build, map_file, bots, rate, seconds, server_cpus, bot_cpus):
    """One server, one load run; returns the measured row."""
    work = tempfile.mkdtemp(prefix="qv_perf_")
    server = None
    bot = None
    try:
        os.makedirs(os.path.join(work, "maps"))
        os.makedirs(os.path.join(work, "home"))
        shutil.copy(map_file, os.path.join(work, "maps", "blockhill.map"))
        with open(os.path.join(work, "storage.cfg"), "w") as f:
            f.write("add_path $CURRENTDIR\n")
        port = free_port()
        log_path = os.path.join(work, "server.log")
        env = dict(os.environ, HOME=os.path.join(work, "home"))
        env.pop("XDG_DATA_HOME", None)
        args = [os.path.join(build, "quorvan_server"),
                f"sv_port {port}", "sv_bindaddr 127.0.0.1", "sv_register 0",
                "sv_map blockhill", "sv_max_clients 64", "sv_max_clients_per_ip 64",
                # the console is not used; a random password keeps it closed
                f"sv_rcon_password {secrets.token_hex(16)}"]
        with open(log_path, "w") as log:
            server = subprocess.Popen(pinned(server_cpus, args), cwd=work, env=env, stdout=log, stderr=subprocess.STDOUT)
        if not wait_for_log(log_path, "[server]: version ", server, START_TIMEOUT):
            raise RuntimeError(f"the server did not start; see its log:\n{open(log_path, errors='replace').read()[-2000:]}")

        if bots == 0:
            return idle_row(build, server, seconds, server_cpus)

        # room for the sendto measurement after the measured seconds
        total = JOIN_TIMEOUT + seconds + 10
        bot = subprocess.Popen(pinned(bot_cpus, [os.path.join(build, "bot_client"), "-n", str(bots), "-t", str(total),
                                                 "-j", str(JOIN_TIMEOUT), "-i", str(rate), f"127.0.0.1:{port}"]),
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        progress = re.compile(r"in game (\d+)/(\d+)")
        t0 = cpu0 = None
        t1 = cpu1 = None
        snaps0 = snaps1 = 0
        size = 0
        send_us = float("nan")
        lines_after = 0
        summary = None
        deadline = time.monotonic() + total + 30
        for line in bot.stdout:
            if time.monotonic() > deadline:
                break
            if line.startswith("summary "):
                summary = line
                continue
            m = progress.search(line)
            if not m or t1 is not None:
                continue
            if t0 is None:
                if int(m.group(1)) == bots:
                    t0, cpu0 = time.monotonic(), cpu_seconds(server.pid)
                    snaps0 = snapshots_so_far(line)
            else:
                lines_after += 1
                if lines_after >= seconds:
                    t1, cpu1 = time.monotonic(), cpu_seconds(server.pid)
                    rss = proc_status_mib(server.pid, "VmHWM")
                    snaps1 = snapshots_so_far(line)
                    bytes_in = bytes_in_per_client(line)
                    # the yardstick, on the server's cores while it carries the load
                    snap_rate = max(1, int((snaps1 - snaps0) / max(t1 - t0, 1e-3)))
                    size = int(bytes_in * bots / snap_rate) if snap_rate else 0
                    send_us = sendto_cost(build, server_cpus, max(1, min(1400, size)), snap_rate) if size else float("nan")
        bot.wait(timeout=30)
        if t0 is None or t1 is None:
            rss = proc_status_mib(server.pid, "VmHWM") if server.poll() is None else float("nan")
            t1 = t1 or time.monotonic()
            t0 = t0 or t1
            cpu0 = cpu0 or 0.0
            cpu1 = cpu1 or cpu0
        fields = dict(kv.split("=", 1) for kv in (summary or "").split()[1:])
        cpu = 100.0 * (cpu1 - cpu0) / (t1 - t0) if t1 > t0 else float("nan")
        snaps = snaps1 - snaps0
        snap_us = 1e6 * (cpu1 - cpu0) / snaps if snaps > 0 else float("nan")
        return {
            "bots": bots,
            "rate": rate,
            "snap_us": snap_us,
            "size": size,
            "send_us": send_us,
            "ingame": int(fields.get("ingame", 0)),
            "cpu": cpu,
            "rss": rss,
            "down": float(fields.get("in_bytes_per_client_s", "nan")),
            "up": float(fields.get("out_bytes_per_client_s", "nan")),
            "crc": int(fields.get("crc_failures", -1)),
            "delta": int(fields.get("delta_errors", -1)),
            "latency": int(fields.get("latency_avg_ms", -1)),
            "seconds": t1 - t0,
        }
    finally:
        if bot is not None:
            stop(bot)
        if server is not None:
            stop(server)
        shutil.rmtree(work, ignore_errors=True)


def snapshots_so_far(line):
    m = re.search(r"snapshots (\d+)", line)
    return int(m.group(1)) if m else 0


def bytes_in_per_client(line):
    m = re.search(r"per client in (\d+) B/s", line)
    return int(m.group(1)) if m else 0


def idle_row(build, server, seconds, server_cpus):
    """The server with nobody connected: only its own wake-ups cost."""
    time.sleep(1.0)
    t0, cpu0 = time.monotonic(), cpu_seconds(server.pid)
    time.sleep(seconds)
    t1, cpu1 = time.monotonic(), cpu_seconds(server.pid)
    return {"bots": 0, "rate": DEFAULT_RATE, "ingame": 0, "cpu": 100.0 * (cpu1 - cpu0) / (t1 - t0),
            "rss": proc_status_mib(server.pid, "VmHWM"), "down": 0.0, "up": 0.0, "crc": 0, "delta": 0,
            "latency": -1, "seconds": t1 - t0, "snap_us": float("nan"), "size": 0, "send_us": float("nan")}


def snap_ratio(row):
    if row["send_us"] != row["send_us"] or row["send_us"] <= 0 or row["snap_us"] != row["snap_us"]:
        return float("nan")
    return row["snap_us"] / row["send_us"]


def checks(row):
    """(what, measured, limit) for every target of the row."""
    key = (row["bots"], row["rate"])
    out = [("RSS", row["rss"], RSS_TARGET)]
    if key in CPU_TARGETS:
        out.append(("CPU", row["cpu"], CPU_TARGETS[key]))
    if key in SNAP_TARGETS:
        out.append(("snap/sendto", snap_ratio(row), SNAP_TARGETS[key]))
    return out


def verdict(row):
    ok = row["crc"] == 0 and row["ingame"] == row["bots"]
    # a NaN measurement fails its target
    ok = ok and all(measured <= limit for _, measured, limit in checks(row))
    return "yes" if ok else "NO"


def target_text(row):
    key = (row["bots"], row["rate"])
    parts = []
    if key in CPU_TARGETS:
        parts.append(f"CPU<={CPU_TARGETS[key]}")
    if key in SNAP_TARGETS:
        parts.append(f"snap<={SNAP_TARGETS[key]}x")
    parts.append(f"RSS<={RSS_TARGET:.0f}")
    return " ".join(parts)


def print_table(rows):
    head = ("bots", "inputs/s", "in game", "server CPU % of a core", "peak RSS MiB", "server->client B/s/client",
            "client->server B/s/client", "CRC failures", "delta errors", "latency ms",
            "CPU us/snapshot", "datagram B", "sendto us", "snapshot/sendto", "target", "meets target")
    table = [head]
    for r in rows:
        idle = r["bots"] == 0
        table.append(("idle" if idle else str(r["bots"]), "-" if idle else str(r["rate"]),
                      f"{r['ingame']}/{r['bots']}", f"{r['cpu']:.2f}", f"{r['rss']:.1f}",
                      f"{r['down']:.0f}", f"{r['up']:.0f}", str(r["crc"]), str(r["delta"]), str(r["latency"]),
                      "-" if idle else f"{r['snap_us']:.1f}", "-" if idle else str(r["size"]),
                      "-" if idle else f"{r['send_us']:.2f}", "-" if idle else f"{snap_ratio(r):.2f}",
                      target_text(r), verdict(r)))
    widths = [max(len(row[i]) for row in table) for i in range(len(head))]
    for i, row in enumerate(table):
        print("  ".join(cell.rjust(widths[c]) for c, cell in enumerate(row)))
        if i == 0:
            print("  ".join("-" * w for w in widths))
    print("targets: idle at most 0.3% of a core; 16 bots at most 1.4%; 64 bots at most 4.2% (4.6% sending an input"
          " every tick) and at most 3.5 sendto costs of CPU per snapshot; peak RSS at most 32 MiB; every bot in game;"
          " no CRC failures")


def run_benchmarks(bench_build, min_time):
    programs = sorted(p for p in glob.glob(os.path.join(bench_build, "bench", "*_bench")) if os.access(p, os.X_OK))
    if not programs:
        print(f"no benchmark programs in {bench_build}/bench; build them with\n"
              f"  cmake -S . -B {bench_build} -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BENCHMARKS=ON -DQV_TESTS=OFF"
              f" && cmake --build {bench_build}")
        return
    for program in programs:
        print(f"\n== {os.path.basename(program)}")
        sys.stdout.flush()
        subprocess.run([program, f"--benchmark_min_time={min_time}"], timeout=600, check=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build"), help="build with quorvan_server and bot_client")
    parser.add_argument("--bench-build", default=os.path.join(SOURCE_DIR, "build-bench"), help="build configured with -DQV_BENCHMARKS=ON")
    parser.add_argument("--seconds", type=int, default=20, help="measured seconds per run, after every bot is in game")
    parser.add_argument("--bots", default="0,16,32,64", help="comma-separated bot counts, each 0 (idle) to 64")
    parser.add_argument("--rates", default="25,50", help="comma-separated inputs per second per bot, each 1 to 50")
    parser.add_argument("--server-cpus", default="", help="taskset CPU list for the server and the sendto yardstick")
    parser.add_argument("--bot-cpus", default="", help="taskset CPU list for the load generator")
    parser.add_argument("--bench-min-time", default="0.2", help="--benchmark_min_time of each benchmark")
    parser.add_argument("--no-bench", action="store_true", help="leave the benchmarks out")
    args = parser.parse_args()

    try:
        counts = [int(n) for n in args.bots.split(",")]
        rates = [int(n) for n in args.rates.split(",")]
    except ValueError:
        parser.error("--bots and --rates take numbers like 16,64")
    if any(n < 0 or n > 64 for n in counts) or any(r < 1 or r > 50 for r in rates) or not 1 <= args.seconds <= 3600:
        parser.error("bots go from 0 to 64, rates from 1 to 50 and seconds from 1 to 3600")
    build = os.path.abspath(args.build)
    map_file = os.path.join(build, "data", "maps", "blockhill.map")
    for needed in (os.path.join(build, "quorvan_server"), os.path.join(build, "bot_client"),
                   os.path.join(build, "sendto_cost"), map_file):
        if not os.path.exists(needed):
            sys.exit(f"{needed} is missing: build first (see README.md)")

    print(f"load: {args.seconds} s per run on blockhill, server and bots on 127.0.0.1, build {build}")
    rows = []
    for bots in counts:
        # an idle server has no input rate
        for rate in ([DEFAULT_RATE] if bots == 0 else rates):
            rows.append(run_load(build, map_file, bots, rate, args.seconds, args.server_cpus, args.bot_cpus))
    print()
    print_table(rows)
    if not args.no_bench:
        run_benchmarks(os.path.abspath(args.bench_build), args.bench_min_time)
    return 0 if all(verdict(r) == "yes" for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
