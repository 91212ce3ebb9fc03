#!/usr/bin/env bash
# A private Firebird 3 server instance for the tests: its own root folder, security database,
# SYSDBA password and a free loopback port. It installs nothing (scripts/install-deps.sh does).
#
#   fbserver.sh start <root>   creates <root>, starts the server, prints the settings as
#                              "export NAME=value" lines (also written to <root>/env.sh)
#   fbserver.sh restart <root> starts the server of an existing <root> again after its process
#                              died (a test killed it), on the same port with the same password
#   fbserver.sh stop <root>    stops exactly the server started for <root>, then removes <root>
#
# Settings read by "start": VARNEX_FB_PASSWORD (SYSDBA password; default: a new random one),
# VARNEX_FB_PORT (default: a free port chosen here). The password is written only to
# <root>/env.sh (mode 0600) and to the printed lines, never to a log or a command line.
set -euo pipefail

FB_LIB=/usr/lib/x86_64-linux-gnu/firebird/3.0
FB_SERVER=/usr/sbin/firebird
SECURITY_SQL=/usr/share/firebird/3.0/security.sql

die() { echo "fbserver: $*" >&2; exit 1; }

free_port() {
  python3 - <<'EOF'
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
EOF
}

# Whether a process runs (a killed one that nobody reaped yet is a zombie, and counts as ended).
running() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# isql-fb with the password given through the environment, never on the command line.
isql_embedded() {
  local root=$1; shift
  FIREBIRD="$root" FIREBIRD_LOCK="$root/lock" ISC_USER=SYSDBA isql-fb -q "$@"
}

# Starts the server of <root> and waits until it answers; returns 1 when it does not.
launch() {
  local root=$1 port=$2 password=$3
  # The server reads database file names in its locale's codeset: a UTF-8 one, whatever the
  # caller's, so that paths with Czech letters open (in the C locale they are refused).
  LC_ALL=C.UTF-8 FIREBIRD="$root" FIREBIRD_LOCK="$root/lock" setsid "$FB_SERVER" -p "$port" \
    >"$root/server.log" 2>&1 </dev/null &
  local pid=$!
  echo "$pid" >"$root/server.pid"

  local ok=
  for _ in $(seq 1 100); do
    if ISC_USER=SYSDBA ISC_PASSWORD="$password" \
        fbsvcmgr "127.0.0.1/$port:service_mgr" info_server_version >/dev/null 2>&1; then
      ok=1; break
    fi
    running "$pid" || break
    sleep 0.1
  done
  [ -n "$ok" ] || { echo "fbserver: the server did not answer on port $port" >&2; return 1; }
}

start() {
  local root=$1
  [ -e "$root/server.pid" ] && die "a server already runs for $root"
  mkdir -p "$root/lock" "$root/intl" "$root/data"
  chmod 0700 "$root"
  local port=${VARNEX_FB_PORT:-$(free_port)}
  local password=${VARNEX_FB_PASSWORD:-$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)}

  cat >"$root/firebird.conf" <<EOF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $root/security3.fdb
UdfAccess = None
IpcName = varnex_fb_$port
EOF
  cat >"$root/databases.conf" <<EOF
security.db = $root/security3.fdb
{
  RemoteAccess = false
}
VARNEXQK = $root/data/varnexqk.fdb
EOF
  cp "$FB_LIB/plugins.conf" "$root/plugins.conf"
  ln -sf "$FB_LIB/firebird.msg" "$root/firebird.msg"
  # The character-set library must be a copy: a symlinked one makes every WIN1250 attach fail.
  cp "$FB_LIB/intl/libfbintl.so" "$FB_LIB/intl/fbintl.conf" "$root/intl/"

  # Security database, built embedded with this root's configuration.
  echo "create database '$root/security3.fdb';" | isql_embedded "$root" >/dev/null
  FIREBIRD="$root" FIREBIRD_LOCK="$root/lock" gfix -write async "$root/security3.fdb"
  isql_embedded "$root" "$root/security3.fdb" -i "$SECURITY_SQL" >/dev/null
  FIREBIRD="$root" FIREBIRD_LOCK="$root/lock" gfix -write sync "$root/security3.fdb"
  local quoted=${password//\'/\'\'}
  printf "create or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\n" "$quoted" |
    isql_embedded "$root" "$root/security3.fdb" >/dev/null

  # The database behind the alias VARNEXQK (empty; tests create their own objects in others).
  echo "create database '$root/data/varnexqk.fdb' default character set WIN1250;" |
    isql_embedded "$root" >/dev/null

  launch "$root" "$port" "$password" || { stop "$root" || true; exit 1; }
  umask 077
  cat >"$root/env.sh" <<EOF
export VARNEX_FB_SERVER=127.0.0.1
export VARNEX_FB_PORT=$port
export VARNEX_FB_USER=SYSDBA
export VARNEX_FB_PASSWORD='$password'
export VARNEX_FB_ROOT=$root
EOF
  cat "$root/env.sh"
}

restart() {
  local root=$1
  [ -f "$root/env.sh" ] || die "no server was started for $root"
  if [ -f "$root/server.pid" ] && running "$(cat "$root/server.pid")"; then
    die "the server of $root still runs"
  fi
  local port password
  port=$(sed -n 's/^export VARNEX_FB_PORT=//p' "$root/env.sh")
  # shellcheck disable=SC1091
  password=$(source "$root/env.sh"; printf '%s' "$VARNEX_FB_PASSWORD")
  launch "$root" "$port" "$password" || { kill -KILL "$(cat "$root/server.pid")" 2>/dev/null; exit 1; }
}

stop() {
  local root=$1
  [ -f "$root/server.pid" ] || { rm -rf "$root"; return 0; }
  local pid
  pid=$(cat "$root/server.pid")
  # Only the process we started, and only while it is still the Firebird server of this root.
  if running "$pid" && grep -q firebird "/proc/$pid/cmdline" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 150); do
      running "$pid" || break
      sleep 0.1
    done
    running "$pid" && kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf "$root"
}

case "${1:-}" in
  start) [ -n "${2:-}" ] || die "usage: $0 start <root>"; start "$2" ;;
  restart) [ -n "${2:-}" ] || die "usage: $0 restart <root>"; restart "$2" ;;
  stop) [ -n "${2:-}" ] || die "usage: $0 stop <root>"; stop "$2" ;;
  *) die "usage: $0 start|restart|stop <root>" ;;
esac
