#!/usr/bin/env python3
"""The thread curve of pflik-cli under a load this script makes itself.

For each count of busy cores (--busy, default 0, 4 and 8) it starts that many
helper processes that spin, waits for them to run, and times each workload at
each thread count (--threads, default 0, 1, 4, 8 and the usable cores), in
rounds that run every (workload, count) once, in an order that turns by one
each round, so that every count sees the same states of the machine; then it
stops the helpers. Then, with no helpers, it starts 2 and 4 (--procs)
processes at once, all with --threads 0 or all with the usable cores divided
among them, alternately, and times each batch: the throughput is the calls
per second of the batch.

Every figure is a median over the rounds, of the wall time and of the
processor time (user and system, all threads) of the whole CLI process, in
ms. The tables are printed as Markdown (bench/README.md, "Threads on a busy
machine"). Usage, from the build directory's parent:

    bench/load_curve.py --cli build/pflik-cli --gen build/pflik-bench-gen
    bench/load_curve.py --rounds 3 --busy 0,8 --workloads dsge
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

SPIN = "while True: pass"


def usable_cores():
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def start(cli, workload, threads):
    return subprocess.Popen([cli, "--sum", "--threads", str(threads), workload],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def finish(proc, began):
    """(wall ms, processor ms, printed sum) of a started process."""
    _, status, usage = os.wait4(proc.pid, 0)
    wall = (time.perf_counter() - began) * 1e3
    out = proc.stdout.read().decode().strip()
    proc.stdout.close()
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("pflik-cli failed: exit %d" % proc.returncode)
    return wall, (usage.ru_utime + usage.ru_stime) * 1e3, out


def run_once(cli, workload, threads):
    began = time.perf_counter()
    return finish(start(cli, workload, threads), began)


class Spinners:
    """`count` helper processes that spin until stopped."""

    def __init__(self, count):
        self.procs = [subprocess.Popen([sys.executable, "-c", SPIN]) for _ in range(count)]
        time.sleep(0.5 if count else 0)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()


def curve(cli, workloads, counts, rounds):
    """{(workload, threads): [(wall, cpu), ...]}; checks that every count
    prints the sum of one thread."""
    cases = [(w, t) for w in workloads for t in counts]
    times = {c: [] for c in cases}
    sums = {}
    for r in range(rounds):
        for i in range(len(cases)):
            w, t = cases[(i + r) % len(cases)]
            wall, cpu, out = run_once(cli, workloads[w], t)
            if sums.setdefault(w, out) != out:
                sys.exit("%s: %s threads printed %s, not %s" % (w, t, out, sums[w]))
            times[(w, t)].append((wall, cpu))
    return times


def batch(cli, workload, procs, threads):
    """Wall ms of `procs` processes started at once, until the last ends."""
    began = time.perf_counter()
    started = [start(cli, workload, threads) for _ in range(procs)]
    for p in started:
        finish(p, began)
    return (time.perf_counter() - began) * 1e3


def median(values):
    return statistics.median(values)


def print_curve(busy, times, workloads, counts):
    print("\n%d busy cores: median wall ms (processor ms / processor ms of 1 thread)\n" % busy)
    print("| workload | " + " | ".join("%d" % t if t else "0 (chosen)" for t in counts) +
          " | 0 / best fixed |")
    print("|---|" + "---:|" * (len(counts) + 1))
    for w in workloads:
        cpu1 = median([c for _, c in times[(w, 1)]]) if (w, 1) in times else None
        cells = []
        for t in counts:
            wall = median([x for x, _ in times[(w, t)]])
            cpu = median([c for _, c in times[(w, t)]])
            ratio = " (%.2f)" % (cpu / cpu1) if cpu1 else ""
            cells.append("%.0f%s" % (wall, ratio))
        fixed = [median([x for x, _ in times[(w, t)]]) for t in counts if t != 0]
        chosen = median([x for x, _ in times[(w, 0)]]) if (w, 0) in times else None
        best = "%.2f" % (chosen / min(fixed)) if chosen and fixed else ""
        print("| %s | %s | %s |" % (w, " | ".join(cells), best))


def main():
    cores = usable_cores()
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--cli", default="build/pflik-cli")
    ap.add_argument("--gen", default="build/pflik-bench-gen")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--busy", default="0,4,8")
    ap.add_argument("--threads", default="0,1,4,8,%d" % cores)
    ap.add_argument("--procs", default="2,4")
    ap.add_argument("--workloads", default="dsge,wide,small")
    a = ap.parse_args()
    counts = sorted({int(t) for t in a.threads.split(",")}, key=lambda t: (t != 0, t))
    names = a.workloads.split(",")
    with tempfile.TemporaryDirectory() as tmp:
        workloads = {}
        for w in names:
            path = os.path.join(tmp, w + ".txt")
            with open(path, "w") as f:
                subprocess.run([a.gen, w], stdout=f, check=True)
            workloads[w] = path
        print("%d usable cores, %d rounds, load average %s" %
              (cores, a.rounds, open("/proc/loadavg").read().split()[0]
               if os.path.exists("/proc/loadavg") else "?"))
        for busy in [int(b) for b in a.busy.split(",") if b != ""]:
            with Spinners(busy):
                times = curve(a.cli, workloads, counts, a.rounds)
            print_curve(busy, times, names, counts)
        procs = [int(p) for p in a.procs.split(",") if p != ""]
        if procs:
            print("\nProcesses calling at once: median wall ms of the batch, calls per second\n")
            print("| workload | processes | all threads 0 | each cores/processes threads |"
                  " 0 / fixed (throughput) |")
            print("|---|---:|---:|---:|---:|")
        for w in names:
            for p in procs:
                share = max(1, cores // p)
                chosen, fixed = [], []
                for r in range(a.rounds):
                    order = [(chosen, 0), (fixed, share)]
                    for into, t in (order if r % 2 == 0 else order[::-1]):
                        into.append(batch(a.cli, workloads[w], p, t))
                c, f = median(chosen), median(fixed)
                print("| %s | %d | %.0f (%.1f/s) | %.0f (%d threads, %.1f/s) | %.2f |" %
                      (w, p, c, p * 1e3 / c, f, share, p * 1e3 / f, f / c))


if __name__ == "__main__":
    main()
