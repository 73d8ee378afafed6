#!/usr/bin/env python3
"""Chart of the benchmark: wall time against the line limit, and the
program's CPU share, with the targets drawn in. Usage: plot.py results.csv out.png"""
import csv
import sys
import textwrap

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

# Rows without targets of their own (older tables) are held to the general ones.
WALL_TARGET = 1.02
CPU_TARGET = 3.0
REFERENCE = "#969696"  # a row with no program in it (the machine's floor)


def target(row, key, default):
    text = row.get(key)
    if text is None:
        return default
    return float(text) if text != "" else None


FLOOR_MARK = ": the same requests, bare exchange loop (floor)"


def label(row):
    # A floor row stands right after its case; its name would repeat the case's.
    if row["name"].endswith(FLOOR_MARK):
        return "its floor"
    rate = row["baud"] + " bit/s" if row["baud"] != "0" else "unpaced"
    return textwrap.fill(row["name"], 14) + "\n" + rate


def main():
    rows = list(csv.DictReader(open(sys.argv[1], newline="")))
    names = [label(r) for r in rows]
    wall = [float(r["wall"]) for r in rows]
    limit = [float(r["limit"]) for r in rows]
    cpu = [100.0 * float(r["cpu"]) / float(r["wall"]) for r in rows]
    ratio = [w / l for w, l in zip(wall, limit)]
    wall_targets = [target(r, "wall_target", WALL_TARGET) for r in rows]
    cpu_targets = [None if t is None else 100.0 * t
                   for t in (target(r, "cpu_target", CPU_TARGET / 100.0) for r in rows)]
    x = range(len(rows))

    def colour(value, goal):
        if goal is None:
            return REFERENCE
        return "#31a354" if value <= goal else "#de2d26"

    def draw_targets(ax, goals, label):
        drawn = False
        for i, goal in zip(x, goals):
            if goal is None:
                continue
            ax.hlines(goal, i - 0.35, i + 0.35, colors="black", linestyles="--", linewidth=1,
                      label=None if drawn else label)
            drawn = True

    # One panel under another, each as wide as the rows need.
    fig, axes = plt.subplots(3, 1, figsize=(max(10, 1.15 * len(rows)), 16))
    ax = axes[0]
    ax.bar([i - 0.2 for i in x], limit, 0.4, label="line limit", color="#9ecae1")
    ax.bar([i + 0.2 for i in x], wall, 0.4, label="wall time", color="#3182bd")
    ax.set_ylabel("seconds")
    ax.set_title("Wall time and line limit")
    ax.legend()

    ax = axes[1]
    ax.bar(list(x), ratio, 0.5, color=[colour(v, t) for v, t in zip(ratio, wall_targets)])
    draw_targets(ax, wall_targets, "each row's target (grey: no program, no target)")
    top = max([t for t in wall_targets if t is not None] + ratio)
    ax.set_ylim(min(0.95, min(ratio) - 0.01), top + 0.03)
    ax.set_title("Wall time / line limit")
    for i, v in zip(x, ratio):
        ax.text(i, v, f"{v:.3f}", ha="center", va="bottom", fontsize=9)
    ax.legend()

    ax = axes[2]
    ax.bar(list(x), cpu, 0.5, color=[colour(v, t) for v, t in zip(cpu, cpu_targets)])
    draw_targets(ax, cpu_targets, "each row's target")
    ax.set_ylim(0, max([t * 1.15 for t in cpu_targets if t is not None] + [v * 1.2 for v in cpu]))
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
