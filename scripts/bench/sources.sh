#!/usr/bin/env bash
# Mail beyond a POP3 Inbox: fetching a folder over IMAP against mbsync and offlineimap (on
# loopback and at 50 ms round trip), and an mbox file read and exported against the POP3 path
# with the same messages (rate and memory).
#   bash scripts/bench/sources.sh [N] [MBOX_N]   N messages over IMAP (default 1000); an mbox
#                                                of MBOX_N messages of about 100 KB (default
#                                                10000, about 1 GB)
# Environment: BENCH_RUNS (runs per median, default 3).
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
N="${1:-1000}"
MBOX_N="${2:-10000}"
RUNS="${BENCH_RUNS:-3}"

. "$here/scripts/bench/common.sh"
bench_setup sources
imap_port="$(free_port)"

echo "generating $N messages, and $MBOX_N with 70 KB attachments" >&2
python3 "$here/scripts/bench/genmail.py" "$N" "$work/seed-n"
python3 "$here/scripts/bench/genmail.py" "$MBOX_N" "$work/seed-mbox" 0.07
make_mbox "$work/seed-mbox" "$work/mail.mbox"
VOSTRELLE_IMAP_PORT="$imap_port" bash "$here/scripts/mailserver.sh" start "$work/server" "$port" \
  "bench@tarvel.com:secret:$work/seed-n" "mbox@tarvel.com:secret:$work/seed-mbox" >&2
ca="$work/server/ca.pem"

echo "messages over IMAP: $N"
echo "messages in the mbox: $MBOX_N ($(( $(stat -c %s "$work/mail.mbox") / 1048576 )) MB)"

# 1. One folder over IMAP: ours (the bytes into memory, then also parsed), mbsync and offlineimap
# (fetched into a Maildir). Like for like: our download against mbsync with FSync no, so neither
# side parses or waits on the disk; fetch and parse is the path an export takes.
mbsync_fetch() { # host port
  rm -rf "$work/mbsync" && mkdir -p "$work/mbsync"
  cat > "$work/mbsyncrc" <<EOF
FSync no

IMAPAccount bench
Host $1
Port $2
User bench@tarvel.com
Pass secret
SSLType IMAPS
CertificateFile $ca

IMAPStore remote
Account bench

MaildirStore local
Path $work/mbsync/
Inbox $work/mbsync/INBOX

Channel bench
Far :remote:
Near :local:
Patterns INBOX
Sync Pull
Create Near
SyncState *
EOF
  mbsync -q -c "$work/mbsyncrc" -a
}
offlineimap_fetch() { # host port
  rm -rf "$work/oi" && mkdir -p "$work/oi"
  cat > "$work/oirc" <<EOF
[general]
accounts = bench
metadata = $work/oi/meta
[Account bench]
localrepository = local
remoterepository = remote
[Repository local]
type = Maildir
localfolders = $work/oi/mail
[Repository remote]
type = IMAP
remotehost = $1
remoteport = $2
remoteuser = bench@tarvel.com
remotepass = secret
ssl = yes
sslcacertfile = $ca
readonly = True
folderfilter = lambda folder: folder == 'INBOX'
EOF
  offlineimap -c "$work/oirc" -o -u quiet
}
counted() { # folder: messages fetched into a Maildir
  find "$1" -path '*/cur/*' -o -path '*/new/*' -type f | grep -c . || true
}
imap_round() { # label host port
  local dl=() ours=() mb=() oi=() t
  for _ in $(seq "$RUNS"); do
    dl+=("$("$bench" download "$2" "$3" "$ca" bench@tarvel.com secret imap | field seconds)")
    ours+=("$("$bench" fetch "$2" "$3" "$ca" bench@tarvel.com secret imap | field seconds)")
    t="$(now)"; mbsync_fetch "$2" "$3"; mb+=("$(since "$t")")
    t="$(now)"; offlineimap_fetch "$2" "$3"; oi+=("$(since "$t")")
  done
  [ "$(counted "$work/mbsync")" = "$N" ] || { echo "mbsync fetched $(counted "$work/mbsync") of $N" >&2; exit 1; }
  [ "$(counted "$work/oi/mail")" = "$N" ] || { echo "offlineimap fetched $(counted "$work/oi/mail") of $N" >&2; exit 1; }
  imap_dl="$(median "${dl[@]}")"; imap_ours="$(median "${ours[@]}")"
  imap_mbsync="$(median "${mb[@]}")"; imap_oi="$(median "${oi[@]}")"
  echo "imap download vostrelle (bytes into memory)$1: $imap_dl s"
  echo "imap fetch and parse vostrelle$1: $imap_ours s"
  echo "imap fetch mbsync (FSync no, into a Maildir)$1: $imap_mbsync s"
  echo "imap fetch offlineimap$1: $imap_oi s"
  echo "imap download ratio vostrelle/mbsync$1: $(ratio "$imap_dl" "$imap_mbsync") x"
  echo "imap fetch and parse ratio vostrelle/mbsync$1: $(ratio "$imap_ours" "$imap_mbsync") x"
  echo "imap fetch ratio offlineimap/vostrelle$1: $(ratio "$imap_oi" "$imap_ours") x"
}
# The mail server indexes a folder on its first reading: one fetch first, not timed.
"$bench" fetch 127.0.0.1 "$imap_port" "$ca" bench@tarvel.com secret imap >/dev/null
imap_round "" localhost "$imap_port"
r="$(ratio "$imap_dl" "$imap_mbsync")"
target imap-download-vs-mbsync "$r <= 1.0" "${r}x"

relay_port="$(free_port)"
python3 "$here/scripts/bench/relay.py" "$relay_port" "$imap_port" 50 3600 & relay_pid=$!
trap 'kill $relay_pid 2>/dev/null; bash "$here/scripts/mailserver.sh" stop "$work/server" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
sleep 1
imap_round " at 50 ms RTT" localhost "$relay_port"
r="$(ratio "$imap_dl" "$imap_mbsync")"
target imap-download-50ms-vs-mbsync "$r <= 1.0" "${r}x"

# 2. The mbox against the POP3 path with the same messages: export rate and memory of the
# whole process tree (proportional set size).
export_tree() { # name, then vostrelle-export's source arguments
  local name="$1"; shift
  mkdir -p "$work/out-$name"
  local t; t="$(now)"
  VOSTRELLE_PASSWORD=secret python3 "$here/scripts/bench/peaktree.py" "$export_program" --quiet \
    --out "$work/out-$name" "$@" 2>"$work/$name.err" >/dev/null || { cat "$work/$name.err" >&2; exit 1; }
  seconds="$(since "$t")"
  written="$(find "$work/out-$name" -name '*.pdf' | wc -l)"
  [ "$written" = "$MBOX_N" ] || { echo "$name: wrote $written of $MBOX_N" >&2; exit 1; }
  rm -rf "$work/out-$name"
  peak_mb=$(( $(field peak_tree_pss_kb < "$work/$name.err") / 1024 ))
}
export_tree pop3 --user mbox@tarvel.com --host 127.0.0.1 --port "$port" --ca-file "$ca"
pop3_seconds="$seconds"; pop3_mb="$peak_mb"
export_tree mbox --from "$work/mail.mbox"
mbox_seconds="$seconds"; mbox_mb="$peak_mb"
echo "export rate pop3: $(python3 -c "print(f'{$MBOX_N / $pop3_seconds:.1f}')") pdf/s"
echo "export rate mbox: $(python3 -c "print(f'{$MBOX_N / $mbox_seconds:.1f}')") pdf/s"
echo "memory vostrelle-export pop3: $pop3_mb MB"
echo "memory vostrelle-export mbox: $mbox_mb MB"
r="$(ratio "$pop3_seconds" "$mbox_seconds")"
target mbox-export-vs-pop3 "$r >= 0.9" "rate ${r}x"
target mbox-memory-under-400MB "$mbox_mb < 400" "$mbox_mb MB"

echo "targets: $met of $total met"
