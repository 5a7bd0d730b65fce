#!/usr/bin/python3
"""Runs benchmark pairs in alternating rounds on one core and prints the ratio
of each pair's times: its median and its spread (lowest to highest).

  bench/pairs.py BINARY [--rounds N] [--core C] [--min-time S] OURS:PEER ...

Each round is one run of the program measuring every pair's two sides one
after the other, the order of the sides swapped from round to round, so both
sides see the same machine state. The ratio is PEER time / OURS time: above 1
means ours is faster."""
import argparse, json, statistics, subprocess

ap = argparse.ArgumentParser()
ap.add_argument("binary")
ap.add_argument("pairs", nargs="+")
ap.add_argument("--rounds", type=int, default=9)
ap.add_argument("--core", default="3")
ap.add_argument("--min-time", default="0.2", help="empty: the benchmark's own")
a = ap.parse_args()
pairs = [p.split(":") for p in a.pairs]

def run(names):
    pattern = "^(" + "|".join(names) + ")(/min_time:.*|/iterations:.*)?$"
    args = ["taskset", "-c", a.core, a.binary, "--benchmark_filter=" + pattern, "--benchmark_format=json"]
    if a.min_time:
        args.append("--benchmark_min_time=" + a.min_time)
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    def key(name):
        return "/".join(p for p in name.split("/") if not p.startswith(("min_time:", "iterations:")))
    return {key(b["name"]): b["real_time"] for b in json.loads(out[out.index("{"):])["benchmarks"]}

ratios = {tuple(p): [] for p in pairs}
times = {tuple(p): ([], []) for p in pairs}
for r in range(a.rounds):
    for ours, peer in pairs:
        # One program run per side and round, in alternating order.
        order = [ours, peer] if r % 2 == 0 else [peer, ours]
        t = {}
        for name in order:
            t.update(run([name]))
        ratios[(ours, peer)].append(t[peer] / t[ours])
        times[(ours, peer)][0].append(t[ours])
        times[(ours, peer)][1].append(t[peer])
for (ours, peer), rs in ratios.items():
    to, tp = times[(ours, peer)]
    print(f"{ours} vs {peer}: ratio median {statistics.median(rs):.2f} (spread {min(rs):.2f}..{max(rs):.2f}), "
          f"times median {statistics.median(to):.4g} vs {statistics.median(tp):.4g}")
