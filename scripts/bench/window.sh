#!/usr/bin/env bash
# The window with a large mailbox: listing about 1 GB (2000 messages, each with a 500 KB
# attachment) against our own fetch of the same, with the listing's peak memory; and whether
# the window answers during Export All of 1000 messages (the longest wait of a timer on its
# thread).
#   bash scripts/bench/window.sh [N]     N messages to export (default 1000)
# Environment: BENCH_BIG (messages of the large mailbox, default 2000).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
N="${1:-1000}"
BIG="${BENCH_BIG:-2000}"

. "$here/scripts/bench/common.sh"
bench_setup window

echo "generating $BIG messages with 500 KB attachments and $N plain ones" >&2
python3 "$here/scripts/bench/genmail.py" "$BIG" "$work/seed-big" 0.49
python3 "$here/scripts/bench/genmail.py" "$N" "$work/seed-n"
python3 "$here/scripts/bench/genmail.py" 200 "$work/seed-slow"
bash "$here/scripts/mailserver.sh" start "$work/server" "$port" \
  "big@tarvel.com:secret:$work/seed-big" "bench@tarvel.com:secret:$work/seed-n" \
  "slow@tarvel.com:secret:$work/seed-slow" >&2
ca="$work/server/ca.pem"
echo "large mailbox: $BIG messages, $(du -sm "$work/seed-big" | cut -f1) MB"

# 1. Our fetch of the large mailbox, then the window's listing of it, with its peak memory.
fetch_seconds="$("$bench" fetch 127.0.0.1 "$port" "$ca" big@tarvel.com secret | field seconds)"
listing_out="$(python3 "$here/scripts/bench/peaktree.py" "$bench" listing 127.0.0.1 "$port" "$ca" big@tarvel.com \
  secret 2>"$work/listing.err")"
listing_seconds="$(echo "$listing_out" | field seconds)"
listing_pss="$(field peak_tree_pss_kb < "$work/listing.err")"
echo "fetch vostrelle $BIG messages: $fetch_seconds s"
echo "window listing $BIG messages: $listing_seconds s ($(echo "$listing_out" | field messages) rows)"
echo "window listing peak memory: $((listing_pss / 1024)) MB PSS"
target window-listing-vs-fetch "$listing_seconds <= 1.2 * $fetch_seconds" "$listing_seconds s against $fetch_seconds s"
target window-listing-memory "$listing_pss <= 300 * 1024" "$((listing_pss / 1024)) MB"

# 2. Export All of N messages: the window's thread keeps answering.
mkdir -p "$work/out"
export_out="$("$bench" exportall 127.0.0.1 "$port" "$ca" bench@tarvel.com secret "$work/out")"
gap="$(echo "$export_out" | field longest_gap_ms)"
echo "window export all $N messages: $(echo "$export_out" | field seconds) s, $(echo "$export_out" | field messages) PDFs"
echo "window longest wait during export all: $gap ms"
target window-answers-during-export "$gap <= 100" "$gap ms"

# 3. A slow link (150 KB/s, 20 ms round trip): the first of 200 rows shows at once, not when a
# whole batch is in.
relay_port="$(free_port)"
python3 "$here/scripts/bench/relay.py" "$relay_port" "$port" 20 600 150 & relay_pid=$!
sleep 1
slow_out="$("$bench" listing localhost "$relay_port" "$ca" slow@tarvel.com secret)"
kill "$relay_pid" 2>/dev/null || true
first_row="$(echo "$slow_out" | field first_row_seconds)"
echo "window listing 200 messages at 150 KB/s: $(echo "$slow_out" | field seconds) s, first row after $first_row s"
target window-first-row-on-a-slow-link "$first_row <= 1.0" "$first_row s"

echo "targets: $met of $total met"
