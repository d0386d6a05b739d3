#!/usr/bin/env python3
"""Soak run: starts the built server on a free loopback port, lets the load
generator's bots join and leave (churn) for a fixed time, and compares the
server at the end with the server after the first full join: the tracked
allocations "dbg_dumpmem" lists, asked for over the external console, and
resident memory (VmRSS, sampled each minute). Exit code 0 when the dump at the
end holds nothing the baseline does not and RSS grew by at most --rss-slack
MiB after the first minute of warm-up.

  tools/soak.py [--build build] [--seconds 600] [--bots 16] [--churn 5]
                [--rss-slack 2]

Use a release build: a sanitizer build keeps freed memory in quarantine and
its RSS says nothing. Only loopback is used, every wait is bounded, and the
script stops everything it starts.
"""
import argparse
import collections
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

from server_proc import free_port, proc_status_mib, stop, wait_for_log

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
START_TIMEOUT = 20.0
JOIN_TIMEOUT = 30
DUMP_TIMEOUT = 10.0
SETTLE_SECONDS = 12.0  # a bot that vanished without a close times out after 10 s


class Econ:
    """A line client of the server's external console."""

    def __init__(self, port, password):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.buf = b""
        self.expect("Enter password:")
        self.send(password)
        self.expect("Authentication successful")

    def send(self, line):
        self.sock.sendall(line.encode() + b"\r\n")

    def expect(self, needle, timeout=5.0):
        deadline = time.monotonic() + timeout
        while needle.encode() not in self.buf:
            if time.monotonic() > deadline:
                raise RuntimeError(f"no '{needle}' from the external console")
            self.sock.settimeout(max(0.05, deadline - time.monotonic()))
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                continue
            if not data:
                raise RuntimeError("the external console closed")
            self.buf += data
        self.buf = b""

    def close(self):
        self.sock.close()


def take_dump(econ, dump_dir, proc):
    """Asks for a memory dump and returns its lines as a multiset."""
    before = set(glob.glob(os.path.join(dump_dir, "memory_*.txt")))
    econ.send("dbg_dumpmem")
    deadline = time.monotonic() + DUMP_TIMEOUT
    while time.monotonic() < deadline and proc.poll() is None:
        new = set(glob.glob(os.path.join(dump_dir, "memory_*.txt"))) - before
        if new:
            time.sleep(0.2)  # the file is written and closed in one go
            with open(new.pop()) as f:
                return collections.Counter(line.strip() for line in f if line.strip())
        time.sleep(0.05)
    raise RuntimeError("dbg_dumpmem wrote no dump")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(SOURCE_DIR, "build"))
    ap.add_argument("--seconds", type=int, default=600)
    ap.add_argument("--bots", type=int, default=16)
    ap.add_argument("--churn", type=int, default=5, help="seconds a bot stays in game before it leaves and rejoins")
    ap.add_argument("--rss-slack", type=float, default=2.0, help="MiB of RSS growth still taken as none")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)

    server_bin = os.path.join(args.build, "quorvan_server")
    bot_bin = os.path.join(args.build, "bot_client")
    map_file = os.path.join(SOURCE_DIR, "data", "maps", "dm1.map")
    for needed in (server_bin, bot_bin, map_file):
        if not os.path.exists(needed):
            print(f"missing {needed}", file=sys.stderr)
            return 2

    work = tempfile.mkdtemp(prefix="qv_soak_")
    server = bot = econ = None
    try:
        for sub in ("maps", "home", "dumps"):
            os.makedirs(os.path.join(work, sub))
        shutil.copy(map_file, os.path.join(work, "maps", "dm1.map"))
        with open(os.path.join(work, "storage.cfg"), "w") as f:
            f.write("add_path $CURRENTDIR\n")
        port = free_port(socket.SOCK_DGRAM)
        ec_port = free_port(socket.SOCK_STREAM)
        password = secrets.token_hex(12)  # ec_password holds 31 characters
        log_path = os.path.join(work, "server.log")
        env = dict(os.environ, HOME=os.path.join(work, "home"))
        env.pop("XDG_DATA_HOME", None)
        cmd = [server_bin, f"sv_port {port}", "sv_bindaddr 127.0.0.1", "sv_register 0", "sv_map dm1",
               "sv_max_clients 64", "sv_max_clients_per_ip 64", "sv_inactivekick_time 0",
               f"sv_rcon_password {secrets.token_hex(16)}",
               "ec_bindaddr 127.0.0.1", f"ec_port {ec_port}", f"ec_password {password}"]
        with open(log_path, "w") as log:
            server = subprocess.Popen(cmd, cwd=work, env=env, stdout=log, stderr=subprocess.STDOUT)
        if not wait_for_log(log_path, "[server]: version ", server, START_TIMEOUT):
            raise RuntimeError("the server did not start")
        econ = Econ(ec_port, password)

        total = JOIN_TIMEOUT + args.seconds
        bot = subprocess.Popen([bot_bin, "-n", str(args.bots), "-t", str(total), "-j", str(JOIN_TIMEOUT),
                                "-r", str(args.churn), f"127.0.0.1:{port}"],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        progress = re.compile(r"in game (\d+)/(\d+)")
        base_dump = base_rss = None
        base_time = None
        samples = []
        deadline = time.monotonic() + total + 60
        for line in bot.stdout:
            if time.monotonic() > deadline:
                break
            m = progress.search(line)
            if not m:
                continue
            if base_dump is None and int(m.group(1)) == args.bots:
                base_dump = take_dump(econ, os.path.join(work, "dumps"), server)
                base_rss = proc_status_mib(server.pid, "VmRSS")
                base_time = time.monotonic()
                print(f"baseline after the first full join: RSS {base_rss:.1f} MiB, {sum(base_dump.values())} tracked blocks", flush=True)
            elif base_time is not None and int(time.monotonic() - base_time) // 60 > len(samples):
                samples.append(proc_status_mib(server.pid, "VmRSS"))
                print(f"[{len(samples)} min] RSS {samples[-1]:.1f} MiB; {line.strip()}", flush=True)
        bot.wait(timeout=30)
        bot = None
        if base_dump is None:
            raise RuntimeError("the bots never were all in game")
        time.sleep(SETTLE_SECONDS)
        if server.poll() is not None:
            raise RuntimeError("the server ended during the soak")
        end_rss = proc_status_mib(server.pid, "VmRSS")
        end_dump = take_dump(econ, os.path.join(work, "dumps"), server)
        extra = end_dump - base_dump
        print(f"end: RSS {end_rss:.1f} MiB (start {base_rss:.1f}, growth {end_rss - base_rss:+.1f}), "
              f"{sum(end_dump.values())} tracked blocks (baseline {sum(base_dump.values())})")
        for entry, count in sorted(extra.items()):
            print(f"  not in the baseline: {entry} x{count}")
        # The first minute warms up the allocator and the slots churn moves
        # bots into; growth is counted from there when the run is that long.
        warm_rss = samples[0] if samples else base_rss
        print(f"RSS after warm-up {warm_rss:.1f} MiB, growth since {end_rss - warm_rss:+.1f}")
        ok = not extra and end_rss - warm_rss <= args.rss_slack
        print("soak passed" if ok else "soak FAILED")
        return 0 if ok else 1
    except RuntimeError as error:
        print(f"soak error: {error}", file=sys.stderr)
        if os.path.exists(log_path):
            print(open(log_path, errors="replace").read()[-2000:], file=sys.stderr)
        return 1
    finally:
        if econ:
            econ.close()
        stop(bot)
        stop(server)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
