#!/usr/bin/env bash
# Starts the program against a demo mailbox on a local POP3S server.
# Sign in with the account name "demo", the domain "@tarvel.com" and the password "demo".
# Settings of the demo live in their own folder; your own settings are not touched.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
program="$here/build/src/vostrelle"
[ -x "$program" ] || { echo "build first: bash scripts/setup.sh build" >&2; exit 1; }

demo="${VOSTRELLE_DEMO_DIR:-/tmp/vostrelle-demo}"
port="${VOSTRELLE_DEMO_PORT:-9950}"
mkdir -p "$demo/config" "$demo/PDF"
bash "$here/scripts/mailserver.sh" start "$demo/server" "$port" "demo@tarvel.com:demo:$here/tests/fixtures/mail"
trap 'bash "$here/scripts/mailserver.sh" stop "$demo/server"' EXIT

cat > "$demo/config/Quorvane.ini" <<INI
[Provider]
Host=127.0.0.1
Port=$port
CA%20File=$demo/server/ca.pem

[Vostrelle]
User=demo
Domain=@tarvel.com
Password=demo
Backup%20Path=$demo/PDF/
ShowAgain=0
INI
chmod 600 "$demo/config/Quorvane.ini"

export XDG_CONFIG_HOME="$demo/config"
[ "$(id -u)" = 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
echo "Demo mailbox on 127.0.0.1:$port: account demo, domain @tarvel.com, password demo."
echo "PDF files go to $demo/PDF/"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running in a virtual one (Xvfb). Use scripts/screenshot.sh to look at it."
  xvfb-run -a -s "-screen 0 1280x1024x24" "$program"
else
  "$program"
fi
