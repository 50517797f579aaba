#!/usr/bin/env python3
"""Summarises an editor benchmark report (quorl --benchmark SECONDS --image PHOTO).

Prints the median and 95th percentile of the frame cadence, the UI thread's
time per frame, the engine's prepare time and the delayed GPU time, and how
many frames were sampled. Usage: summary.py [bench-results/session.csv]
"""
import csv
import math
import sys

COLUMNS = ("frame", "cadence_ms", "ui_cpu_ms", "prepare_cpu_ms", "latest_delayed_gpu_ms",
           "texture_upload_count")


def percentile(values, p):
    """The nearest-rank percentile of `values` (p in 0..100)."""
    ordered = sorted(values)
    rank = max(1, math.ceil(p / 100.0 * len(ordered)))
    return ordered[rank - 1]


def main(path):
    with open(path, newline="", encoding="utf-8") as report:
        reader = csv.reader(report)
        header = next(reader, None)
        if tuple(header or ()) != COLUMNS:
            sys.exit(f"{path}: not a benchmark report (header {header})")
        rows = [row for row in reader if row]
    if not rows:
        sys.exit(f"{path}: no frames were sampled")
    series = {name: [] for name in COLUMNS[1:5]}
    for row in rows:
        if len(row) != len(COLUMNS):
            sys.exit(f"{path}: frame {row[0]} has {len(row)} fields")
        for index, name in enumerate(COLUMNS[1:5], start=1):
            if row[index]:  # the GPU time is empty until the first reading
                series[name].append(float(row[index]))
    print(f"{path}: {len(rows)} frames, {rows[-1][5]} texture uploads")
    for name, values in series.items():
        if values:
            print(f"  {name:<22} median {percentile(values, 50):9.3f}   "
                  f"p95 {percentile(values, 95):9.3f}   ({len(values)} frames)")
        else:
            print(f"  {name:<22} no readings")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "bench-results/session.csv")
