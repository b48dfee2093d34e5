#!/usr/bin/env bash
# Measures fetching and exporting against other tools, memory, and the window's listing.
#   bash scripts/bench/run.sh [N]        N messages (default 1000); setup.sh bench installs
#                                        the programs it compares against
# Environment: BENCH_RUNS (runs per median, default 3), BENCH_SAMPLE (pages per one-process-per-
# page tool, default 40), BENCH_LISTING (messages for the window's listing, default 10000),
# BENCH_BASELINE (a git revision: its batch export is built and timed beside today's).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
N="${1:-1000}"
RUNS="${BENCH_RUNS:-3}"
SAMPLE="${BENCH_SAMPLE:-40}"
LISTING="${BENCH_LISTING:-10000}"

. "$here/scripts/bench/common.sh"
bench_setup bench

# The machine's busy share since a reading of /proc/stat ("idle total"): every process counts,
# the web engine's renderers included.
cpu_reading() { awk '/^cpu /{t=0; for(i=2;i<=NF;i++) t+=$i; print $5+$6, t}' /proc/stat; }
busy_since() { python3 -c 'import sys; i0,t0,i1,t1=map(float,sys.argv[1:]); print(f"{100*(1-(i1-i0)/(t1-t0)):.0f}")' $1 $(cpu_reading); }

echo "generating $N, 3000 and $LISTING messages" >&2
python3 "$here/scripts/bench/genmail.py" "$N" "$work/seed-n"
python3 "$here/scripts/bench/genmail.py" 3000 "$work/seed-3000"
python3 "$here/scripts/bench/genmail.py" "$LISTING" "$work/seed-listing"
python3 "$here/scripts/bench/genmail.py" 20 "$work/seed-attached" 10
python3 "$here/scripts/bench/genmail.py" 2 "$work/seed-plain" plain:5
bash "$here/scripts/mailserver.sh" start "$work/server" "$port" \
  "bench@tarvel.com:secret:$work/seed-n" "big@tarvel.com:secret:$work/seed-3000" \
  "list@tarvel.com:secret:$work/seed-listing" "attached@tarvel.com:secret:$work/seed-attached" \
  "plain@tarvel.com:secret:$work/seed-plain" >&2
ca="$work/server/ca.pem"
login=(127.0.0.1 "$port" "$ca" bench@tarvel.com secret)

echo "messages: $N"

# 1. Fetch and parse.
poplib_fetch() { # host port: Python's poplib and email over one connection
  python3 - "$1" "$2" "$ca" <<'PY'
import email, email.policy, poplib, ssl, sys
poplib._MAXLINE = 1 << 24  # generated HTML parts are single long lines
ctx = ssl.create_default_context(cafile=sys.argv[3])
box = poplib.POP3_SSL(sys.argv[1], int(sys.argv[2]), context=ctx)
box.user("bench@tarvel.com"); box.pass_("secret")
for i in range(1, box.stat()[0] + 1):
    msg = email.message_from_bytes(b"\r\n".join(box.retr(i)[1]), policy=email.policy.default)
    for kind in ("plain", "html"):
        part = msg.get_body(preferencelist=(kind,))
        if part is not None:
            part.get_content()
box.quit()
PY
}
ours=(); raw=(); py=()
# curl fetches the same messages raw, all over one connection.
for i in $(seq "$N"); do printf 'url = "pop3s://127.0.0.1:%s/%s"\noutput = "/dev/null"\n' "$port" "$i"; done > "$work/curl.cfg"
for _ in $(seq "$RUNS"); do
  ours+=("$("$bench" fetch "${login[@]}" | field seconds)")
  t="$(now)"; curl -s --cacert "$ca" --user bench@tarvel.com:secret -K "$work/curl.cfg"; raw+=("$(since "$t")")
  t="$(now)"; poplib_fetch 127.0.0.1 "$port"
  py+=("$(since "$t")")
done
fetch_ours="$(median "${ours[@]}")"; fetch_curl="$(median "${raw[@]}")"; fetch_py="$(median "${py[@]}")"
echo "fetch vostrelle: $fetch_ours s"
echo "fetch curl raw: $fetch_curl s"
echo "fetch poplib+email: $fetch_py s"
r_curl="$(ratio "$fetch_ours" "$fetch_curl")"; r_py="$(ratio "$fetch_py" "$fetch_ours")"
echo "fetch ratio vostrelle/curl: $r_curl x"
echo "fetch ratio poplib/vostrelle: $r_py x"
target fetch-vs-curl "$r_curl <= 1.5" "${r_curl}x"
target fetch-vs-poplib "$r_py >= 3" "${r_py}x"

# 1b. The same over a link with 50 ms round trip (a loopback relay that delays each direction).
relay_port="$(free_port)"
python3 "$here/scripts/bench/relay.py" "$relay_port" "$port" 50 3600 & relay_pid=$!
trap 'kill $relay_pid 2>/dev/null; bash "$here/scripts/mailserver.sh" stop "$work/server" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
sleep 1
slow=(); for _ in $(seq "$RUNS"); do slow+=("$("$bench" fetch localhost "$relay_port" "$ca" bench@tarvel.com secret | field seconds)"); done
fetch_slow="$(median "${slow[@]}")"
sed "s/127.0.0.1:$port/localhost:$relay_port/" "$work/curl.cfg" > "$work/curl-slow.cfg"
t="$(now)"; curl -s --cacert "$ca" --user bench@tarvel.com:secret -K "$work/curl-slow.cfg"; curl_slow="$(since "$t")"
t="$(now)"; poplib_fetch localhost "$relay_port"; py_slow="$(since "$t")"
echo "fetch vostrelle at 50 ms RTT: $fetch_slow s"
echo "fetch curl raw at 50 ms RTT: $curl_slow s (one run)"
echo "fetch poplib+email at 50 ms RTT: $py_slow s (one run)"
r_slow="$(ratio "$curl_slow" "$fetch_slow")"
echo "fetch ratio curl/vostrelle at 50 ms RTT: $r_slow x"
target fetch-50ms-vs-curl "$r_slow >= 10" "${r_slow}x"
target fetch-50ms-vs-0ms "$fetch_slow <= 2 * $fetch_ours + 1" "$fetch_slow s against $fetch_ours s at 0 ms"

# 2. Export.
batch_runs() { # program: sets exp (the runs' seconds) and the last run's busy shares
  exp=()
  for run in $(seq "$RUNS"); do
    mkdir -p "$work/out-$run"
    t="$(now)"; cpu="$(cpu_reading)"
    VOSTRELLE_PASSWORD=secret cpu_of "$work/export.err" "$1" --quiet --user bench@tarvel.com \
      --out "$work/out-$run" --host 127.0.0.1 --port "$port" --ca-file "$ca" || { cat "$work/export.err" >&2; exit 1; }
    exp+=("$(since "$t")")
    busy_export="$(busy_since "$cpu")"
    own_export="$(own_share "$cpu_seconds" "${exp[-1]}")"
    written="$(ls "$work/out-$run" | wc -l)"
    [ "$written" = "$N" ] || { echo "export wrote $written of $N" >&2; exit 1; }
    rm -rf "$work/out-$run"
  done
}
# The same export by an earlier revision of the program, built here, for the speed-up since.
# Its build stays in /tmp for the next run.
if [ -n "${BENCH_BASELINE:-}" ]; then
  base="/tmp/vostrelle-baseline-$(git -C "$here" rev-parse --short "$BENCH_BASELINE")"
  if [ ! -x "$base/build/src/vostrelle-export" ]; then
    echo "building $BENCH_BASELINE in $base for the comparison" >&2
    rm -rf "$base"; mkdir -p "$base"
    git -C "$here" archive "$BENCH_BASELINE" | tar -x -C "$base"
    cmake -S "$base" -B "$base/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    helper=(); [ -f "$base/src/app/rendermain.cpp" ] && helper=(vostrelle-render)
    cmake --build "$base/build" -j"$(nproc)" --target vostrelle-export "${helper[@]}" >/dev/null
    # What the window's build puts beside the programs: the page template among them.
    cp "$base/resources/Base.tmp" "$base/resources/HAND-M.CUR" "$base/resources/providers.ini" "$base/build/src/"
  fi
fi
# Today's runs; with a baseline, each comes right after one of the baseline's, and the speed-up
# is the median of the pairs' ratios (this machine's speed drifts between runs far apart).
ours=(); theirs=(); base_ratios=()
for run in $(seq "$RUNS"); do
  if [ -n "${BENCH_BASELINE:-}" ]; then
    RUNS=1 batch_runs "$base/build/src/vostrelle-export"; theirs+=("${exp[-1]}")
  fi
  RUNS=1 batch_runs "$export_program"; ours+=("${exp[-1]}")
  [ -z "${BENCH_BASELINE:-}" ] || base_ratios+=("$(ratio "${theirs[-1]}" "${ours[-1]}")")
done
exp=("${ours[@]}")
export_ours="$(median "${ours[@]}")"
echo "export vostrelle-export: $export_ours s"
echo "export rate vostrelle-export: $(python3 -c "print(f'{$N / $export_ours:.1f}')") pdf/s"
echo "export busy share vostrelle-export: $own_export % of both cores by its own processes, $busy_export % of the machine (last run)"
target export-busy-share "$own_export >= 90" "$own_export % own, $busy_export % machine"
if [ -n "${BENCH_BASELINE:-}" ]; then
  r_base="$(median "${base_ratios[@]}")"
  echo "export $BENCH_BASELINE: $(median "${theirs[@]}") s; rate now / then: $r_base x (median of runs in pairs: ${base_ratios[*]})"
  target export-vs-baseline "$r_base >= 1.2" "${r_base}x the rate of $BENCH_BASELINE"
fi
"$bench" compose "${login[@]}" "$work/pages" >/dev/null
bare=()
for run in $(seq "$RUNS"); do
  bare+=("$("$bench" bare "$work/pages" "$work/bare-$run" | field seconds)")
  rm -rf "$work/bare-$run"
done
export_bare="$(median "${bare[@]}")"
echo "export bare qtwebengine loop: $export_bare s"
echo "export rate bare qtwebengine loop: $(python3 -c "print(f'{$N / $export_bare:.1f}')") pdf/s"
all_pages=("$work"/pages/*.html)
sample=("${all_pages[@]:0:$SAMPLE}")
t="$(now)"
for page in "${sample[@]}"; do
  chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$work/chromium-profile" \
    --print-to-pdf="$work/chromium.pdf" "file://$page" >/dev/null 2>&1 || true
done
per_chromium="$(python3 -c "print($(since "$t") / ${#sample[@]})")"
t="$(now)"
for page in "${sample[@]}"; do
  wkhtmltopdf -q "$page" "$work/wk.pdf" >/dev/null 2>&1 || true
done
per_wk="$(python3 -c "print($(since "$t") / ${#sample[@]})")"
per_ours="$(python3 -c "print($export_ours / $N)")"
echo "export chromium per message: $(python3 -c "print(f'{$per_chromium:.3f}')") s/message (sample of ${#sample[@]})"
echo "export rate chromium per message: $(python3 -c "print(f'{1 / $per_chromium:.1f}')") pdf/s"
echo "export wkhtmltopdf per message: $(python3 -c "print(f'{$per_wk:.3f}')") s/message (sample of ${#sample[@]})"
echo "export rate wkhtmltopdf per message: $(python3 -c "print(f'{1 / $per_wk:.1f}')") pdf/s"
r_chr="$(ratio "$per_chromium" "$per_ours")"; r_wk="$(ratio "$per_wk" "$per_ours")"; r_bare="$(ratio "$export_ours" "$export_bare")"
echo "export ratio chromium/vostrelle: $r_chr x"
echo "export ratio wkhtmltopdf/vostrelle: $r_wk x"
echo "export ratio vostrelle/bare: $r_bare x"
target export-vs-chromium "$r_chr >= 10" "${r_chr}x"
target export-vs-wkhtmltopdf "$r_wk >= 5" "${r_wk}x"
target export-vs-bare "$r_bare <= 1.3" "${r_bare}x"

# 3. Memory of vostrelle-export: the whole process tree (the browser engine runs helper
# processes), as proportional set size; the summed resident size is shown beside it.
peak() { # user
  mkdir -p "$work/mem-$1"
  VOSTRELLE_PASSWORD=secret python3 "$here/scripts/bench/peaktree.py" "$export_program" --quiet --user "$1@tarvel.com" \
    --out "$work/mem-$1" --host 127.0.0.1 --port "$port" --ca-file "$ca" 2>"$work/mem-$1.err" >/dev/null
  rm -rf "$work/mem-$1"
}
peak bench; peak big; peak attached; peak plain
mem_n="$(field peak_tree_pss_kb < "$work/mem-bench.err")"; mem_3000="$(field peak_tree_pss_kb < "$work/mem-big.err")"
mem_att="$(field peak_tree_pss_kb < "$work/mem-attached.err")"
mem_plain="$(field peak_tree_pss_kb < "$work/mem-plain.err")"
echo "memory vostrelle-export $N messages: $((mem_n / 1024)) MB"
echo "memory vostrelle-export 3000 messages: $((mem_3000 / 1024)) MB"
echo "memory vostrelle-export 20 messages with 10 MB attachments (embedded in their PDFs): $((mem_att / 1024)) MB"
echo "memory vostrelle-export 2 messages with 5 MB plain-text bodies (in lines, in one line): $((mem_plain / 1024)) MB"
echo "memory vostrelle-export $N messages, resident sizes summed: $(( $(field peak_tree_rss_kb < "$work/mem-bench.err") / 1024 )) MB"
echo "memory vostrelle-export 3000 messages, resident sizes summed: $(( $(field peak_tree_rss_kb < "$work/mem-big.err") / 1024 )) MB"
target memory-under-400MB "max($mem_n, $mem_3000, $mem_att, $mem_plain) < 400 * 1024" \
  "$((mem_n / 1024)), $((mem_3000 / 1024)), $((mem_att / 1024)), $((mem_plain / 1024)) MB"
growth="$(ratio "$mem_3000" "$mem_n")"
target memory-flat "$growth <= 1.15" "3000/$N = ${growth}x"

# 4. The window: "1a. Get All Emails" over many messages, offscreen; the first row over the
# 50 ms link.
# The mail server indexes a mailbox on its first reading: one fetch first, not timed.
"$bench" fetch 127.0.0.1 "$port" "$ca" list@tarvel.com secret >/dev/null
listings=(); fetches=()
for _ in $(seq "$RUNS"); do
  listing_out="$("$bench" listing 127.0.0.1 "$port" "$ca" list@tarvel.com secret)"
  listings+=("$(echo "$listing_out" | field seconds)")
  fetches+=("$("$bench" fetch 127.0.0.1 "$port" "$ca" list@tarvel.com secret | field seconds)")
done
listing_seconds="$(median "${listings[@]}")"; fetch_listing="$(median "${fetches[@]}")"
echo "window listing $LISTING messages: $listing_seconds s"
echo "window listing rows: $(echo "$listing_out" | field messages) rows"
echo "window listing peak memory: $(( $(echo "$listing_out" | field peak_rss_kb) / 1024 )) MB"
echo "fetch vostrelle $LISTING messages: $fetch_listing s"
target window-listing-vs-fetch "$listing_seconds <= 2 * $fetch_listing" "$listing_seconds s against $fetch_listing s"
first_row="$("$bench" listing localhost "$relay_port" "$ca" bench@tarvel.com secret | field first_row_seconds)"
echo "window first row at 50 ms RTT: $first_row s"
target first-row-50ms "0 <= $first_row <= 1" "$first_row s"

# 5. The window's "Export All To PDF" on the same messages as vostrelle-export, and its memory.
# Each window run comes right after a batch run of its own, and the ratio is the median of the
# pairs': this machine's speed drifts by a third within minutes, between runs far apart.
pair_ratios=(); windows=()
for run in $(seq "$RUNS"); do
  RUNS=1 batch_runs "$export_program"
  mkdir -p "$work/window-out"
  cpu="$(cpu_reading)"; t="$(now)"
  cpu_of "$work/window.err" "$bench" exportall "${login[@]}" "$work/window-out" > "$work/window.out" \
    || { cat "$work/window.err" >&2; echo "window export failed" >&2; exit 1; }
  own_window="$(own_share "$cpu_seconds" "$(since "$t")")"
  busy_window="$(busy_since "$cpu")"
  window_out="$(cat "$work/window.out")"
  windows+=("$(echo "$window_out" | field seconds)")
  [ "$(echo "$window_out" | field messages)" = "$N" ] || { echo "window export wrote $(echo "$window_out" | field messages) of $N" >&2; exit 1; }
  rm -rf "$work/window-out"
  pair_ratios+=("$(ratio "${exp[-1]}" "${windows[-1]}")")
done
window_seconds="$(median "${windows[@]}")"
echo "window export all: $window_seconds s"
echo "export rate window export all: $(python3 -c "print(f'{$N / $window_seconds:.1f}')") pdf/s"
r_window="$(median "${pair_ratios[@]}")"
echo "export ratio window/vostrelle-export (rate): $r_window x (median of runs in pairs: ${pair_ratios[*]})"
echo "export busy share window export all: $own_window % of both cores by its own processes, $busy_window % of the machine (start-up and listing included)"
target window-export-vs-batch "$r_window >= 0.95" "${r_window}x"
window_peak() { # user
  mkdir -p "$work/wmem-$1"
  python3 "$here/scripts/bench/peaktree.py" "$bench" exportall 127.0.0.1 "$port" "$ca" "$1@tarvel.com" secret \
    "$work/wmem-$1" 2>"$work/wmem-$1.err" >/dev/null
  rm -rf "$work/wmem-$1"
}
window_peak bench; window_peak big
wmem_n="$(field peak_tree_pss_kb < "$work/wmem-bench.err")"; wmem_3000="$(field peak_tree_pss_kb < "$work/wmem-big.err")"
echo "memory window export all $N messages: $((wmem_n / 1024)) MB"
echo "memory window export all 3000 messages: $((wmem_3000 / 1024)) MB"
target window-memory-under-400MB "max($wmem_n, $wmem_3000) < 400 * 1024" "$((wmem_n / 1024)), $((wmem_3000 / 1024)) MB"
wgrowth="$(ratio "$wmem_3000" "$wmem_n")"
target window-memory-flat "$wgrowth <= 1.15" "3000/$N = ${wgrowth}x"

echo "targets: $met of $total met"
