#!/usr/bin/env bash
# One PDF for a whole export against a PDF per message: the rate of `--bundle` over the same mbox,
# and the peak memory of the process tree for N messages against a quarter of them (flat: the
# pages are read from the messages' own files when the bundle is written, not held).
#   bash scripts/bench/bundle.sh [N]   N messages of about 11 KB, every fifth with a picture
#                                      (default 1000)
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
N="${1:-1000}"

. "$here/scripts/bench/common.sh"
bench_setup bundle
QUARTER=$(( N / 4 ))
echo "generating $N messages" >&2
python3 "$here/scripts/bench/genmail.py" "$N" "$work/seed"
make_mbox "$work/seed" "$work/all.mbox"
mkdir "$work/seed-quarter"
ls "$work/seed" | sort | head -n "$QUARTER" | while read -r name; do ln -s "$work/seed/$name" "$work/seed-quarter/$name"; done
make_mbox "$work/seed-quarter" "$work/quarter.mbox"

# Sets seconds and peak_mb of one run of vostrelle-export with these arguments.
export_run() { # name, arguments...
  local name="$1"; shift
  local t; t="$(now)"
  python3 "$here/scripts/bench/peaktree.py" "$export_program" --quiet "$@" 2>"$work/$name.err" >/dev/null \
    || { cat "$work/$name.err" >&2; exit 1; }
  seconds="$(since "$t")"
  peak_mb=$(( $(field peak_tree_pss_kb < "$work/$name.err") / 1024 ))
}

export_run each --from "$work/all.mbox" --out "$work/each"
each_seconds="$seconds"; each_mb="$peak_mb"
[ "$(find "$work/each" -name '*.pdf' | wc -l)" = "$N" ] || { echo "a PDF each: not $N files" >&2; exit 1; }
export_run bundle --from "$work/all.mbox" --bundle "$work/bundle/all.pdf"
bundle_seconds="$seconds"; bundle_mb="$peak_mb"
pages="$(pdfinfo "$work/bundle/all.pdf" | sed -n 's/^Pages: *//p')"
export_run quarter --from "$work/quarter.mbox" --bundle "$work/quarter/all.pdf"
quarter_mb="$peak_mb"
"$export_program" --check "$work/bundle/all.pdf" >/dev/null || { echo "the bundle fails --check" >&2; exit 1; }

echo "messages: $N; bundle pages: $pages, $(( $(stat -c %s "$work/bundle/all.pdf") / 1048576 )) MB"
echo "export rate, a PDF each: $(python3 -c "print(f'{$N / $each_seconds:.1f}')") pdf/s ($each_seconds s)"
echo "export rate, one bundle: $(python3 -c "print(f'{$N / $bundle_seconds:.1f}')") messages/s ($bundle_seconds s)"
echo "memory, a PDF each: $each_mb MB; bundle of $N: $bundle_mb MB; bundle of $QUARTER: $quarter_mb MB"
r="$(ratio "$each_seconds" "$bundle_seconds")"
target bundle-rate-vs-each "$r >= 0.8" "${r}x"
r="$(ratio "$bundle_mb" "$quarter_mb")"
target bundle-memory-flat "$r <= 1.25" "${r}x from $QUARTER to $N messages"
echo "targets: $met of $total met"
