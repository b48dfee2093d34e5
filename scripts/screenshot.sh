#!/usr/bin/env bash
# Starts the program in a virtual X display and saves a screenshot of its main window.
#   bash scripts/screenshot.sh [OUT.png]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$here/build/mainwindow.png}"
program="$here/build/src/vostrelle"
[ -x "$program" ] || { echo "build first: bash scripts/setup.sh build" >&2; exit 1; }
command -v convert >/dev/null && convert -version 2>/dev/null | grep -q ImageMagick || {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends imagemagick x11-apps >/dev/null; }
config="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$config"' EXIT
export XDG_CONFIG_HOME="$config" QTWEBENGINE_DISABLE_SANDBOX=1 VOSTRELLE_DESIGN_MODE=1
# A provider on this machine, so the connectivity check gets its reply.
printf '[Provider]\nHost=127.0.0.1\n' > "$config/Quorvane.ini"
xvfb-run -a -s "-screen 0 1024x768x24" bash -c "
  '$program' & pid=\$!
  sleep 8
  import -window root '$out'
  kill \$pid" &
pid=$!
wait "$pid"
echo "screenshot: $out"
