#!/usr/bin/env bash
# Start-up of the server binary, measured from outside: the time from starting it until
# port 7788 accepts a connection, and its resident memory when idle; next to the same
# figures for a bare Python listener started the same way. Median of 10 runs each.
set -euo pipefail
server=${1:?usage: startup.sh PATH_TO_SERVER}
runs=10
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

# Prints "<milliseconds until the port accepts> <resident KiB after 1 s idle>".
measure() {
  local start end pid rss
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 20000); do
    if (exec 3<>/dev/tcp/127.0.0.1/7788) 2>/dev/null; then break; fi
  done
  end=$(date +%s%N)
  sleep 1
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$(( (end - start) / 1000 )) $rss"
}

median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

figures() {
  local name=$1; shift
  local results
  results=$(for _ in $(seq "$runs"); do measure "$@"; done)
  printf '%-40s %14.3f %-10s %s\n' "startup.$name.until_accepting" \
    "$(cut -d' ' -f1 <<<"$results" | median | awk '{print $1 / 1000}')" ms "median of $runs"
  printf '%-40s %14.3f %-10s %s\n' "startup.$name.idle_resident" \
    "$(cut -d' ' -f2 <<<"$results" | median | awk '{print $1 / 1024}')" MiB "median of $runs"
}

if ss -Hltn 'sport = :7788' | grep -q .; then
  echo "port 7788 is in use; stop what listens there first" >&2
  exit 1
fi
echo
echo "== 5. Start-up, from outside"
figures server "$server"
figures baseline_bare_python_listener /usr/bin/python3 -c \
  'import socket, time; s = socket.create_server(("", 7788)); time.sleep(30)'
