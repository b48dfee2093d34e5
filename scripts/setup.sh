#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine (run as root):
#   bash scripts/setup.sh run    install, build, start the program on a local demo mailbox
#   bash scripts/setup.sh test   install, build, run every test
#   bash scripts/setup.sh package  install, build, make the Debian package in build/
#   bash scripts/setup.sh bench  install (with the programs the benchmarks compare against), build
#   bash scripts/setup.sh fuzz   install (with zzuf), build, and build again with the sanitizers
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-}"
case "$mode" in run|test|build|package|bench|fuzz) ;; *) echo "usage: $0 run|test|build|package|bench|fuzz" >&2; exit 2 ;; esac

packages=(
  g++ cmake make pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev libqt6webenginecore6-bin qt6-svg-dev
  libgmime-3.0-dev qtkeychain-qt6-dev libqpdf-dev libical-dev libytnef0-dev libssl-dev icc-profiles-free
  dovecot-core dovecot-pop3d dovecot-imapd openssl iputils-ping
  poppler-utils xvfb xauth python3
  dpkg-dev file desktop-file-utils appstream man-db groff-base
  gnome-keyring dbus dbus-daemon at-spi2-core python3-pyatspi
  fonts-dejavu-core fonts-liberation fonts-noto-cjk fonts-noto-color-emoji
)
# What only the benchmarks use: the programs they measure ours against.
if [ "$mode" = bench ]; then packages+=(chromium wkhtmltopdf curl isync offlineimap3); fi
if [ "$mode" = fuzz ]; then packages+=(zzuf); fi

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # The package starts a system-wide Dovecot; tests and the demo run their own.
  if command -v systemctl >/dev/null && systemctl is-active --quiet dovecot 2>/dev/null; then
    systemctl stop dovecot || true
  fi
}

build() {
  cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$here/build" -j"$(nproc)"
}
# The same code with the address and undefined-behaviour sanitizers, in build-sanitize.
build_sanitized() {
  cmake -S "$here" -B "$here/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DVOSTRELLE_SANITIZE=ON >/dev/null
  cmake --build "$here/build-sanitize" -j"$(nproc)"
}

install_packages
build

export QTWEBENGINE_DISABLE_SANDBOX=1
case "$mode" in
  build|bench) ;;
  fuzz) build_sanitized ;;
  package)
    cd "$here/build" && cpack -G DEB
    ;;
  test)
    # The code as clang-format lays it out (.clang-format), so a diff shows only what changed.
    (cd "$here" && git ls-files -z 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'scripts/bench/*.cpp' 'scripts/fuzz/*.cpp' \
      'scripts/bench/*.h' | xargs -0 clang-format --dry-run --Werror)
    (cd "$here/build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 600)
    # The unit and mail tests once more, built with the address and undefined-behaviour
    # sanitizers. Leaks are not looked for: the libraries keep caches until exit; the web
    # engine's own code frees with a mismatched size, which is not ours to mend.
    build_sanitized
    cd "$here/build-sanitize"
    ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0 UBSAN_OPTIONS=print_stacktrace=1 QT_QPA_PLATFORM=offscreen \
      ctest --output-on-failure --timeout 600 -L 'unit|mail'
    ;;
  run)
    exec bash "$here/scripts/demo.sh"
    ;;
esac
