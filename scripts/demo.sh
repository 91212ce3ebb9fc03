#!/usr/bin/env bash
# The demo: installs what it needs, builds portiq, starts a private Firebird server, prepares the
# register database and a workstation in a temporary folder, and starts portiq there.
#
# With a display the real login dialog appears, filled with the demo user's remembered login:
# press Enter (or OK). Without a display the same flow runs on Qt's offscreen platform and the
# demo presses Enter itself. Either way it then prints the command line the main application was
# started with (password masked), the program files portiq brought to the workstation and, on
# the offscreen platform, where the screenshot of the dialog is.
#
# Settings: VARNEX_DEMO_BUILD_DIR (default build-demo), VARNEX_DEMO_KEEP=1 keeps the temporary
# folder.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VARNEX_DEMO_BUILD_DIR:-build-demo}
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))

echo "== installing packages"
bash scripts/install-deps.sh

echo "== building portiq"
cmake -S . -B "$build" -G Ninja -DVARNEX_BUILD_TESTS=OFF -DVARNEX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target portiq varnex_standin portiq_demo_workstation

work=$(mktemp -d /tmp/varnex-demo-XXXXXX)
cleanup() {
  bash tools/firebird/fbserver.sh stop "$work/fb" || true
  if [ "${VARNEX_DEMO_KEEP:-}" != 1 ]; then
    # The screenshot is kept: it is what the demo points at.
    [ -f "$work/portiq_login.png" ] && cp "$work/portiq_login.png" "$build/portiq_login.png"
    rm -rf "$work"
  fi
}
trap cleanup EXIT

echo "== starting a private Firebird server"
bash tools/firebird/fbserver.sh start "$work/fb" >/dev/null
# shellcheck disable=SC1091
source "$work/fb/env.sh"

echo "== preparing the database and the workstation in $work"
program="$work/workstation/bin"
mkdir -p "$program" "$work/runtime" "$work/files"
chmod 0700 "$work/runtime"
cp "$build/launcher/portiq" "$program/portiq"
cp "$build/tools/varnex/varnex_standin" "$program/varnex.exe"
printf 'Varnex demo\n' >"$work/files/readme.txt"
printf '[Varnex]\nDemo=1\n' >"$work/files/varnex.ini"
export VARNEX_REGISTRY_DIR="$work/registry"
export VARNEX_RUNTIME_DIR="$work/runtime"
VARNEX_DEMO_PASSWORD=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 12)
export VARNEX_DEMO_PASSWORD
"$build/tools/varnex/portiq_demo_workstation" "$work/workstation" "$work/files/readme.txt" "$work/files/varnex.ini"
unset VARNEX_DEMO_PASSWORD

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "== starting portiq: the login is remembered, press Enter to log in"
  "$program/portiq"
else
  echo "== no display: running portiq on the offscreen platform"
  script="$work/ui-script"
  (umask 077; printf 'screenshot %s\nkey Enter\n' "$work/portiq_login.png" >"$script")
  # The offscreen platform's notes about what it cannot do are left out; everything else shows.
  QT_QPA_PLATFORM=offscreen VARNEX_UI_SCRIPT="$script" "$program/portiq" \
    2> >(grep -v -e 'This plugin does not support' -e 'XDG_RUNTIME_DIR not set' >&2 || true)
fi

echo "== result"
if [ -f "$program/varnex.exe.args" ]; then
  echo "the main application was started with:"
  printf '  %s\n' "$(sed -e 's/^password=.*/password=********/' -e 's/.*/"&"/' "$program/varnex.exe.args" | paste -sd' ')"
else
  echo "the main application was not started"
fi
echo "program files on the workstation:"
find "$work/workstation" -type f ! -name 'varnex.exe.args' | sed "s|$work/workstation/|  |" | sort
if [ -f "$work/portiq_login.png" ]; then
  if [ "${VARNEX_DEMO_KEEP:-}" = 1 ]; then
    echo "screenshot of the dialog: $work/portiq_login.png"
  else
    echo "screenshot of the dialog: $build/portiq_login.png"
  fi
fi
