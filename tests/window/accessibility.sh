#!/usr/bin/env bash
# Runs accessibility.py against the window program on an X server and a session bus of its own,
# with the program's accessibility always on and a mailbox file of two messages to list.
#   accessibility.sh PROGRAM
set -euo pipefail
program="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/vostrelle-a11y.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/out"
for subject in "Alpha subject" "Beta subject"; do
  printf 'From someone@example.org Tue Nov 10 07:00:00 2026\nFrom: Ann <ann@example.org>\nTo: bob@example.org\nSubject: %s\nDate: Tue, 10 Nov 2026 07:00:00 +0000\n\nText of %s.\n\n' \
    "$subject" "$subject" >> "$work/inbox.mbox"
done
cat > "$work/config/Quorvane.ini" <<INI
[Vostrelle]
Domain=Mailbox file: inbox.mbox
Backup%20Path=$work/out/
ShowAgain=1

[Mailbox%20File]
Path=$work/inbox.mbox
INI
export XDG_CONFIG_HOME="$work/config" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QTWEBENGINE_DISABLE_SANDBOX=1
unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  sleep 1
  /usr/bin/python3 "$0" "$1"' "$here/accessibility.py" "$program"
