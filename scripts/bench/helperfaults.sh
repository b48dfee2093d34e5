#!/usr/bin/env bash
# The render helper killed or stopped in the middle of a batch export: each run signals the
# helper once, when a given share of the PDFs is written, and counts what the run wrote and how
# it ended. Target: every run ends, with every PDF and exit 0, or exit 1 naming each message
# that failed twice.
#   bash scripts/bench/helperfaults.sh [N]     N messages (default 400)
# Environment: FAULT_AT (the shares of N at which to signal, default "0.1 0.5 0.9"),
# FAULT_SIGNALS (default "KILL STOP SEGV").
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
N="${1:-400}"
. "$here/scripts/bench/common.sh"
bench_setup helper-faults build

python3 "$here/scripts/bench/genmail.py" "$N" "$work/seed" >&2
bash "$here/scripts/mailserver.sh" start "$work/server" "$port" "faults@tarvel.com:secret:$work/seed" >&2

# The helper of the export running as $1, once it has one.
helper_of() { pgrep -P "$1" -f vostrelle-render | head -1 || true; }

for sig in ${FAULT_SIGNALS:-KILL STOP SEGV}; do
  for share in ${FAULT_AT:-0.1 0.5 0.9}; do
    out="$work/out-$sig-$share"
    mkdir -p "$out"
    at=$(python3 -c "print(max(1, int($N * $share)))")
    t="$(now)"
    VOSTRELLE_PASSWORD=secret "$export_program" --user faults@tarvel.com --out "$out" \
      --host 127.0.0.1 --port "$port" --ca-file "$work/server/ca.pem" 2>"$out.err" >/dev/null &
    pid=$!
    signalled=no
    # A run that does not end is the fault looked for: it is ended after 15 minutes.
    while kill -0 "$pid" 2>/dev/null; do
      if python3 -c "import sys; sys.exit(0 if float('$(since "$t")') > 900 else 1)"; then
        kill "$pid"; echo "SIG$sig at $share: the run did not end within 900 s" >&2
      fi
      if [ "$signalled" = no ] && [ "$(find "$out" -maxdepth 1 -name '*.pdf' | wc -l)" -ge "$at" ]; then
        helper="$(helper_of "$pid")"
        [ -n "$helper" ] && kill -"$sig" "$helper" && signalled="at $(find "$out" -maxdepth 1 -name '*.pdf' | wc -l)"
      fi
      sleep 0.05
    done
    status=0; wait "$pid" || status=$?
    seconds="$(since "$t")"
    pdfs=$(find "$out" -maxdepth 1 -name '*.pdf' | wc -l)
    failed="$(grep -c 'failed again' "$out.err" || true)"
    echo "SIG$sig at $share of $N (signalled: $signalled): $seconds s, exit $status, PDFs $pdfs, failed twice: $failed"
    target "SIG$sig-$share" "'$signalled' != 'no' and (($status == 0 and $pdfs == $N) or ($status == 1 and $pdfs + $failed == $N))" \
      "exit $status, $pdfs of $N"
    rm -rf "$out"
  done
done
echo "targets met: $met of $total"
