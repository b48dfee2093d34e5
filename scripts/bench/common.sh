# Helpers the benchmark scripts share; sourced, not run.
now() { date +%s.%N; }
since() { python3 -c 'import sys; print(f"{float(sys.argv[2]) - float(sys.argv[1]):.3f}")' "$1" "$(now)"; }
median() { python3 -c 'import statistics,sys; print(f"{statistics.median(map(float, sys.argv[1:])):.3f}")' "$@"; }
ratio() { python3 -c 'import sys; print(f"{float(sys.argv[1]) / float(sys.argv[2]):.2f}")' "$1" "$2"; }
field() { sed -n "s/^$1: //p"; } # the value of "NAME: value" lines on standard input
# Runs a command and sets cpu_seconds: the CPU time of it and all its descendants (the program's
# web engine processes), from /proc/PID/stat of each. Its standard error goes to the file named
# first.
cpu_of() { # file command...
  local err="$1" status=0; shift
  PEAKTREE_CPU_ONLY=1 python3 "$here/scripts/bench/peaktree.py" "$@" 2>"$err" || status=$?
  cpu_seconds="$(sed -n 's/^tree_cpu_seconds: //p' "$err")"
  return "$status"
}
# The share of both cores our own processes kept busy: CPU seconds over wall seconds.
own_share() { # cpu_seconds wall_seconds
  python3 -c 'import os,sys; print(f"{100 * float(sys.argv[1]) / (float(sys.argv[2]) * os.cpu_count()):.0f}")' "$1" "$2"
}
met=0; total=0
target() { # name, condition (python expression), shown value
  total=$((total + 1))
  if python3 -c "import sys; sys.exit(0 if ($2) else 1)"; then
    echo "target $1: met ($3)"; met=$((met + 1))
  else
    echo "target $1: missed ($3)"
  fi
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# The built programs, offscreen, and a work folder (open to the mail server's own users) that
# goes, with the mail server in it, when the script ends. Sets export_program, bench, work, port.
bench_setup() { # name [setup mode: bench, or build where nothing is compared]
  bash "$here/scripts/setup.sh" "${2:-bench}" >&2
  bench="$here/build/scripts/bench/vostrelle-bench"
  export_program="$here/build/src/vostrelle-export"
  export QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
  work="$(mktemp -d "/tmp/vostrelle-$1.XXXXXX")"
  chmod 755 "$work"
  port="$(free_port)"
  trap 'bash "$here/scripts/mailserver.sh" stop "$work/server" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
}
# The messages of a folder as one mbox file (mboxrd: a "From " at a line's start is quoted).
make_mbox() { # folder of .eml files, mbox file
  python3 - "$1" "$2" <<'PY'
import os, re, sys
with open(sys.argv[2], 'wb') as out:
    for name in sorted(os.listdir(sys.argv[1])):
        with open(os.path.join(sys.argv[1], name), 'rb') as f:
            body = re.sub(rb'(?m)^(>*From )', rb'>\1', f.read().replace(b'\r\n', b'\n'))
        out.write(b'From bench@example.org Mon Nov  2 10:00:00 2026\n' + body + b'\n')
PY
}
