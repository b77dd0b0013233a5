#!/usr/bin/env python3
"""Prints ours/reference of the median real times for every pair of scripts/bench_pairs.txt.

Usage: bench_ratios.py PAIRS RESULTS_DIR
RESULTS_DIR holds one Google Benchmark JSON file per executable, named <executable>.json, from a
run with --benchmark_repetitions and --benchmark_report_aggregates_only. A run of ours named
"<ours><rest>" (rest empty or starting with '/') is paired with the reference run
"<reference><rest>", or with the reference's only run "<reference>" when that takes no arguments.
Pairs whose executable has no results (not built, filtered out) are skipped; a declared pair with
no run on either side is listed at the end, so a renamed benchmark shows.
"""
import json
import os
import sys


def load_pairs(path):
    pairs = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = [p.strip() for p in line.split("|")]
            if len(parts) != 3 or not all(parts):
                sys.exit(f"{path}:{n}: expected 'executable | ours | reference'")
            pairs.append(tuple(parts))
    return pairs


def medians(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if not text.strip():
        return {}  # a filter that matched nothing in this executable leaves its file empty
    data = json.loads(text)
    out = {}
    for b in data.get("benchmarks", []):
        if b.get("aggregate_name") == "median" or (
                b.get("run_type") == "iteration" and b.get("run_name", b["name"]) not in out):
            out[b.get("run_name", b["name"])] = (float(b["real_time"]), b.get("time_unit", "ns"))
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    pairs = load_pairs(sys.argv[1])
    cache = {}
    unmatched = []
    rows = []
    for exe, ours, ref in pairs:
        path = os.path.join(sys.argv[2], exe + ".json")
        if not os.path.exists(path):
            continue
        if exe not in cache:
            cache[exe] = medians(path)
        runs = cache[exe]
        found = False
        for name, (t, unit) in runs.items():
            if name != ours and not name.startswith(ours + "/"):
                continue
            rest = name[len(ours):]
            other = runs.get(ref + rest) or runs.get(ref)
            if other is None:
                continue
            found = True
            ratio = t / other[0] if other[0] > 0 else float("inf")
            rows.append((exe, name, ref + rest if (ref + rest) in runs else ref, ratio))
        if not found:
            unmatched.append(f"{exe} | {ours} | {ref}")
    width = max((len(r[1]) for r in rows), default=10)
    print(f"{'ours/ref':>9}  {'ours':<{width}}  reference")
    for exe, name, refname, ratio in rows:
        print(f"{ratio:9.2f}  {name:<{width}}  {refname}")
    if unmatched:
        print("\npairs with no runs on both sides (renamed, filtered out or not run):")
        for u in unmatched:
            print("  " + u)


if __name__ == "__main__":
    main()
