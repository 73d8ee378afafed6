#!/usr/bin/env python3
"""Chart of the benchmark: wall time against the line limit, and the
program's CPU share, with the targets drawn in. Usage: plot.py results.csv out.png"""
import csv
import sys
import textwrap

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

WALL_TARGET = 1.05
CPU_TARGET = 3.0


def main():
    rows = list(csv.DictReader(open(sys.argv[1], newline="")))
    names = [textwrap.fill(r["name"], 16) + "\n" + (r["baud"] + " bit/s" if r["baud"] != "0" else "unpaced")
             for r in rows]
    wall = [float(r["wall"]) for r in rows]
    limit = [float(r["limit"]) for r in rows]
    cpu = [100.0 * float(r["cpu"]) / float(r["wall"]) for r in rows]
    ratio = [w / l for w, l in zip(wall, limit)]
    x = range(len(rows))

    fig, axes = plt.subplots(1, 3, figsize=(16, 5.5))
    ax = axes[0]
    ax.bar([i - 0.2 for i in x], limit, 0.4, label="line limit", color="#9ecae1")
    ax.bar([i + 0.2 for i in x], wall, 0.4, label="wall time", color="#3182bd")
    ax.set_ylabel("seconds")
    ax.set_title("Wall time and line limit")
    ax.legend()

    ax = axes[1]
    ax.bar(list(x), ratio, 0.5, color=["#31a354" if v <= WALL_TARGET else "#de2d26" for v in ratio])
    ax.axhline(WALL_TARGET, color="black", linestyle="--", linewidth=1, label="target 1.05")
    ax.set_ylim(min(0.95, min(ratio) - 0.01), max(WALL_TARGET + 0.03, max(ratio) + 0.02))
    ax.set_title("Wall time / line limit")
    for i, v in zip(x, ratio):
        ax.text(i, v, f"{v:.3f}", ha="center", va="bottom", fontsize=9)
    ax.legend()

    ax = axes[2]
    ax.bar(list(x), cpu, 0.5, color=["#31a354" if v < CPU_TARGET else "#de2d26" for v in cpu])
    ax.axhline(CPU_TARGET, color="black", linestyle="--", linewidth=1, label="target 3 %")
    ax.set_ylim(0, max(CPU_TARGET * 1.3, max(cpu) * 1.2))
    ax.set_title("Program CPU / wall time, %")
    for i, v in zip(x, cpu):
        ax.text(i, v, f"{v:.2f}", ha="center", va="bottom", fontsize=9)
    ax.legend()

    for ax in axes:
        ax.set_xticks(list(x))
        ax.set_xticklabels(names, fontsize=8)
    fig.tight_layout()
    fig.savefig(sys.argv[2], dpi=100)


if __name__ == "__main__":
    main()
