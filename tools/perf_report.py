#!/usr/bin/env python3
"""Performance report: starts the built server on the block map on a free
loopback port, drives it with the load generator (16, then 64 bots by
default) for a fixed time, and prints the server's CPU share of one core, its
peak RSS, the bytes per client per second both ways and the snapshot CRC
failures as a table, followed by the Google Benchmark results.

  tools/perf_report.py [--build build] [--bench-build build-bench]
                       [--seconds 20] [--bots 16,64]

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
TARGETS = {16: (2.0, None), 64: (5.0, 64.0)}  # bots: (max CPU %, max RSS MiB)
START_TIMEOUT = 20.0
JOIN_TIMEOUT = 30


def run_load(build, map_file, bots, seconds):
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
            server = subprocess.Popen(args, cwd=work, env=env, stdout=log, stderr=subprocess.STDOUT)
        if not wait_for_log(log_path, "[server]: version ", server, START_TIMEOUT):
            raise RuntimeError(f"the server did not start; see its log:\n{open(log_path, errors='replace').read()[-2000:]}")

        total = JOIN_TIMEOUT + seconds + 2
        bot = subprocess.Popen([os.path.join(build, "bot_client"), "-n", str(bots), "-t", str(total),
                                "-j", str(JOIN_TIMEOUT), f"127.0.0.1:{port}"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        progress = re.compile(r"in game (\d+)/(\d+)")
        t0 = cpu0 = None
        t1 = cpu1 = None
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
            else:
                lines_after += 1
                if lines_after >= seconds:
                    t1, cpu1 = time.monotonic(), cpu_seconds(server.pid)
                    rss = proc_status_mib(server.pid, "VmHWM")
        bot.wait(timeout=30)
        if t0 is None or t1 is None:
            rss = proc_status_mib(server.pid, "VmHWM") if server.poll() is None else float("nan")
            t1 = t1 or time.monotonic()
            t0 = t0 or t1
            cpu0 = cpu0 or 0.0
            cpu1 = cpu1 or cpu0
        fields = dict(kv.split("=", 1) for kv in (summary or "").split()[1:])
        cpu = 100.0 * (cpu1 - cpu0) / (t1 - t0) if t1 > t0 else float("nan")
        return {
            "bots": bots,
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


def verdict(row):
    cpu_max, rss_max = TARGETS.get(row["bots"], (None, None))
    ok = row["crc"] == 0 and row["ingame"] == row["bots"]
    if cpu_max is not None:
        ok = ok and row["cpu"] <= cpu_max
    if rss_max is not None:
        ok = ok and row["rss"] <= rss_max
    return "yes" if ok else "NO"


def print_table(rows):
    head = ("bots", "in game", "server CPU % of a core", "peak RSS MiB", "server->client B/s/client",
            "client->server B/s/client", "CRC failures", "delta errors", "latency ms", "meets target")
    table = [head]
    for r in rows:
        table.append((str(r["bots"]), f"{r['ingame']}/{r['bots']}", f"{r['cpu']:.2f}", f"{r['rss']:.1f}",
                      f"{r['down']:.0f}", f"{r['up']:.0f}", str(r["crc"]), str(r["delta"]), str(r["latency"]),
                      verdict(r)))
    widths = [max(len(row[i]) for row in table) for i in range(len(head))]
    for i, row in enumerate(table):
        print("  ".join(cell.rjust(widths[c]) for c, cell in enumerate(row)))
        if i == 0:
            print("  ".join("-" * w for w in widths))
    print("targets: 16 bots at most 2% of a core; 64 bots at most 5% and 64 MiB; no CRC failures")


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
    parser.add_argument("--bots", default="16,64", help="comma-separated bot counts, each 1 to 64")
    parser.add_argument("--bench-min-time", default="0.2", help="--benchmark_min_time of each benchmark")
    parser.add_argument("--no-bench", action="store_true", help="leave the benchmarks out")
    args = parser.parse_args()

    try:
        counts = [int(n) for n in args.bots.split(",")]
    except ValueError:
        parser.error("--bots takes numbers like 16,64")
    if any(n < 1 or n > 64 for n in counts) or not 1 <= args.seconds <= 3600:
        parser.error("bots go from 1 to 64 and seconds from 1 to 3600")
    build = os.path.abspath(args.build)
    map_file = os.path.join(build, "data", "maps", "blockhill.map")
    for needed in (os.path.join(build, "quorvan_server"), os.path.join(build, "bot_client"), map_file):
        if not os.path.exists(needed):
            sys.exit(f"{needed} is missing: build first (see README.md)")

    print(f"load: {args.seconds} s per run on blockhill, server and bots on 127.0.0.1, build {build}")
    rows = []
    for bots in counts:
        rows.append(run_load(build, map_file, bots, args.seconds))
    print()
    print_table(rows)
    if not args.no_bench:
        run_benchmarks(os.path.abspath(args.bench_build), args.bench_min_time)
    return 0 if all(verdict(r) == "yes" for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
