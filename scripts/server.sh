#!/usr/bin/env bash
# The register on a Firebird server, with the server binary of Debian's
# firebird3.0-server package run as a private instance (its own folder,
# configuration, security database and SYSDBA password; no system service).
#
#   scripts/server.sh start          install what is missing, start the server
#   scripts/server.sh create         create the main database on it (schema,
#                                    reference data, first administrator)
#   scripts/server.sh workstation [DIR]
#                                    install the program into DIR (default
#                                    dist-ws/ of the checkout) as a workstation
#                                    of this server and start it
#   scripts/server.sh status | stop
#
# Environment:
#   QRV_SERVER_DIR   the server's folder (default server/ of the checkout):
#                    firebird.conf, security3.fdb, sysdba.password, data/
#   QRV_SERVER_PORT  its TCP port (default 3051, beside a system server on 3050)
#   QRV_SERVER_AUX_PORT  the port of its events, which tell every workstation
#                    of a change another one made (default the TCP port + 1)
#   QRV_SERVER_BIND  the address it listens on (default 127.0.0.1, this
#                    computer only; 0.0.0.0 for the workstations of the office)
#   QRV_SERVER_HOST  the server's name as the workstations reach it (default
#                    127.0.0.1)
#   QRV_SERVER_DB    "workstation" on another computer: the database's path on
#                    the server (default server/data/QRV.FDB of this checkout)
#   QRV_DEPLOY       "workstation" on another computer: a copy of the server's
#                    server/qrv-deploy.ini (first administrator, database account)
#   QRV_NO_START=1   "workstation" installs and configures without starting
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${QRV_SERVER_DIR:-$root/server}
port=${QRV_SERVER_PORT:-3051}
aux_port=${QRV_SERVER_AUX_PORT:-$((port + 1))}
bind=${QRV_SERVER_BIND:-127.0.0.1}
host=${QRV_SERVER_HOST:-127.0.0.1}
server_bin=/usr/sbin/firebird
db_path="$dir/data/QRV.FDB"

engine_folder() {
  local f
  for f in /usr/lib/*/firebird/3.0; do
    [ -f "$f/firebird.msg" ] && { echo "$f"; return; }
  done
  echo "The Firebird engine's files were not found (scripts/install-deps.sh installs them)." >&2
  exit 1
}

# The server's own process: the pid in server.pid while it names a live
# firebird process (not one that ended and waits to be reaped, nor another
# program that took the number since). Read from /proc, with no tool.
server_pid() {
  local pid
  [ -f "$dir/server.pid" ] || return 1
  pid=$(<"$dir/server.pid")
  [[ "$pid" =~ ^[0-9]+$ ]] && alive "$pid" && [ "$(process_name "$pid")" = firebird ] || return 1
  echo "$pid"
}

# A process that has not ended (one that ended but was not reaped yet counts
# as ended).
alive() {
  local stat state
  { IFS= read -r stat < "/proc/$1/stat"; } 2>/dev/null || return 1
  state=${stat##*) }; state=${state%% *}
  [ "$state" != Z ] && [ "$state" != X ]
}

process_name() {
  local stat
  { IFS= read -r stat < "/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat#*(}
  echo "${stat%)*}"
}

pid_running() {
  server_pid >/dev/null
}

listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
}

# The sockets (their inodes) on a local TCP port, in the states given as
# /proc/net/tcp writes them (0A listening, 01 connected; every state when
# none is given). A socket that only waits for its end has none.
port_sockets() {
  local hex
  hex=$(printf '%04X' "$1")
  # (A file missing, a process gone while it is looked at: what was read counts.)
  { awk -v hex="$hex" -v states="${2:-}" \
    'FNR > 1 && $10 != 0 { n = split($2, a, ":"); if (a[n] == hex && (states == "" || index(states, $4))) print $10 }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null || true; } | sort -u
}

# The processes holding sockets on a local TCP port (states as port_sockets),
# one line each: pid, name, how many sockets. From /proc, with no tool that
# may be missing: a process of another user is seen by root only.
port_users() {
  local inodes i holders count pid
  local -a match=()
  inodes=$(port_sockets "$@")
  [ -n "$inodes" ] || return 0
  for i in $inodes; do
    [ ${#match[@]} -eq 0 ] || match+=(-o)
    match+=(-lname "socket:\[$i\]")
  done
  holders=$( { find /proc/[0-9]*/fd -maxdepth 1 \( "${match[@]}" \) 2>/dev/null || true; } |
    awk -F/ '{ print $3 }' | sort | uniq -c)
  while read -r count pid; do
    if [ -n "$pid" ] && alive "$pid"; then
      echo "$pid $(process_name "$pid") $count"
    fi
  done <<< "$holders"
}

# What runs on the server's ports, one word and what to tell:
#   running  the server's process answers on its port
#   ending   the server's process lives but no longer answers (it was asked
#            to end and still holds workstations' connections, or hangs)
#   held     no server of this folder, but another process listens on its
#            port or on the port of its events
#   stopped  nothing
# status and start tell the same story from it.
server_state() {
  local pid held="" q p n c users
  if pid=$(server_pid); then
    if listening; then
      echo "running"
      echo "Running: $host/$port (pid $pid), database $db_path$( [ -f "$db_path" ] || echo ' (not created yet)')."
      return
    fi
    local count=0
    while read -r p n c; do
      if [ "$p" = "$pid" ]; then count=$((count + c)); fi
    done < <(port_users "$port"; port_users "$aux_port")
    echo "ending"
    if [ "$count" -gt 0 ]; then
      echo "The server's process $pid no longer answers on port $port but has not ended: it still holds" \
        "$count connection(s) of workstations on ports $port and $aux_port (their events), and ends when" \
        "they disconnect, or with: scripts/server.sh stop"
    else
      echo "The server's process $pid no longer answers on port $port but has not ended: scripts/server.sh stop ends it."
    fi
    return
  fi
  for q in "$port" "$aux_port"; do
    users=$(port_users "$q" 0A)
    while read -r p n c; do
      if [ -n "$p" ]; then held+="${held:+; }port $q is held by process $p ($n)"; fi
    done <<< "$users"
    if [ -z "$users" ] && [ -n "$(port_sockets "$q" 0A)" ]; then
      held+="${held:+; }port $q is held by a process of another user"
    fi
  done
  if [ -n "$held" ]; then
    echo "held"
    echo "No server of $dir runs, and $held: stop that process, or choose other ports" \
      "(QRV_SERVER_PORT, QRV_SERVER_AUX_PORT)."
    return
  fi
  echo "stopped"
  echo "Not running."
}

password() {
  cat "$dir/sysdba.password"
}

write_config() {
  local engine
  engine=$(engine_folder)
  mkdir -p "$dir/data" "$dir/lock"
  chmod 700 "$dir"
  # The engine reads its configuration and messages from $FIREBIRD; plugins
  # and character sets stay where the package put them.
  cat > "$dir/firebird.conf" <<EOF
RemoteServicePort = $port
RemoteAuxPort = $aux_port
RemoteBindAddress = $bind
SecurityDatabase = $dir/security3.fdb
DatabaseAccess = Restrict $dir/data
ServerMode = Super
UdfAccess = None
EOF
  : > "$dir/databases.conf"
  cp "$engine/plugins.conf" "$dir/plugins.conf"
  ln -sf "$engine/firebird.msg" "$dir/firebird.msg"
}

make_security_database() {
  [ -f "$dir/security3.fdb" ] && return
  # A new SYSDBA password, kept readable by this user only.
  (umask 077; head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$dir/sysdba.password")
  local script="$dir/security.sql"
  (umask 077; cat > "$script" <<EOF
create database '$dir/security3.fdb';
create user SYSDBA password '$(password)' using plugin Srp;
commit;
exit;
EOF
  )
  FIREBIRD="$dir" FIREBIRD_LOCK="$dir/lock" isql-fb -q -user SYSDBA -i "$script"
  rm -f "$script"
  chmod 600 "$dir/security3.fdb"
}

# Waits, at most seconds, while the server's process lives but no longer
# answers (it is ending).
wait_while_ending() {
  for _ in $(seq 1 $(($1 * 10))); do
    if ! pid_running || listening; then break; fi
    sleep 0.1
  done
}

cmd_start() {
  # A server asked to end a moment ago may still be ending.
  wait_while_ending 2
  local state text
  { read -r state; text=$(cat); } < <(server_state)
  case "$state" in
    running) echo "The server already runs (pid $(server_pid), port $port)."; return ;;
    ending|held) echo "The server was not started. $text" >&2; exit 1 ;;
  esac
  "$root/scripts/install-deps.sh"
  write_config
  make_security_database
  FIREBIRD="$dir" FIREBIRD_LOCK="$dir/lock" nohup "$server_bin" > "$dir/server.log" 2>&1 &
  local started=$!
  echo "$started" > "$dir/server.pid"
  for _ in $(seq 1 100); do
    listening && break
    alive "$started" || { echo "The server did not start:" >&2; cat "$dir/server.log" >&2; exit 1; }
    sleep 0.1
  done
  listening || { echo "The server does not answer on port $port." >&2; exit 1; }
  echo "Firebird server running: $host/$port (pid $(cat "$dir/server.pid"), listening on $bind)."
  echo "SYSDBA password: in $dir/sysdba.password"
}

cmd_stop() {
  local pid
  if pid=$(server_pid); then
    kill "$pid"
    for _ in $(seq 1 100); do pid_running || break; sleep 0.1; done
    pid_running && kill -9 "$pid"
    echo "Server stopped."
  else
    echo "The server is not running."
  fi
  rm -f "$dir/server.pid"
}

cmd_status() {
  local state text
  { read -r state; text=$(cat); } < <(server_state)
  echo "$text"
  [ "$state" = running ]
}

# The deployment file of this server's workstations: the first administrator
# and, as the database account, SYSDBA with this server's password.
deploy_file() {
  local f="$dir/qrv-deploy.ini"
  if [ ! -f "$f" ]; then
    # The password goes from its file into the new one inside the shell
    # (cat is given only the file's path, printf is a builtin): it never
    # appears on a command line.
    local pw line
    pw=$(password)
    (umask 077
     while IFS= read -r line || [ -n "$line" ]; do
       case "$line" in
         DB_USER=*) printf '%s\n' "DB_USER=SYSDBA" ;;
         DB_PASSWORD=*) printf '%s\n' "DB_PASSWORD=$pw" ;;
         *) printf '%s\n' "$line" ;;
       esac
     done < "$root/data/qrv-deploy.ini.example" > "$f")
  fi
  echo "$f"
}

cmd_create() {
  pid_running && listening || { echo "Start the server first: scripts/server.sh start" >&2; exit 1; }
  if [ -f "$db_path" ]; then
    echo "$db_path already exists."
    return
  fi
  "$root/scripts/build.sh"
  QRV_DB_USER=SYSDBA QRV_DB_PASSWORD=$(password) \
    "${BUILD_DIR:-$root/build}/tests/qrv_create_database" "127.0.0.1/$port:$db_path" "$(deploy_file)"
}

cmd_workstation() {
  local dist=${1:-$root/dist-ws}
  local deploy=${QRV_DEPLOY:-}
  local path=${QRV_SERVER_DB:-$db_path}
  if [ -z "$deploy" ]; then
    [ -f "$dir/sysdba.password" ] || { echo "Start the server first (scripts/server.sh start), or name its deployment file in QRV_DEPLOY." >&2; exit 1; }
    deploy=$(deploy_file)
  fi
  "$root/scripts/install-deps.sh"
  "$root/scripts/build.sh"
  cmake --install "${BUILD_DIR:-$root/build}" --prefix "$dist" >/dev/null
  # No embedded engine: the login offers the server's connection settings.
  rm -f "$dist/libfbembed.so"
  cp "$deploy" "$dist/qrv-deploy.ini"
  chmod 600 "$dist/qrv-deploy.ini"
  if [ ! -f "$dist/qrv.ini" ]; then
    cat > "$dist/qrv.ini" <<EOF
[DATABASE]
SERVER=$host/$port
DATABASEPATH=$path
DBUSERNAME=SYSDBA
EOF
  fi
  echo "Workstation in $dist: server $host/$port, database $path."
  export FIREBIRD_LOCK=${FIREBIRD_LOCK:-$dist/.fblock}
  mkdir -p "$FIREBIRD_LOCK"
  [ "${QRV_NO_START:-0}" = 1 ] && return
  exec "$dist/qrv"
}

case "${1:-}" in
  start) cmd_start ;;
  stop) cmd_stop ;;
  status) cmd_status ;;
  create) cmd_create ;;
  workstation) shift; cmd_workstation "$@" ;;
  *) sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
