#!/usr/bin/env bash
# The demo: the road a new site takes, with the real programs, in a temporary folder.
#
#  1. The register database at version 2.2 (scripts/demo/register.sql, made with isql on a
#     private Firebird server) and its backup, made with gbak: what the producer ships.
#  2. The stand-in installer (installerhost) loads libsetrix.so: it writes the application
#     folder, sets the server, connects as the administrator and restores the backup with gbak
#     as a new database file on the server. The server's alias VARNEXQK then names that file.
#  3. The installer again: it applies the XML version script scripts/demo/version-2.3.xml (an
#     SQL item and a Pascal item; the register reaches 2.3), creates the demo user, stores the
#     program files of scripts/demo/files in the database and writes the workstation's user.
#  4. portiq logs the demo user in: it brings the program files to the workstation (one of them
#     is new there, one changed) and starts the stand-in main application.
#  5. renova checks a loopback HTTPS update server (its certificate comes from a test authority
#     made here) and offers version 2.4; the offer is accepted and the installer it downloads runs.
#  6. The lines of the README's section "Running the programs by hand" run as they stand
#     (tools/handrun/check_readme_hand_run.sh), so that they stay true.
#
# With a display the two dialogs appear on it and the played input types and clicks for you;
# without one they run on Qt's offscreen platform. Either way the demo prints each step's outcome,
# the files written and where the screenshots of the two dialogs are.
#
# Settings: VARNEX_DEMO_BUILD_DIR (default build-demo), VARNEX_DEMO_KEEP=1 keeps the temporary
# folder.
set -Eeuo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
assets=$source_dir/scripts/demo

build=${VARNEX_DEMO_BUILD_DIR:-build-demo}
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
client_library=/usr/lib/x86_64-linux-gnu/libfbclient.so.2

echo "== installing packages"
bash scripts/install-deps.sh

echo "== building libsetrix.so, the installer host, portiq and renova"
cmake -S . -B "$build" -G Ninja -DVARNEX_BUILD_TESTS=OFF -DVARNEX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target setrix installerhost portiq varnex_standin renova

work=$(mktemp -d /tmp/varnex-demo-XXXXXX)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  bash tools/firebird/fbserver.sh stop "$work/fb" || true
  if [ "${VARNEX_DEMO_KEEP:-}" != 1 ]; then
    # The screenshots are kept: they are what the demo points at.
    for shot in portiq_login.png renova_update.png; do
      [ -f "$work/$shot" ] && cp "$work/$shot" "$build/$shot"
    done
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'echo "the demo stopped: the command at line $LINENO failed" >&2' ERR

shots=$work
[ "${VARNEX_DEMO_KEEP:-}" = 1 ] || shots=$build
rm -f "$build/portiq_login.png" "$build/renova_update.png"

step() { printf '\n== %s\n' "$*"; }
failed=()
missed() { failed+=("$1"); echo "NOT REACHED: $1"; }
# Runs a program with the offscreen platform's notes about what it cannot do left out.
quiet_qt() {
  "$@" 2> >(grep -v -e 'This plugin does not support' -e 'XDG_RUNTIME_DIR not set' >&2 || true)
}
# A private file of played input (it may hold a password).
ui_script() {
  local file=$1; shift
  (umask 077; printf '%s\n' "$@" >"$file")
}
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi

step "starting a private Firebird server"
bash tools/firebird/fbserver.sh start "$work/fb" >/dev/null
# shellcheck disable=SC1091
source "$work/fb/env.sh"
server="$VARNEX_FB_SERVER/$VARNEX_FB_PORT"
echo "server $server, its files in $work/fb/data"
# isql and gbak take the administrator's login from the environment, never from a command line.
export ISC_USER=$VARNEX_FB_USER ISC_PASSWORD=$VARNEX_FB_PASSWORD

step "1. the register database at version 2.2 and its backup (isql, gbak)"
mkdir -p "$work/dist"
isql-fb -q -ch WIN1250 -i "$assets/register.sql" "$server:VARNEXQK"
gbak -b "$server:VARNEXQK" "$work/dist/varnex.fbk"
echo "backup $work/dist/varnex.fbk ($(stat -c %s "$work/dist/varnex.fbk") bytes)"

workstation=$work/workstation
program=$workstation/bin
export VARNEX_REGISTRY_DIR="$work/registry"
export VARNEX_RUNTIME_DIR="$work/runtime"
mkdir -p "$program" "$VARNEX_RUNTIME_DIR"
chmod 0700 "$VARNEX_RUNTIME_DIR"
# The installer's steps and the library's memo; of gbak's progress only its first and last line.
installer() {
  SETRIX_PASSWORD=$VARNEX_FB_PASSWORD stdbuf -oL "$build/tools/installerhost/installerhost" \
    --library "$build/setup/libsetrix.so" "$@" |
    sed -e 's/\r$//' | sed -n -e '/^gbak:created database/p' -e '/^gbak:finishing/p' -e '/^gbak:/!{/^ *$/!p}' |
    sed 's/^/  /'
}

step "2. installer: settings, connection, restore with gbak"
site_db=$work/fb/data/register.fdb
installer appdir "$workstation" init "$workstation" server "$server" \
  connect "$client_library" "$VARNEX_FB_USER" version restore "$work/dist/varnex.fbk" "$site_db" 0 disconnect
# The server reads its alias file again at the next attachment.
sed -i "s|^VARNEXQK = .*|VARNEXQK = $site_db|" "$work/fb/databases.conf"
echo "the alias VARNEXQK names $site_db now"

step "3. installer: version script, demo user, program files, workstation user"
VARNEX_DEMO_PASSWORD=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 12)
(umask 077; printf "create user DEMO password '%s';\ngrant RO to DEMO;\n" "$VARNEX_DEMO_PASSWORD" >"$work/demo-user.sql")
# The workstation holds an older copy of one program file; another is not there yet.
cp "$build/launcher/portiq" "$program/portiq"
cp "$build/tools/varnex/varnex_standin" "$program/varnex.exe"
printf '[Varnex]\r\nDemo=1\r\n' >"$program/varnex.ini"
cp "$assets/files/readme.txt" "$program/readme.txt"
(cd "$program" && sha256sum readme.txt varnex.ini >"$work/before.sha256")
installer init "$workstation" connect "$client_library" "$VARNEX_FB_USER" xml "$assets/version-2.3.xml" \
  sql "$work/demo-user.sql" savedir "$assets/files" '<app>\bin' 0 '' user 1 1 1 disconnect
rm -f "$work/demo-user.sql"
echo "the register now:"
isql-fb -q -ch UTF8 "$server:VARNEXQK" <<'EOF' | sed -e '/^$/d' -e 's/^/  /'
set list on;
select MAJORVERSION || '.' || MINORVERSION || '.' || RELEASEVERSION as VERZE from POPISDB;
select JMENO_SOUBORU, PRIZNAK from KLIENT_SOUBORY order by JMENO_SOUBORU;
select NAZEV as PROVOZOVNA from PROVOZOVNA;
EOF

step "4. portiq: the demo user logs in"
ui_script "$work/portiq.ui" "click cxmeUserName" "type DEMO" "key Tab" "type $VARNEX_DEMO_PASSWORD" \
  "screenshot $work/portiq_login.png" "key Enter"
unset VARNEX_DEMO_PASSWORD
VARNEX_UI_SCRIPT="$work/portiq.ui" quiet_qt "$program/portiq"
rm -f "$work/portiq.ui"
if [ -f "$program/varnex.exe.args" ]; then
  echo "the main application was started with:"
  printf '  %s\n' "$(sed -e 's/^password=.*/password=********/' -e 's/.*/"&"/' "$program/varnex.exe.args" | paste -sd' ')"
else
  missed "portiq did not start the main application"
fi
echo "program files portiq brought:"
for expected in readme.txt:unchanged varnex.ini:changed novinky.txt:new; do
  file=${expected%%:*}
  before=$(awk -v f="$file" '$2 == f { print $1 }' "$work/before.sha256")
  now=
  [ -f "$program/$file" ] && now=$(sha256sum "$program/$file" | cut -d' ' -f1)
  if [ -z "$now" ]; then state="missing"
  elif [ -z "$before" ]; then state="new"
  elif [ "$before" = "$now" ]; then state="unchanged"
  else state="changed"
  fi
  printf '  bin/%-12s %s\n' "$file" "$state"
  [ "$state" = "${expected#*:}" ] || missed "bin/$file is $state, not ${expected#*:}"
done

step "5. renova: an update on a loopback HTTPS server"
ca=$work/ca
mkdir -p "$ca" "$work/www"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$ca/ca.key" -out "$ca/ca.pem" -days 1 -subj "/CN=Varnex demo CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$ca/server.key" -out "$ca/server.csr" -subj /CN=127.0.0.1 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$ca/server.ext"
openssl x509 -req -in "$ca/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial -out "$ca/server.pem" \
  -days 1 -extfile "$ca/server.ext" 2>/dev/null
cp "$assets/update/setup.sh" "$work/www/setup.sh"
python3 tools/updateserver/updateserver.py --root "$work/www" --cert "$ca/server.pem" \
  --key "$ca/server.key" --log "$work/update-server.log" --lifetime 120 >"$work/update-server.out" &
server_pid=$!
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/^PORT //p' "$work/update-server.out")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the update server did not start" >&2; exit 1; }
base="https://127.0.0.1:$port"
printf '{"copyright":"Varnex s.r.o.","mxAuthor":"Varnex","mxDownload":"%s/setup.sh","mxClientSideName":"setup.sh",' "$base" >"$work/www/desc.json"
printf '"mxEmail":"podpora@varnex.example","mxProduct":"Varnex","mxVersion":"2.4.0.0","mxVersionDB":"2.3.0.0"}\n' >>"$work/www/desc.json"
echo "update server $base (certificate of the demo's own authority)"
cp "$build/updater/renova" "$program/renova"
ui_script "$work/renova.ui" "screenshot $work/renova_update.png" "click btnOK"
export VARNEX_DEMO_INSTALLER_MARK="$work/installer-ran"
renova_exit=0
VARNEX_UPDATE_CA_BUNDLE="$ca/ca.pem" VARNEX_UPDATE_TIMEOUT=10 VARNEX_UI_SCRIPT="$work/renova.ui" \
  quiet_qt "$program/renova" "url=$base/desc.json" version=2.3 silent || renova_exit=$?
case $renova_exit in
  1) echo "renova: an update was found and accepted (exit code 1)" ;;
  *) missed "renova found no update (exit code $renova_exit)" ;;
esac
for _ in $(seq 1 50); do [ -f "$work/installer-ran" ] && break; sleep 0.1; done
if [ -f "$work/installer-ran" ]; then
  echo "the downloaded installer ran: $(sed "s|$work/||" "$work/installer-ran")"
else
  missed "the downloaded installer did not run"
fi
echo "requests the update server answered:"
sed -e 's/^/  /' -e 's/ -$//' "$work/update-server.log"
echo "renova's log:"
sed -e 's/\r$//' -e 's/^/  /' "$program/renova.log"

step "6. the README's hand run, line by line"
if bash tools/handrun/check_readme_hand_run.sh README.md "$build" >"$work/hand-run.log" 2>&1; then
  tail -n 1 "$work/hand-run.log"
else
  tail -n 20 "$work/hand-run.log"
  missed "the README's lines to run the programs by hand did not work as written"
fi

step "result"
echo "files on the workstation and in its settings:"
find "$workstation" "$VARNEX_REGISTRY_DIR" -type f ! -name 'varnex.exe.args' | sed "s|$work/|  |" | sort
echo "database files on the server:"
find "$work/fb/data" -name '*.fdb' | sed "s|$work/|  |" | sort
for shot in portiq_login.png renova_update.png; do
  if [ -f "$work/$shot" ]; then echo "screenshot: $shots/$shot"; else missed "no screenshot $shot"; fi
done
if [ "${#failed[@]}" -ne 0 ]; then
  printf '\nthe demo did not reach %d outcome(s):\n' "${#failed[@]}"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "every step reached its outcome"
