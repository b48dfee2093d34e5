#!/usr/bin/env python3
"""Runs a command and prints the peak memory of it and all its descendants, sampled every
50 ms, on standard error: "peak_tree_pss_kb: K" (proportional set size: pages shared between
the processes, such as the browser engine's libraries, counted once) and "peak_tree_rss_kb: K"
(resident sizes summed, shared pages counted in every process). Exits with the command's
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

def tree_memory(root):
    kids, rss, pss, todo = children(), 0, 0, [root]
    while todo:
        pid = todo.pop()
        r, p = memory_kb(pid)
        rss, pss = rss + r, pss + p
        todo.extend(kids.get(pid, []))
    return rss, pss

proc = subprocess.Popen(sys.argv[1:])
peak_rss = peak_pss = 0
while proc.poll() is None:
    r, p = tree_memory(proc.pid)
    peak_rss, peak_pss = max(peak_rss, r), max(peak_pss, p)
    time.sleep(0.05)
print(f'peak_tree_pss_kb: {peak_pss}', file=sys.stderr)
print(f'peak_tree_rss_kb: {peak_rss}', file=sys.stderr)
sys.exit(proc.returncode)
