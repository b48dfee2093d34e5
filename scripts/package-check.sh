#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it as a user would get it:
#   scripts/package-check.sh BUILD_DIR
# As root it installs the package with apt-get (and removes it again); otherwise it unpacks it
# into a folder of its own. Then: --help and --version, the installed program exporting a
# mailbox with its installed template, the desktop entry, the AppStream data and the manual page.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
work="$(mktemp -d /tmp/vostrelle-package.XXXXXX)"
chmod 755 "$work"
installed=0
cleanup() {
  bash "$here/scripts/mailserver.sh" stop "$work/server" >/dev/null 2>&1 || true
  [ "$installed" = 1 ] && apt-get remove -y -qq vostrelle >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package check failed: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null) || fail "cpack"
deb="$(ls "$work"/deb/vostrelle_*.deb)"
echo "built $(basename "$deb")"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "depends: $depends"
case "$depends" in *libqt6webenginecore6*) ;; *) fail "the library dependencies were not worked out" ;; esac

if [ "$(id -u)" = 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >/dev/null || fail "apt-get install"
  installed=1
  root=""
else
  dpkg-deb -x "$deb" "$work/root"
  root="$work/root"
fi
export_program="$root/usr/bin/vostrelle-export"
[ -x "$export_program" ] || fail "no $export_program"
[ -x "$root/usr/libexec/vostrelle/vostrelle-render" ] || fail "no render helper"

# Read whole first: grep -q leaving early would stop the program's second write with SIGPIPE.
help_text="$("$export_program" --help)" || fail "--help exit status"
grep -q "Usage: vostrelle-export" <<< "$help_text" || fail "--help"
"$export_program" --version | grep -q "^vostrelle-export [0-9]" || fail "--version"
echo "--help and --version: exit 0"

# The installed program exports with its installed template.
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
bash "$here/scripts/mailserver.sh" start "$work/server" "$port" "user@tarvel.com:secret:$here/tests/fixtures/mail" >/dev/null
mkdir "$work/out"
(cd / && QT_QPA_PLATFORM=offscreen VOSTRELLE_PASSWORD=secret "$export_program" --quiet --user user@tarvel.com \
  --out "$work/out" --host 127.0.0.1 --port "$port" --ca-file "$work/server/ca.pem" --range 1:1) || fail "export"
pdf="$(ls "$work"/out/*.pdf)"
pdftotext "$pdf" - | grep -q "Address:" || fail "the PDF does not show the template's header block"
echo "installed program wrote $(basename "$pdf") with its installed template"

# The nightly backup as the timer starts it: the service's own command line, its %h and
# variables filled in, the provider pointed at the test server through the user's settings.
unit="$root/usr/lib/systemd/user/vostrelle-backup.service"
[ -f "$unit" ] && [ -f "$root/usr/lib/systemd/user/vostrelle-backup.timer" ] || fail "no backup service and timer"
# systemd checks the units where it is installed (it needs them in place, so not when unpacked).
if [ -z "$root" ] && command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$unit" "${unit%.service}.timer" >/dev/null 2>&1 \
    || fail "systemd-analyze verify: $(systemd-analyze verify "$unit" "${unit%.service}.timer" 2>&1 | head -3)"
fi
home="$work/home"
mkdir -p "$home/.config/vostrelle"
printf 'secret\n' > "$home/.config/vostrelle/password"
chmod 600 "$home/.config/vostrelle/password"
printf '[Provider]\nHost=127.0.0.1\nPort=%s\nCA File=%s\n' "$port" "$work/server/ca.pem" > "$home/.config/Quorvane.ini"
command="$(sed -n 's/^ExecStart=//p' "$unit")"
command="${command//%h/$home}"
command="${command//\/usr\/bin\/vostrelle-export/$export_program}"
command="$(printf '%s' "$command" | sed 's/\${\([A-Z_]*\)}/"${\1}"/g')"
for night in 1 2; do
  (cd / && HOME="$home" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=offscreen VOSTRELLE_USER=user@tarvel.com \
     VOSTRELLE_OUT="$home/Mail PDF" eval "$command") || fail "the backup service's command, night $night"
done
written="$(ls "$home/Mail PDF"/*.pdf | wc -l)"
[ "$written" = 8 ] || fail "two nights wrote $written PDFs, not 8"
grep -q ',skipped,' "$home/Mail PDF/last-run.csv" || fail "the second night's report does not say skipped"
echo "backup service: two nights, 8 PDFs, the second night skipped them all"

desktop-file-validate "$root/usr/share/applications/com.quorvane.Vostrelle.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.quorvane.Vostrelle.metainfo.xml" >/dev/null || fail "AppStream"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/vostrelle.svg" ] || fail "icon"
warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/vostrelle-export.1"* 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "manual page: $warnings"
echo "desktop entry, AppStream data, icon and manual page: valid"
echo "package check: passed"
