#!/usr/bin/env python3
"""Runs a command and prints the peak memory of it and all its descendants, sampled every
50 ms, on standard error: "peak_tree_pss_kb: K" (proportional set size: pages shared between
the processes, such as the browser engine's libraries, counted once) and "peak_tree_rss_kb: K"
(resident sizes summed, shared pages counted in every process), and "tree_cpu_seconds: S", the
user and system time of every process of the tree as /proc/PID/stat last showed it. With
PEAKTREE_CPU_ONLY set, memory is not read (it costs time of its own). Exits with the command's
status; standard input and output pass through."""
import os, subprocess, sys, time

def children():
    kids = {}
    for pid in os.listdir('/proc'):
        if not pid.isdigit():
            continue
        try:
            with open(f'/proc/{pid}/stat') as f:
                fields = f.read().rsplit(')', 1)[1].split()
            kids.setdefault(int(fields[1]), []).append(int(pid))
        except OSError:
            pass
    return kids

def memory_kb(pid):
    rss = pss = 0
    try:
        with open(f'/proc/{pid}/smaps_rollup') as f:
            for line in f:
                if line.startswith('Rss:'):
                    rss = int(line.split()[1])
                elif line.startswith('Pss:'):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss

TICKS = os.sysconf('SC_CLK_TCK')
cpu = {}  # seconds by pid, as last seen

def cpu_seconds(pid):
    try:
        with open(f'/proc/{pid}/stat') as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS
    except (OSError, IndexError, ValueError):
        return 0.0

def tree_memory(root, memory=True):
    kids, rss, pss, todo = children(), 0, 0, [root]
    while todo:
        pid = todo.pop()
        cpu[pid] = max(cpu.get(pid, 0.0), cpu_seconds(pid))
        if memory:
            r, p = memory_kb(pid)
            rss, pss = rss + r, pss + p
        todo.extend(kids.get(pid, []))
    return rss, pss

proc = subprocess.Popen(sys.argv[1:])
peak_rss = peak_pss = 0
memory = not os.environ.get('PEAKTREE_CPU_ONLY')
while proc.poll() is None:
    r, p = tree_memory(proc.pid, memory)
    peak_rss, peak_pss = max(peak_rss, r), max(peak_pss, p)
    time.sleep(0.05)
print(f'peak_tree_pss_kb: {peak_pss}', file=sys.stderr)
print(f'peak_tree_rss_kb: {peak_rss}', file=sys.stderr)
print(f'tree_cpu_seconds: {sum(cpu.values()):.2f}', file=sys.stderr)
sys.exit(proc.returncode)
