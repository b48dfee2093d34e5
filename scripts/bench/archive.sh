#!/usr/bin/env bash
# Measures what archival PDFs cost: the export rate with them, the share of each export that
# making a PDF archival takes, and --verify over 10,000 PDFs.
#   bash scripts/bench/archive.sh [N]     N messages exported (default 500)
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
N="${1:-500}"
VERIFY="${BENCH_VERIFY:-10000}"

. "$here/scripts/bench/common.sh"
bench_setup archive-bench
calc() { python3 -c "print(f'{$1:.$2f}')"; }

python3 "$here/scripts/bench/genmail.py" "$N" "$work/seed"
bash "$here/scripts/mailserver.sh" start "$work/server" "$port" "bench@tarvel.com:secret:$work/seed" >&2

t="$(now)"
echo secret | "$export_program" --user bench@tarvel.com --out "$work/out" --host 127.0.0.1 --port "$port" \
  --ca-file "$work/server/ca.pem" --quiet
export_seconds="$(since "$t")"
rate="$(calc "$N / $export_seconds" 1)"
echo "export: $N PDFs in $export_seconds s, $rate PDF/s"

archival_seconds="$("$bench" archival "$work/out" | sed -n 's/^seconds: //p')"
per_pdf_ms="$(calc "1000 * $archival_seconds / $N" 2)"
share="$(calc "100 * $archival_seconds / $export_seconds" 1)"
echo "archival work: $per_pdf_ms ms per PDF, $share % of the export"
target archival-share "$share <= 10" "$share %"

"$export_program" --check "$work/out"/*.pdf > "$work/check.txt" || true
echo "check: $(tail -1 "$work/check.txt")"

# The folder for --verify: the exported PDFs copied until there are enough, with ledger lines.
mkdir -p "$work/many"
i=0
while [ "$i" -lt "$VERIFY" ]; do
  for f in "$work/out"/*.pdf; do
    [ "$i" -lt "$VERIFY" ] || break
    cp "$f" "$work/many/$i $(basename "$f")"; i=$((i + 1))
  done
done
python3 - "$work/out/.vostrelle-ledger.tsv" "$work/many" <<'PY'
import os, sys
lines = {l.split('\t')[3]: l.rstrip('\n').split('\t') for l in open(sys.argv[1], encoding='utf-8')}
with open(os.path.join(sys.argv[2], '.vostrelle-ledger.tsv'), 'w', encoding='utf-8') as out:
    for name in sorted(os.listdir(sys.argv[2])):
        if name.endswith('.pdf'):
            fields = lines[name.split(' ', 1)[1]]
            out.write('\t'.join(fields[:3] + [name] + fields[4:]) + '\n')
PY
t="$(now)"
"$export_program" --verify "$work/many" > "$work/verify.txt" || true
verify_seconds="$(since "$t")"
echo "verify: $VERIFY PDFs in $verify_seconds s: $(tail -1 "$work/verify.txt")"
target verify-10000 "$verify_seconds <= 60 * $VERIFY / 10000" "$verify_seconds s"
echo "targets met: $met of $total"
