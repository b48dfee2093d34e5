#!/usr/bin/env python3
"""Runs a command and prints the peak resident memory of it and all its descendants
(summed, sampled every 50 ms) as "peak_tree_rss_kb: K" on standard error, then exits
with the command's status. Standard input and output pass through."""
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

def rss_kb(pid):
    try:
        with open(f'/proc/{pid}/status') as f:
            for line in f:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0

def tree_rss(root):
    kids, total, todo = children(), 0, [root]
    while todo:
        pid = todo.pop()
        total += rss_kb(pid)
        todo.extend(kids.get(pid, []))
    return total

proc = subprocess.Popen(sys.argv[1:])
peak = 0
while proc.poll() is None:
    peak = max(peak, tree_rss(proc.pid))
    time.sleep(0.05)
print(f'peak_tree_rss_kb: {peak}', file=sys.stderr)
sys.exit(proc.returncode)
