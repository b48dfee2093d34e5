#!/usr/bin/env bash
# A short mutation pass over the message readers (MIME structure, TNEF, opaque S/MIME, calendars,
# the page made of it) and the POP3 and IMAP conversations (a server's answers), built with the
# address and undefined-behaviour sanitizers: zzuf mutates each seed (scripts/fuzz/seeds and the
# test messages) a run at a time, and every run that crashed, was stopped by a sanitizer or hung
# is kept as a file to reproduce it with.
#   bash scripts/fuzz.sh [SECONDS]   seconds per seed (default 20); exit 1 when anything was found
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
PER_SEED="${1:-20}"

bash "$here/scripts/setup.sh" fuzz >&2
reader="$here/build-sanitize/scripts/fuzz/vostrelle-parsefiles"
finds="$here/build-sanitize/fuzz-finds"
rm -rf "$finds" && mkdir -p "$finds"
export ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0 UBSAN_OPTIONS=print_stacktrace=1 QT_QPA_PLATFORM=offscreen

found=0; runs=0
# fuzz_each READER SEED...: each seed mutated and read by READER for PER_SEED seconds.
fuzz_each() {
  local reader="$1"; shift
  for seed in "$@"; do
    local name; name="$(basename "$seed")"; name="${name%.*}"
    # Copies of the seed, mutated at 0.01 % to 1 % of their bits; a run is a fault when it ends
    # by a signal or with a status other than 0, or takes over 10 s.
    zzuf -v -q -x -c -O copy -C 0 -M -1 -j "$(nproc)" -s 0:1000000 -r 0.0001:0.01 -T 10 -t "$PER_SEED" \
      "$reader" "$seed" 2>"$finds/$name.log" || true
    runs=$((runs + $(grep -c ': launched' "$finds/$name.log" || true)))
    while read -r zseed zratio; do
      found=$((found + 1))
      zzuf -s "$zseed" -r "$zratio" < "$seed" > "$finds/$name-$zseed.${seed##*.}" # the bytes that run read
      echo "found: $finds/$name-$zseed.${seed##*.} ($(grep "s=$zseed," "$finds/$name.log" | grep -v -m1 ': launched' | sed 's/^[^]]*]: //'))"
    done < <(sed -n 's/^zzuf\[s=\([0-9]*\),r=\([0-9.:]*\)\]: \(signal\|exit [1-9]\|time\|Killed\).*/\1 \2/p' "$finds/$name.log" | sort -u)
  done
}
messages=("$here"/scripts/fuzz/seeds/*.eml "$here"/tests/fixtures/*/*.eml)
conversations=("$here"/scripts/fuzz/seeds/*.conversation)
fuzz_each "$reader" "${messages[@]}"
fuzz_each "$here/build-sanitize/scripts/fuzz/vostrelle-parseconversations" "${conversations[@]}"
echo "seeds: $((${#messages[@]} + ${#conversations[@]})), $PER_SEED s each; runs: $runs; faults found: $found"
[ "$found" -eq 0 ]
