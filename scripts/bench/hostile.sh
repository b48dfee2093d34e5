#!/usr/bin/env bash
# Hostile messages, one at a time, each followed by an ordinary one: vostrelle-export's time and
# peak memory (the whole process tree, PSS) per bomb, and whether the message after it was
# still exported. Targets: every bomb within 10 s and 1 GB, the next message written.
#   bash scripts/bench/hostile.sh
# Environment: BENCH_ONLY (a pattern: only the bombs whose names match it).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
. "$here/scripts/bench/common.sh"
bench_setup hostile-bench

names=($(python3 "$here/scripts/bench/genbombs.py" "$work/bombs" | grep -E "${BENCH_ONLY:-.}"))
accounts=()
# The mail server takes user names in lower case.
for name in "${names[@]}"; do accounts+=("${name,,}@tarvel.com:secret:$work/bombs/$name"); done
bash "$here/scripts/mailserver.sh" start "$work/server" "$port" "${accounts[@]}" >&2

for name in "${names[@]}"; do
  t="$(now)"
  status=0
  VOSTRELLE_PASSWORD=secret timeout 600 python3 "$here/scripts/bench/peaktree.py" "$export_program" --quiet \
    --user "${name,,}@tarvel.com" --out "$work/out/$name" --host 127.0.0.1 --port "$port" \
    --ca-file "$work/server/ca.pem" 2>"$work/$name.err" >/dev/null || status=$?
  seconds="$(since "$t")"
  mb=$(( $(sed -n 's/^peak_tree_pss_kb: //p' "$work/$name.err" | tail -1 || echo 0) / 1024 ))
  after=no
  for pdf in "$work/out/$name"/*.pdf; do
    pdftotext "$pdf" - 2>/dev/null | grep -q "arrived whole" && after=yes
  done
  pdfs=$(find "$work/out/$name" -name '*.pdf' 2>/dev/null | wc -l)
  echo "$name: $seconds s, $mb MB, exit $status, PDFs $pdfs, next message written: $after"
  [ "$status" = 0 ] || sed -n '1,3p' "$work/$name.err" | sed 's/^/    /'
  target "$name" "$seconds <= 10 and $mb <= 1024 and '$after' == 'yes'" "$seconds s, $mb MB, next: $after"
done
echo "targets met: $met of $total"
